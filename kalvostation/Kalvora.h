#pragma once
// The reactor station window: five serial links, the station state, the
// timers that poll and log, the two strip charts and the "&Datei" menu.
// Handlers are named after control and event; each runs to its end on the
// window's one thread.

#include "common/ansifile.h"
#include "common/clock.h"
#include "common/disksync.h"
#include "common/timersource.h"
#include "kalvostation/alarms/limits.h"
#include "kalvostation/links/freshness.h"
#include "kalvostation/links/lineassembly.h"
#include "kalvostation/links/sensorfault.h"
#include "kalvostation/statusline.h"
#include "serial/commport.h"
#include "serial/portdialog.h"
#include "serial/portfactory.h"

#include <QMainWindow>
#include <QPointer>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QAction;
class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QScrollBar;

namespace kalvostation {
class RecordEvents;
class RepaintPacer;
struct StationSettings;
} // namespace kalvostation
namespace alarms {
class AlarmWindow;
}

class Kalvora : public QMainWindow {
  Q_OBJECT
public:
  // The window loads at once (the start-up sequence runs in the
  // constructor), as the station's window does when the program starts.
  // Its timers come from `timers`: real ones unless a test steps them.
  Kalvora(serial::PortFactory &ports, lab::Clock &clock,
          QWidget *parent = nullptr);
  Kalvora(serial::PortFactory &ports, lab::Clock &clock,
          lab::TimerSource &timers, QWidget *parent = nullptr);
  ~Kalvora() override;

  enum class Link { MSC1211, Waage, ADAM, CORI, HNP };
  Q_ENUM(Link)
  // Sees every complete line before its parser does; tests of the receive
  // rule hook in here.
  std::function<void(Link, const QString &)> lineObserver;

  bool hasEnded() const { return ended_; }
  // Ended from outside (a signal): as "Ende", but nobody is asked or told
  // anything in a window; what was lost goes to the program log only.
  void endBySignal();
  // Lines of this run's records that never reached their log; the
  // program ends with a non-zero code when there are any.
  qint64 linesLost() const { return MessLogLinesLost; }
  // What "Ende" left behind that the operator must know ("Pumpe läuft
  // weiter mit 90 1/min"); empty when nothing. Told in the program log and
  // the last MQTT state.
  QString EndNote;
  // Lines of this run's records that are in their log but not known to be
  // on the disk (a sync failed, or had not finished at the close): a
  // failure too.
  qint64 linesNotSafe() const { return MessLogLinesNotSafe; }
  // The clock the station takes its times from.
  const lab::Clock &clock() const { return clock_; }

  // Whether the values `link` shows are stale: its port is closed, or its
  // last complete answer (before the first since the port opened: the
  // opening) is older than links::PolledSilenceMs, or for the pressure
  // board and the balance, which send unasked, links::UnaskedSilenceMs.
  bool isStale(Link link) const;
  // When the last complete answer of `link` came, by the station's clock;
  // empty before the first.
  std::optional<QDateTime> lastAnswer(Link link) const;

