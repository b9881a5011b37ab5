#pragma once
// The syringe pump station window: positioning in steps and millimetres,
// the speed, fill, empty and stop, the position poll, the bubble dosing
// with its stopwatch, the two logs, the reply display and the serial line
// diagnostics. Handlers are named after control and event; each runs to
// its end on the window's one thread. One class in several files, one
// concern each: Form1.cpp (controls, wiring, start-up, end),
// Form1Link.cpp, Form1Motion.cpp, Form1Dosing.cpp and Form1Logs.cpp.

#include "common/ansifile.h"
#include "common/clock.h"
#include "common/timersource.h"
#include "dosalix/Module1.h"
#include "serial/commport.h"
#include "serial/portdialog.h"
#include "serial/portfactory.h"
#include "tmcl/tmcl.h"

#include <QDateTime>
#include <QMainWindow>
#include <array>
#include <cstdint>
#include <functional>
#include <optional>

class QAction;
class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QScrollBar;

namespace dosalix {

class Form1 : public QMainWindow {
  Q_OBJECT
public:
  // The window loads at once: start-up runs in the constructor. Its timers
  // come from `timers`: real ones unless a test steps them.
  Form1(serial::PortFactory &ports, lab::Clock &clock, Sleeper &sleeper,
        QWidget *parent = nullptr);
  Form1(serial::PortFactory &ports, lab::Clock &clock, Sleeper &sleeper,
        lab::TimerSource &timers, QWidget *parent = nullptr);
  ~Form1() override;

  // Modal dialogs, replaceable so that no test waits on one.
  // A message with an OK button.
  std::function<void(const QString &text)> messageBox;
  // A yes/no question; true for yes.
  std::function<bool(const QString &text)> askYesNo;
  // The save dialog of CommonDialog1: the chosen file, or empty.
  std::function<QString(const QString &filter)> saveFileDialog;

  bool hasEnded() const { return ended_; }

signals:
  // "End" or the close box: the program should end now.
  void ended();

protected:
  void closeEvent(QCloseEvent *event) override;
  void keyPressEvent(QKeyEvent *event) override;

public:
  // ---- controls (objectName = the name here) ----
  QWidget *client = nullptr;
  QGroupBox *Frame2 = nullptr, *Geschwindigkeit = nullptr, *Frame4 = nullptr,
            *Frame1 = nullptr, *FrameStopuhr = nullptr, *Frame3 = nullptr;
  // Position
  QPushButton *Command1 = nullptr;
  QLabel *Label4 = nullptr, *Label5 = nullptr, *Label1 = nullptr,
         *Label2 = nullptr, *Label9 = nullptr, *Label18 = nullptr,
         *Label15 = nullptr, *Label16 = nullptr, *Label17 = nullptr;
  QLineEdit *Text4 = nullptr, *Text3 = nullptr;
  // Speed
  QLabel *Label8 = nullptr, *Label13 = nullptr, *Label11 = nullptr,
         *Label14 = nullptr, *Label12 = nullptr, *Label21 = nullptr,
         *Label20 = nullptr;
  QLineEdit *Text1 = nullptr;
  QScrollBar *VScroll1 = nullptr;
  QPushButton *drveout = nullptr, *drivein = nullptr, *StopBtn = nullptr;
  // Acceleration
  QLabel *Label24 = nullptr;
  // Reply fields: Label7(0) to Label7(4), Label6(1) to Label6(5).
  std::array<QLabel *, 5> Label7{};
  std::array<QLabel *, 6> Label6{};
  // Stopwatch
  QPushButton *CommandStartStop = nullptr, *CommandReset = nullptr;
  QLabel *LabelZeit = nullptr, *Label22 = nullptr;
  // Bubble
  QPushButton *Blase = nullptr, *Command2 = nullptr;
  QLineEdit *Text2 = nullptr;
  QLabel *Label3 = nullptr, *Label10 = nullptr, *Label19 = nullptr;
  // Window
  QPushButton *Ende = nullptr, *Command5 = nullptr;
  QLineEdit *TextTyp = nullptr;
  QCheckBox *CheckReached = nullptr, *CheckLOW_end = nullptr;
  QCheckBox *Check1 = nullptr, *Check2 = nullptr, *Check3 = nullptr,
            *Check4 = nullptr;
  QLabel *Label23 = nullptr;
  // Log menu and status line (port and logs).
  QMenu *mnuProtokoll = nullptr;
  QAction *mnuPositionsLogOeffnen = nullptr,
          *mnuPositionsLogSchliessen = nullptr, *mnuBlasenLogOeffnen = nullptr,
          *mnuBlasenLogSchliessen = nullptr;
  QLabel *lblPortStatus = nullptr, *lblLogStatus = nullptr;
  // "Einstellungen" -> "Schnittstellen…": which device port 1 stands for.
  QMenu *mnuEinstellungen = nullptr;
  QAction *mnuSchnittstellen = nullptr;
  // The dialog unless replaced (tests replace it).
  serial::PortAssignmentAsk askPortAssignment;
  void mnuSchnittstellen_Click();

