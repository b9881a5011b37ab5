#pragma once
// The chart control Graph: eight traces scrolling over time in an
// off-screen bitmap, a legend with trace names, colours and current values,
// a value range, grid switches, a speed bar, and the settings file
// Graph.ini for names and colours.

// This header is the library's public interface, installed as
// <kurvolin/Graph.h> beside com/: it names its own headers relative to its
// folder, and the control's parts only by declaration.
#include "com/comtypes.h"

#include <QWidget>
#include <array>
#include <cstdint>

class QCheckBox;
class QGroupBox;
class QLabel;
class QPushButton;
class QScrollBar;
class QTimer;

namespace lab {
class Clock;
}

namespace kurvolin {

class PictureBox;
class LineControl;
class ClickLabel;
class FilteredLineEdit;
namespace profile {
class ProfileDocument;
}

class Graph : public QWidget {
  Q_OBJECT
public:
  explicit Graph(QWidget *parent = nullptr);
  // The end of the control: saves the trace colours when Init ran.
  ~Graph() override;

  QSize sizeHint() const override;
  // The controls stand where the design puts them and do not move with the
  // size: smaller, a layout would cut them off.
  QSize minimumSizeHint() const override;

  // The methods of _Graph. Each returns S_OK or an automation error whose
  // text is then in com::errorInfo(); a call from a thread other than the
  // control's is refused with RPC_E_WRONG_THREAD.
  com::HRESULT GetLineBackColor(std::uint8_t Idx, com::Variant *result);
  com::HRESULT Update(double Valo, std::uint8_t Index);
  com::HRESULT Update_FrameText(const QString &Txt);
  com::HRESULT Update_Background(std::int32_t Bgcolor, std::uint8_t Idx);
  com::HRESULT DrawPoint(std::int16_t NewY, std::uint8_t Index,
                         std::int32_t hPen);
  com::HRESULT FileExists(const QString &sFile, std::int16_t *result);
  com::HRESULT Init(const QString &sFormName);
  com::HRESULT Refreshs(std::int16_t counter);
  com::HRESULT Update_LabelLine(const QString &Txt, std::uint8_t Idx);

  // Event handlers, bound in the constructor; tests call them directly.
  void Timer_Picture_Timer();
  void Command2_Click();
  void HScroll_Change();
  void CheckVGridlines_Click();
  void Text_Picture_Upper_Change();
  void Text_Picture_Lower_Change();
  void LabelLine_Click(int index);
  void lbl_Wert_Click(int index);

  bool isLineHidden(int index) const;
  // Whether an Init of this control has read its settings, so that its end
  // saves the colours.
  bool hasSettings() const { return initDone_; }
  // The clock of the time stamps (the system clock unless set).
  void setClock(const lab::Clock &clock) { clock_ = &clock; }

  // The window's controls.
  PictureBox *Pic = nullptr;
  LineControl *Line75 = nullptr;
  LineControl *Line50 = nullptr;
  LineControl *Line25 = nullptr;
  FilteredLineEdit *Text_Picture_Upper = nullptr;
  FilteredLineEdit *Text_Picture_Lower = nullptr;
  QLabel *Label_Graph_75 = nullptr;
  QLabel *Label_Graph_50 = nullptr;
  QLabel *Label_Graph_25 = nullptr;
  QScrollBar *HScroll = nullptr;
  QCheckBox *CheckVGridlines = nullptr;
  QCheckBox *CheckHGridlines = nullptr;
  QPushButton *Command2 = nullptr;
  QTimer *Timer_Picture = nullptr;
  QGroupBox *Frame = nullptr;
  std::array<ClickLabel *, 9> LabelLine{}; // 1..8
  std::array<ClickLabel *, 9> lbl_Wert{};  // 1..8

private:
  // Both leave *problem empty when the file is there and was read; else
  // it says why there is no settings file to use (Init then goes on with
  // the built-in settings). A failing result is an error of the file's
  // content, which Init hands to its caller.
  com::HRESULT Check_IniFile(const QString &path, const QString &section,
                             QString *problem);
  com::HRESULT Read_IniFile(const QString &path, const QString &section,
                            QString *problem);
  // Read_IniFile's work on a document that was read (or on an empty one:
  // the built-in settings, black and unnamed).
  com::HRESULT applySettings(const QString &path, const QString &section,
                             const profile::ProfileDocument &doc);
  com::HRESULT setUpSurface();
  // DrawPoint without the copy onto the picture.
  com::HRESULT drawSegment(std::int16_t NewY, std::uint8_t Index,
                           std::int32_t hPen);
  void showChart();
  void Create_LinePen(int i);
  void Update_ScaleLabels();
  void saveColours();
  void setSwatchColour(int i, std::int32_t colour);
  bool onOwnThread() const;

  std::array<bool, 9> LineHidden{}; // 1..8
  // The system colour value a swatch was given, 0 for a plain colour.
  std::array<std::int32_t, 9> swatchSystemColour_{}; // 1..8
  const lab::Clock *clock_;
  bool initDone_ = false;
};

// Graph controls alive in the process.
int liveGraphControls();

} // namespace kurvolin