  // Whether scanner channel `channel` (1 to 8, as lbl_Temperatur) has not
  // answered for links::PolledSilenceMs while the scanner itself answers.
  bool isChannelStale(int channel) const;
  // The fault the last answer of a value reported (links/sensorfault.h),
  // kind None while it gives readings: temperatures by channel 1 to 8.
  const links::Fault &temperatureFault(int channel) const;
  const links::Fault &balanceFault() const { return WaageFehler; }
  const links::Fault &meterFault() const { return CoriFehler; }
  // The name of a value where the station names a fault: "Temperatur
  // Produkt" (the caption beside lbl_Temperatur(channel)), "Waage", "CORI".
  QString faultSourceName(Link link, int channel = 0) const;

signals:
  // "Ende" or the close box: the program should end now.
  void ended();
  // A complete line of `link` went through its parser; what it shows and
  // the station state are up to date. Live value publishing listens here.
  void lineParsed(Kalvora::Link link);
  // `link` turned stale (true), or answered again (false). Links whose
  // port did not open are stale from the start, before anyone can listen:
  // ask isStale for the state at the start.
  void staleChanged(Kalvora::Link link, bool stale);
  // The sensor of a value reports a fault (came) or readings again; a
  // scanner channel that stops answering comes as SensorFault::NoAnswer.
  // `channel` is 1 to 8 for a temperature, else 0; `value` is
  // faultSourceName(link, channel). An alarm list can take them from here.
  void sensorFaultChanged(Kalvora::Link link, int channel, const QString &value,
                          const links::Fault &fault, bool came);

protected:
  void closeEvent(QCloseEvent *event) override;

public:
  // ---- controls (objectName = the name here) ----
  QWidget *client = nullptr;
  QMenu *mnuFile = nullptr;
  QAction *mnuOpen = nullptr, *mnuClose = nullptr, *mnuEnd = nullptr;
  // "Schnittstellen…": which device each port stands for.
  QAction *mnuSchnittstellen = nullptr;

  QGroupBox *FramePumpe = nullptr, *Frame1 = nullptr, *FrameWaage = nullptr,
            *FrameDruck = nullptr, *FrameTemp = nullptr, *Frame3 = nullptr,
            *Frame2 = nullptr;
  // Pump
  QLineEdit *Text1 = nullptr;
  QPushButton *Command1 = nullptr, *Command2 = nullptr;
  QCheckBox *CheckBack = nullptr;
  QLabel *Label_Drehzahl = nullptr, *Label_Motorstrom = nullptr,
         *LabelHNP = nullptr, *lbl_Drehzahl_Ist = nullptr,
         *lbl_Drehzahl_Soll = nullptr, *lbl_Stromaufnahme_pumpe = nullptr;
  // Flow meter
  QLabel *lbl_CORI = nullptr, *Label20 = nullptr;
  // Balance
  QPushButton *btn_Tara = nullptr;
  QCheckBox *waageStable = nullptr;
  QLabel *lbl_Masse = nullptr, *lbl_Massenstrom = nullptr, *WaageWert = nullptr,
         *LabelMassenstrom = nullptr;
  // Pressure
  QLabel *Label17 = nullptr, *lbl_Pges = nullptr;
  // Beside "Vorlage", "Reaktor" and "Produkt"; not filled by the station.
  std::array<QLineEdit *, 3> TextDruck{};
  // Temperatures: indexes 1 to 8, no element 0.
  std::array<QLabel *, 9> lbl_Temperatur{};
  QLabel *Label_S_Reaktor = nullptr, *Label_Edukt = nullptr,
         *Label_Reaktor = nullptr, *Label_Produkt = nullptr,
         *Label_K_ein = nullptr, *Label_K_aus = nullptr,
         *Label_Verdampfer = nullptr, *Label_Kupplung = nullptr;
  // Charts
  QPushButton *Command3 = nullptr;
  QLabel *Label_Graph1_TimeBegin = nullptr, *Label_Graph2_TimeBegin = nullptr;
  QScrollBar *VScroll1 = nullptr, *HScroll1 = nullptr, *VScroll2 = nullptr,
             *HScroll2 = nullptr;
  // Status line: the active alarms, which ports are not open, what goes
  // wrong with the log, the open log with its lines (or where the pending
  // record's log will go, or where the closed one went), the running
  // ramp, the broker link (statusline.h).
  statusline::StatusLine *statusLine = nullptr;

  // ---- serial links ----
  serial::CommPort *CommMSC1211 = nullptr, *CommWaage = nullptr,
                   *CommADAM = nullptr, *CommCORI = nullptr, *CommHNP = nullptr;

  // ---- timers ----
  lab::TimerSource &timers_;
  lab::Timer TimerADAM{timers_}, TimerHNP{timers_}, TimerCORI{timers_},
      TimerMassenstrom{timers_}, TimerRampe{timers_}, TimerSaveMess{timers_},
      Timer_Picture1{timers_};