  // ---- timers ----
  lab::TimerSource &timers_;
  lab::Timer Timer1{timers_}, Timer2{timers_}, Timer5{timers_},
      TimerStopUhr{timers_};

  // ---- the module link ----
  serial::CommPort *TMCL3 = nullptr;
  tmcl::Antwort Antwort{};
  std::array<QString, 7> CmdName; // 1 to 6

  // ---- window variables ----
  std::int16_t Speed = 0;
  std::int32_t NEW_POS = 0;
  std::int32_t PosStart = 0;
  std::int32_t PosStop = 0;
  std::int16_t BlasenVolumen = 0;
  double SumVol = 0;
  double StartSek = 0;
  double StopSek = 0;
  bool LogOffen = false;
  bool IS_Reached = false;
  bool IS_LOW_END = false;
  // The absolute target of the last move sent; empty before the first and
  // after a relative move, whose end the station cannot know.
  std::optional<std::int32_t> lastTarget;
  // What the last answer to the position poll (get axis parameter 1)
  // reported; empty before the first. Label1 shows every answer, and a
  // move's answer carries its target, so the poll's end-of-stroke test and
  // the position log read this instead.
  std::optional<std::int32_t> polledPosition;

  // ---- start-up and the end (Form1.cpp) ----
  void Form_Load();
  void Ende_Click();
  void Form_KeyPress(int key);

  // ---- the module link: TMCL steps, reply display, indicators, line
  // diagnostics (Form1Link.cpp) ----
  void Schritt(int CMD, int CmdType, int Motor, std::int32_t Value);
  void TMCL3_OnComm();
  void StatusAnzeigen();
  void Timer5_Timer();
  void Check3_Click();
  void Check4_Click();

  // ---- position, speed, fill, empty, stop, the position poll
  // (Form1Motion.cpp) ----
  void Command1_Click();
  void Text3_Change();
  void Text4_Change();
  void Text1_Change();
  void VScroll1_Change();
  void drivein_Click();
  void drveout_Click();
  void StopBtn_Click();
  void Timer1_Timer();

  // ---- bubble dosing and the stopwatch (Form1Dosing.cpp) ----
  void Blase_Click();
  void Command2_Click();
  void CommandStartStop_Click();
  void CommandReset_Click();
  void Command5_Click();
  void TimerStopUhr_Timer();
  double ZeitLesen() const;

  // ---- the position and bubble logs (Form1Logs.cpp) ----
  void Timer2_Timer();
  void PositionsLogOeffnen();
  void BlasenLogOeffnen();
  void PositionsLogSchliessen();
  void BlasenLogSchliessen();
  bool positionLogOpen() const { return positionLog_.isOpen(); }

private:
  // Form1.cpp
  void buildControls();
  void connectHandlers();
  void shutDown();
  QString defaultSaveFileDialog(const QString &filter);
  // Form1Link.cpp
  void showPortStatus();
  // Form1Motion.cpp
  void inputHint(QObject *source, const QString &text);
  // Form1Dosing.cpp
  void resetStopwatch();
  void startStopwatch();
  // Form1Logs.cpp
  void writeBubbleLogLine();
  void showLogStatus();

  serial::PortFactory &ports_;
  lab::Clock &clock_;
  Sleeper &sleeper_;
  bool ended_ = false;
  bool shutDown_ = false;
  // The axis parameter of the last "get axis parameter" sent, which the
  // next answer to that command belongs to.
  int lastGetType_ = -1;
  // Full-clock moments beside StartSek and StopSek for elapsed times that
  // do not jump at a full hour.
  QDateTime startStamp_, stopStamp_;
  lab::AnsiTextFile positionLog_; // file 1
  lab::AnsiTextFile bubbleLog_;   // file 2
  bool positionLogWasOpen_ = false, bubbleLogWasOpen_ = false;
  QObject *hintSource_ = nullptr;
  int boxSyncDepth_ = 0;
  // One position box changed: show the other unit in the other box, or a
  // hint when the text is no number.
  void coupleBox(
      QLineEdit *from, QLineEdit *to, const QString &what,
      const std::function<std::optional<QString>(const QString &)> &convert);
};

} // namespace dosalix
