#pragma once
// The syringe test tool: drive in, drive out, stop, ask for the position,
// end. There is no receive handler; every command's reply read takes in
// whatever has arrived since the last one.

#include "serial/commport.h"
#include "serial/portdialog.h"
#include "serial/portfactory.h"
#include "tmcl/tmcl.h"

#include <QWidget>
#include <cstdint>
#include <functional>

class QLabel;
class QLineEdit;
class QPushButton;

namespace spritze {

class Form1 : public QWidget {
  Q_OBJECT
public:
  // The window loads at once: start-up runs in the constructor.
  explicit Form1(serial::PortFactory &ports, QWidget *parent = nullptr);
  ~Form1() override;

  // A message with an OK button; replaceable so that no test waits on it.
  std::function<void(const QString &text)> messageBox;

  bool hasEnded() const { return ended_; }

signals:
  // "End": the program should end now.
  void ended();

protected:
  void closeEvent(QCloseEvent *event) override;

public:
  // ---- controls (objectName = the name here) ----
  // Holds the controls; scrolls on a screen too small for the window.
  QWidget *client = nullptr;
  QPushButton *drivein = nullptr, *drveout = nullptr, *Stop = nullptr,
              *Status = nullptr, *Ende = nullptr;
  QLineEdit *Text1 = nullptr, *Text2 = nullptr;
  QLabel *Label1 = nullptr;
  // Says when the module link is not open.
  QLabel *lblPortStatus = nullptr;
  // "Schnittstellen…": which device port 1 stands for (the window has no
  // system menu to hold it).
  QPushButton *btnSchnittstellen = nullptr;
  // The dialog unless replaced (tests replace it).
  serial::PortAssignmentAsk askPortAssignment;
  void btnSchnittstellen_Click();

  serial::CommPort *TMCL3 = nullptr;
  tmcl::Antwort Antwort{};

  std::int16_t SpeedIn = 0;
  std::int16_t SpeedOut = 0;

  void Schritt(int Cmd, int CmdType, int Motor, std::int32_t Value);

  void Form_Load();
  void drivein_Click();
  void drveout_Click();
  void Stop_Click();
  void Status_Click();
  void Ende_Click();

private:
  void buildControls();
  void connectHandlers();
  void showPortStatus();
  bool readSpeed(QLineEdit *box, std::int16_t &speed);

  serial::PortFactory &ports_;
  bool ended_ = false;
};

} // namespace spritze