  // ---- station state ----
  QString RxMSC1211, RxWaage, RxADAM, RxCORI, RxHNP;
  double MscValue0 = 0;
  double PGesamt = 0;
  double CoriFlow = 0;
  std::optional<double> WaageMasse;    // empty until the first reading
  std::optional<double> WaageMasseAlt; // as WaageMasse
  QString WaageEinheit;
  double Massenstrom = 0;
  std::int16_t DrehzahlIst = 0;
  std::int16_t Motorstrom = 0;
  std::uint8_t RampenStufe = 0;
  QString Richtung;
  std::int16_t AdamKanal = 0;
  std::int32_t DemoZaehler1 = 0;
  std::int32_t DemoZaehler2 = 0;
  // The temperatures as lbl_Temperatur(1) to (8) show them, empty until
  // the first answer of the channel (element 0 unused).
  std::array<std::optional<double>, 9> Temperatur{};

  // ---- start-up and shut-down ----
  void Form_Load();
  void mnuEnd_Click();

  // ---- port assignment ----
  // Asks for the ports' devices and applies them; the dialog unless
  // replaced (tests replace it).
  serial::PortAssignmentAsk askPortAssignment;
  void mnuSchnittstellen_Click();

  // From now on "Ansicht -> Prozesswerte" and the log folder are kept in
  // the user's settings ($XDG_CONFIG_HOME/labsuite/kalvostation.conf); the
  // kept view and folder apply at once. The program calls this; a window
  // without it keeps nothing.
  void rememberView();

  // ---- receive rule, one handler per link ----
  void CommMSC1211_OnComm();
  void CommWaage_OnComm();
  void CommADAM_OnComm();
  void CommCORI_OnComm();
  void CommHNP_OnComm();

  // ---- instrument links (KalvoraLinks.cpp) ----
  void TimerADAM_Timer();
  void TimerHNP_Timer();
  void TimerCORI_Timer();
  void TimerMassenstrom_Timer();
  void TimerRampe_Timer();
  // The ramp's step and the speed it commanded, while it runs or pauses.
  void showRampStatus();
  QString RampeSollText;
  // The last step's command went into the pump's closed port; said in the
  // status line until a step reaches the pump or a new ramp starts.
  bool RampeNichtGesendet = false;
  void Command1_Click();
  void Command2_Click();
  void CheckBack_Click();
  void btn_Tara_Click();
  // Parsers of a complete line; each reads from the start of the buffer.
  void ParseMSC1211(const QString &line);
  void ParseWaage(const QString &line);
  void ParseADAM(const QString &line);
  void ParseCORI(const QString &line);
  void ParseHNP(const QString &line);
  // The pressure board's guard: a line with fewer fields is kept.
  bool HasAllMSC1211Fields(const QString &line) const;
  // The flow meter's measured value at characters 12 to 15 (hexadecimal),
  // empty when there is none or it is no hexadecimal number (ParseCORI
  // then keeps the last flow), and the flow it stands for.
  std::optional<double> HexInDez(const QString &HexZahl) const;
  double FlowMasseCORI(std::optional<double> FlowAbs) const;
  // Creates the link controls the frames do not already hold (Label11).
  void buildLinkControls();
  // Outside the balance frame; emptied by every balance line.
  QLabel *Label11 = nullptr;
  // Answers of the last pump poll not yet read (speed, then current), so
  // that a current answer completing on its own is not taken as a speed.
  int HnpAnswersDue = 0;
  // ---- end of instrument links ----

  // ---- measurement record (KalvoraRecord.cpp) ----
  void mnuOpen_Click();
  void mnuClose_Click();
  void TimerSaveMess_Timer();
  // "OK" of the record window: creates the log and starts the logging.
  void Protokoll_Command1_Click();
  // Closes the log file if one is open, after writing every line that
  // waits; while none of them can be written it tries again for
  // CloseRetryMs, and at most CloseSyncMs for the last sync. Returns how
  // many lines of the record are not known to be on the disk: those that
  // never reached the file (could not be written, or dropped because too
  // many waited) and those in it that no sync brought to the disk (one
  // failed, or had not finished); the status line and the program log say
  // so.
  qint64 CloseLog();
  int CloseRetryMs = 3000;
  // How long the close waits for the last sync to the disk.
  int CloseSyncMs = 3000;
  // Tells the operator how many lines the closed log misses, or holds
  // without their being on the disk.
  void tellLinesLost();
  // The record window while it is loaded (hidden after "OK"), else null.
  QPointer<class Protokoll> Protokoll_;
  // Tells the operator why the log cannot be created; a modal message box
  // unless replaced (tests replace it).
  std::function<void(const QString &title, const QString &text)> showMessage;
  // The open log; its lines still to be written (the head, and the ticks
  // of a full disk), in order; whether writing fails; and how many lines
  // were dropped because too many waited.
  lab::AnsiTextFile MessLog;
  QStringList MessLogPending;
  bool MessLogFailing = false;
  // Each tick writes its line here and leaves bringing it onto the disk to
  // MessLogSync's thread, so a slow disk never holds up the window. The
  // error of the last sync, while it failed: told as a failing write; and
  // how many lines failed syncs may have kept off the disk.
  lab::DiskSync MessLogSync;
  QString MessLogSyncError;
  qint64 MessLogNotSafe = 0;
  void MessLogSync_Outcome();
  // Sets up the log's writing (from the constructor).
  void buildRecordLog();
  qint64 MessLogDropped = 0;
  // While writing fails the program log hears of it once, then once a
  // minute (by the station's clock) with the lines that wait.
  QDateTime MessLogFailLogged;
  // What the last close lost, for the operator's message, and the lines
  // lost over the whole run.
  QString MessLogLossText;
  qint64 MessLogLinesLost = 0;
  qint64 MessLogLinesNotSafe = 0;
  // The log's full path and the lines it holds, for the status line.
  QString MessLogFullPath;
  long long MessLogLines = 0;
  // The CSV on the Web description beside a new log; a failure is told
  // in the status line and the program log, and the record goes on.
  void writeLogDescription(const QString &logName, const QString &sampleId);
  void retryLogDescription();
  // Its bytes while they still have to be written, and where.
  QByteArray MessLogDescription;
  QString MessLogDescriptionPath;
  bool MessLogDescriptionFailed = false; // and was told
  // The open log and its lines, or while a record is pending the folder
  // its log will go to.
  void showLogStatus();
  // "Protokollordner…" and "Messprotokoll ansehen…" in the file menu.
  void buildLogViewAction();
  // "Protokollordner…": the folder the next records' logs go to; kept in
  // the user's settings once rememberView was called.
  void mnuLogFolder_Click();
  QAction *mnuLogFolder = nullptr;
  // The chosen folder, empty for the working folder (the current
  // directory when "OK" creates the log).
  QString LogFolder;
  // The folder the next log goes to, absolute.
  QString logFolderPath() const;
  // The folder dialog, replaced by tests; empty when nothing was chosen.
  std::function<QString(const QString &start)> chooseLogFolder;
  // The program that shows the folder dialog in a process of its own
  // (kalvostation --choose-log-folder START prints the folder chosen);
  // found as the viewer is. Empty: the dialog is shown in this process.
  QString FolderChooserProgram;
  // The chooser while its dialog is open, else null.
  QPointer<class QProcess> FolderChooser;
  // The end takes the open dialog down with it: asked to end, then killed
  // when it has not gone within ChooserEndMs. Its answer, should it still
  // come, is not taken.
  void endFolderChooser();
  static constexpr int ChooserEndMs = 500;
  // Takes the folder chosen (nothing when empty), or says why not.
  void useLogFolder(const QString &chosen, const QString &start);
  // "Messprotokoll ansehen…": starts the viewer as a program of its own,
  // which asks for the log in the folder of the current log (that log
  // preselected), else of the chosen log folder, else of the last log,
  // else the working folder. Its dialog and its reading of the file never
  // hold up this window's timers; it stays open when the station ends.
  void mnuViewLog_Click();
  QAction *mnuViewLog = nullptr;
  struct LogViewStart {
    QString folder;
    QString file; // preselected in the folder; may be empty
  };
  LogViewStart logViewStart() const;
  // The viewer program, found beside the station (lab::findProgram); empty
  // when it is not there. Tests may name another.
  QString LogViewProgram;
  // Starts a program, detached; replaced by tests. Returns why it did not
  // start, empty when it did.
  std::function<QString(const QString &program, const QStringList &args)>
      startProgram;
  QString LastLogPath; // absolute, once a log was made
  // The record's events file beside the log; others tell it what happens
  // (Events->recordEvent) while a record runs.
  kalvostation::RecordEvents *Events = nullptr;
  // ---- end of measurement record ----

  // ---- alarms (KalvoraAlarms.cpp) ----
  // Every alarm of the run. Others may raise faults into it
  // (alarmList.raiseFault / clearFault, by value name): the status line,
  // the list window and the sound follow every change.
  alarms::AlarmList alarmList;
  // The limits in force; none: no alarm, nothing of it shown.
  alarms::LimitTable AlarmLimits;
  // Applies `limits`: the conditions of values whose limits changed start
  // afresh (an active alarm of them goes); kept in the user's settings
  // once rememberView was called.
  void setAlarmLimits(const alarms::LimitTable &limits);
  // "Grenzwerte…", "Alarmliste…", "Alarme quittieren" (F9), "Alarmton".
  QAction *mnuGrenzwerte = nullptr, *mnuAlarmliste = nullptr,
          *mnuQuittieren = nullptr, *mnuAlarmton = nullptr;
  void mnuGrenzwerte_Click();
  void mnuAlarmliste_Click();
  // Acknowledges every alarm not yet acknowledged.
  void acknowledgeAlarms();
  // The limits dialog, replaced by tests: the limits typed, empty when
  // cancelled.
  std::function<std::optional<alarms::LimitTable>(const alarms::LimitTable &)>
      askLimits;
  // The alarm tone; replaced by tests. Asked for when an alarm comes and
  // every AlarmSoundRepeatMs while one that is still there is not
  // acknowledged, never while "Alarmton" is off.
  std::function<void()> playAlarmSound;
  static constexpr int AlarmSoundRepeatMs = 10000;
  // The value's caption while its alarm is active; it blinks until
  // acknowledged (TimerAlarm, 500 ms, runs only then).
  lab::Timer TimerAlarm{timers_};
  void TimerAlarm_Timer();
  QPointer<alarms::AlarmWindow> AlarmWindow_;
  // Each value against its limits; on every line and with the pump poll.
  void checkAlarms();
  // The value `index` of alarms::stationValues() as the window shows it,
  // empty while not read or stale; its caption.
  std::optional<double> alarmValue(qsizetype index) const;
  QLabel *alarmCaption(qsizetype index) const;
  // ---- end of alarms ----

  // ---- charts (KalvoraCharts.cpp) ----
  // Creates the chart controls that the frames do not already hold.
  void buildChartControls();
  void InitCharts(); // InitPens, InitGraph1, InitGraph2
  void Timer_Picture1_Timer();
  void Command3_Click();
  // "&Ansicht" -> "Prozesswerte" (checkable): the tick plots the process
  // values instead of the test traces.
  void mnuProzesswerte_Click(bool checked);
  QMenu *mnuView = nullptr;
  QAction *mnuProzesswerte = nullptr;
  // The chart pictures (charts::ChartPicture).
  QWidget *Picture1 = nullptr, *Picture2 = nullptr;
  // Time axis beside "TimeBegin", and the time per grid division.
  QLabel *Label_Graph1_TimeNow = nullptr, *Label_Graph2_TimeNow = nullptr,
         *Label_Graph1_XScale = nullptr;
  // Vertical scale, index = quarters of full scale: "0", "25%" .. "100%".
  std::array<QLabel *, 5> Label_Graph1_Y{}, Label_Graph2_Y{};
  // The module Graph and the chart views' state (kalvostation/charts/).
  struct ChartState;
  std::shared_ptr<ChartState> Charts;
  // Captions that change between two chart ticks are painted with the tick.
  kalvostation::RepaintPacer *pacer_ = nullptr;
  // ---- end of charts ----

private:
  void buildControls();
  void connectHandlers();
  void openLink(serial::CommPort *port, int number, const char *settings,
                const QString &instrument, const QString &model = QString());
  void showPortStatus();
  void receive(serial::CommPort *port, QString &buffer, links::LineEnd end,
               Link link);
  void linkReconnected(Link link);
  serial::CommPort *portOf(Link link) const;
  // Decides every link's state by the clock and shows it; on each
  // complete line and with the pump poll, which runs as long as the
  // window does.
  void checkFreshness();
  void checkFreshness(Link link);
  void evaluateFreshness(Link link);
  // The captions that show what `link` measures; greyed while stale, the
  // text left as it is.
  QList<QLabel *> valueCaptions(Link link) const;
  // The instruments on open ports that stopped answering.
  void showSilentLinks();
  // Per value caption: how it is marked (plain, greyed, faulty) and its
  // tooltip, so that each changes only when its state does.
  struct CaptionMark {
    int look = 0;
    QString tip;
  };
  std::array<CaptionMark, 16> captionMarks_{};
  void markCaption(std::size_t index, QLabel *l, int look, const QString &tip);
  void showCaptionMarks(Link link);
  // Scanner channels 1 to 8 (element 0 unused): their own silence, told
  // only while the scanner as a whole answers.
  std::array<links::Freshness, 9> channelFreshness_{
      links::Freshness(links::PolledSilenceMs),
      links::Freshness(links::PolledSilenceMs),
      links::Freshness(links::PolledSilenceMs),
      links::Freshness(links::PolledSilenceMs),
      links::Freshness(links::PolledSilenceMs),
      links::Freshness(links::PolledSilenceMs),
      links::Freshness(links::PolledSilenceMs),
      links::Freshness(links::PolledSilenceMs),
      links::Freshness(links::PolledSilenceMs)};
  std::array<bool, 9> channelStale_{};
  void evaluateChannels();
  std::array<links::Fault, 9> TemperaturFehler{};
  links::Fault WaageFehler, CoriFehler;
  // Takes the fault of a value's latest answer; tells a change.
  void setFault(links::Fault &held, const links::Fault &now, Link link,
                int channel);
  // The faulty values in the status line.
  void showFaults();
  // The pump link (re)opened or the controller was silent: "SOR0" is due
  // once it can reach the controller again.
  bool hnpSourceDue_ = false;
  std::array<links::Freshness, 5> freshness_{
      links::Freshness(links::UnaskedSilenceMs), // MSC1211
      links::Freshness(links::UnaskedSilenceMs), // Waage
      links::Freshness(links::PolledSilenceMs),  // ADAM
      links::Freshness(links::PolledSilenceMs),  // CORI
      links::Freshness(links::PolledSilenceMs),  // HNP
  };
  void shutDown();
  void buildAlarms();
  void loadAlarmSettings(const kalvostation::StationSettings &user);
  void applyAlarmLimits(const alarms::LimitTable &limits);
  void showAlarms();
  void paintAlarmCaptions();
  std::vector<alarms::Condition> alarmConditions_;
  bool alarmBlinkOn_ = true;
  int alarmSoundDueMs_ = 0;
  qint64 alarmsRaisedSeen_ = 0;
  QList<QLabel *> alarmPainted_;
  QList<serial::CommPort *> links() const;
  void saveView();
  void saveLogFolder();
  void keepStationSetting(const QString &key, const QString &value);
  bool rememberView_ = false;

  serial::PortFactory &ports_;
  lab::Clock &clock_;
  bool ended_ = false;
  bool endingBySignal_ = false;
};
