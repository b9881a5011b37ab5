// The station's timers while the operator works its dialogs: the station
// window on labsim's instruments (the real serial layer), recording, while
// a 24-hour log (172,800 lines) is opened in the viewer and the record
// window, the log folder dialog and the port dialog are opened and closed.
// Every tick of the scanner poll (100 ms) and of the log (500 ms) is
// timed, and every temperature the station shows is checked against the
// channel it belongs to: labsim adds 100 °C times (channel + 1) to each
// channel, so a value under another label stands out.
//
//   station_tick_bench LABSIM LOGVIEW FOLDER [--in-process-viewer]
//
// FOLDER receives the day log, the record's log and labsim's -v log.
// --in-process-viewer opens the day log in a viewer window inside the
// station's process instead, as the station once did, for comparison.
// Prints the worst delay of each phase and the misplaced answers; exit
// code 0 when the worst tick delay is at most 20 ms and nothing landed
// under another label. Run it under a display (bench/station-ticks.sh).
#include "common/clock.h"
#include "common/cp1252.h"
#include "kalvostation/Kalvora.h"
#include "kalvostation/Protokoll.h"
#include "logview/logviewwindow.h"
#include "serial/portfactory.h"

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QTimer>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <functional>
#include <random>
#include <vector>

namespace {

constexpr int DayLines = 172800;
constexpr int GoalMs = 20;

void say(const QString &text) {
  std::fprintf(stderr, "station_tick_bench: %s\n",
               text.toLocal8Bit().constData());
}

// A day of the plant as the station writes it under German settings.
QString writeDayLog(const QString &folder) {
  const QString path = folder + QStringLiteral("/tag.csv");
  QFile f(path);
  if (!f.open(QIODevice::WriteOnly))
    return {};
  const QLocale german(QLocale::German, QLocale::Germany);
  messlog::RecordHead head;
  head.IL = QStringLiteral("EMIM-Cl");
  head.Kat = QStringLiteral("AlCl3");
  QByteArray out;
  for (const QString &l : messlog::headerLines(head))
    out += lab::toCp1252(l) + "\r\n";
  std::mt19937 random(24);
  std::normal_distribution<double> noise(0, 1);
  const QTime t(6, 0, 0);
  for (int i = 0; i < DayLines; ++i) {
    const double hours = i / 7200.0;
    const double mass =
        2000 - std::fmod(hours, 6.0) * 250 + 0.05 * noise(random);
    out += lab::toCp1252(messlog::dataLine(
               t.addMSecs(500 * i), i < 4 ? std::nullopt : std::optional(mass),
               0.4 + 0.01 * noise(random), 1.5 + 0.2 * std::sin(hours),
               3.3 + 0.3 * noise(random),
               static_cast<std::int16_t>(800 + 100 * (i / 36000)), german)) +
           "\r\n";
  }
  f.write(out);
  return path;
}

void pump(int ms) {
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < ms)
    QApplication::processEvents(QEventLoop::AllEvents, 5);
}

// The ticks of one timer: the worst lateness against its interval.
struct Ticks {
  int intervalMs = 0;
  qint64 last = -1;
  qint64 worst = 0;
  qint64 worstAt = 0; // when it came, in ms since the run's start
  void tick(qint64 now) {
    if (last >= 0 && now - last - intervalMs > worst) {
      worst = now - last - intervalMs;
      worstAt = now;
    }
    last = now;
  }
};

// Real QTimers, as the program runs on, that tell when the scanner poll's
// and the log's timers run out, before the station's handler runs.
class TickWatch final : public lab::TimerSource {
public:
  explicit TickWatch(const QElapsedTimer &clock) : clock_(clock) {}
  std::function<void(qint64)> scan, log;
  const lab::Timer *scanTimer = nullptr, *logTimer = nullptr;
  qint64 logStarted = 0;
  // The program's own Qt timers. Connected as each timer is made, before
  // the window connects its handler, this runs first at every timeout.
  std::unique_ptr<lab::TimerBackend> makeBackend(lab::Timer &timer) override {
    QObject::connect(&timer, &lab::Timer::timeout, &timer,
                     [this, &timer] { ranOut(timer); });
    return lab::QtTimerSource::instance().makeBackend(timer);
  }

private:
  void ranOut(const lab::Timer &timer) {
    const qint64 now = clock_.elapsed();
    if (&timer == scanTimer && scan) {
      scan(now);
    } else if (&timer == logTimer && log) {
      logStarted = now;
      log(now);
    }
  }
  const QElapsedTimer &clock_;
};

struct Phase {
  QString name;
  qint64 start = 0;
  qint64 logHandler = 0; // the longest log tick handler, ms
  Ticks scan{100}, log{500};
  int misplaced = 0;
};

} // namespace

int main(int argc, char **argv) {
  QApplication app(argc, argv);
  const QStringList args = app.arguments();
  if (args.size() < 4) {
    say(QStringLiteral("usage: station_tick_bench LABSIM LOGVIEW FOLDER "
                       "[--in-process-viewer]"));
    return 2;
  }
  const QString labsim = args[1], logview = args[2];
  const QDir folder(args[3]);
  const bool inProcessViewer =
      args.contains(QStringLiteral("--in-process-viewer"));
  QDir::setCurrent(folder.path());

  say(QStringLiteral("writing a day log of %1 lines").arg(DayLines));
  const QString dayLog = writeDayLog(folder.path());
  if (dayLog.isEmpty()) {
    say(QStringLiteral("cannot write the day log in %1").arg(folder.path()));
    return 1;
  }

  // labsim with its console on a pipe: each channel far from the others.
  QProcess sim;
  sim.setStandardErrorFile(folder.filePath(QStringLiteral("labsim-v.log")));
  sim.start(labsim, {QStringLiteral("--seed"), QStringLiteral("7"),
                     QStringLiteral("-v"), QStringLiteral("--console")});
  if (!sim.waitForStarted(5000)) {
    say(QStringLiteral("labsim did not start: %1").arg(sim.errorString()));
    return 1;
  }
  QByteArray mapping;
  QElapsedTimer waiting;
  waiting.start();
  while (mapping.count("COM") < 5 && waiting.elapsed() < 10000) {
    sim.waitForReadyRead(100);
    mapping += sim.readAllStandardOutput();
  }
  for (const QByteArray &line : mapping.split('\n')) {
    const qsizetype eq = line.indexOf('=');
    if (line.startsWith("COM") && eq > 0)
      qputenv(line.left(eq).constData(), line.mid(eq + 1).trimmed());
  }
  for (int c = 0; c < 8; ++c)
    sim.write(
        QStringLiteral("temp %1 %2\n").arg(c).arg(100 * (c + 1)).toLatin1());

  QElapsedTimer clock;
  clock.start();
  TickWatch watch(clock);
  Kalvora station(serial::SystemPortFactory::instance(),
                  lab::SystemClock::instance(), watch);
  station.show();
  station.LogViewProgram = logview;
  std::vector<qint64> viewerPids;
  station.startProgram = [&](const QString &program, const QStringList &a) {
    QProcess p;
    p.setProgram(program);
    p.setArguments(a);
    p.setStandardInputFile(QProcess::nullDevice());
    qint64 pid = 0;
    if (!p.startDetached(&pid))
      return p.errorString();
    viewerPids.push_back(pid);
    return QString();
  };
  QStringList messages;
  station.showMessage = [&](const QString &, const QString &t) {
    messages << t;
  };

  std::vector<Phase> phases;
  const auto phase = [&]() -> Phase & { return phases.back(); };
  // A tick is timed when its timer runs out, before the station's handler
  // runs; the handler's own time is taken after it.
  watch.scan = [&](qint64 t) { phase().scan.tick(t); };
  watch.log = [&](qint64 t) { phase().log.tick(t); };
  watch.scanTimer = &station.TimerADAM;
  watch.logTimer = &station.TimerSaveMess;
  QObject::connect(&station.TimerSaveMess, &lab::Timer::timeout, [&] {
    phase().logHandler =
        std::max(phase().logHandler, clock.elapsed() - watch.logStarted);
  });
  // After the station's own handler: the label it just wrote.
  QObject::connect(station.CommADAM, &serial::CommPort::OnComm, [&] {
    for (int k = 1; k <= 8; ++k) {
      QLabel *l = station.lbl_Temperatur[k];
      if (l->property("checked").toString() == l->text())
        continue;
      l->setProperty("checked", l->text());
      bool ok = false;
      const double v = QLocale().toDouble(l->text(), &ok);
      // The plant's own temperatures lie between 0 and 50 °C.
      if (ok && std::lround((v - 25) / 100) != k) {
        ++phase().misplaced;
        say(QStringLiteral("%1 under lbl_Temperatur(%2) (%3)")
                .arg(l->text())
                .arg(k)
                .arg(phase().name));
      }
    }
  });
  const auto begin = [&](const QString &name) {
    Phase p;
    p.name = name;
    p.start = clock.elapsed();
    if (!phases.empty()) { // a phase's first interval is the last one's
      p.scan.last = phases.back().scan.last;
      p.log.last = phases.back().log.last;
    }
    phases.push_back(p);
  };
  // Closes the modal dialog that is open after ms, if any.
  const auto closeDialogAfter = [](int ms) {
    QTimer::singleShot(ms, [] {
      if (auto *d = qobject_cast<QDialog *>(QApplication::activeModalWidget()))
        d->reject();
    });
  };

  begin(QStringLiteral("start-up"));
  pump(4000);

  begin(QStringLiteral("record window and OK"));
  station.mnuOpen->trigger();
  phase().log.last = -1;
  pump(1000);
  if (!station.Protokoll_) {
    say(QStringLiteral("the record window did not open"));
    return 1;
  }
  station.Protokoll_->TextSampleId->setText(QStringLiteral("bench"));
  station.Protokoll_->Command1->click();
  pump(3000);
  if (!station.MessLog.isOpen()) {
    say(QStringLiteral("the record did not open: %1").arg(messages.join(' ')));
    return 1;
  }

  begin(QStringLiteral("steady, recording"));
  pump(5000);

  begin(QStringLiteral("record closed"));
  station.mnuClose->trigger();
  pump(2000);

  begin(inProcessViewer ? QStringLiteral("day log, viewer in the process")
                        : QStringLiteral("day log, viewer program"));
  QPointer<logview::LogViewWindow> inside;
  if (inProcessViewer) {
    inside = new logview::LogViewWindow;
    inside->setAttribute(Qt::WA_DeleteOnClose);
    inside->show();
    inside->openLog(dayLog);
  } else {
    // The day log is the last one: the viewer's dialog has it selected,
    // and Return in it opens it.
    station.LastLogPath = dayLog;
    station.mnuViewLog->trigger();
    QProcess::startDetached(QStringLiteral("xdotool"),
                            {QStringLiteral("search"), QStringLiteral("--sync"),
                             QStringLiteral("--onlyvisible"),
                             QStringLiteral("--name"),
                             QStringLiteral("^Messprotokoll ansehen$"),
                             QStringLiteral("windowfocus"),
                             QStringLiteral("--sync"), QStringLiteral("%1"),
                             QStringLiteral("key"), QStringLiteral("Return")});
  }
  pump(8000);

  begin(QStringLiteral("second record window and OK"));
  station.mnuOpen->trigger();
  pump(500);
  station.Protokoll_->TextSampleId->setText(QStringLiteral("bench2"));
  station.Protokoll_->Command1->click();
  phase().log.last = -1; // a new log's ticks
  pump(2500);

  // The folder dialog, in its chooser program when there is one: Escape
  // closes it.
  const auto folderDialog = [&] {
    closeDialogAfter(1500);
    station.mnuLogFolder->trigger();
    QProcess::startDetached(
        QStringLiteral("xdotool"),
        {QStringLiteral("search"), QStringLiteral("--sync"),
         QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
         QStringLiteral("^Protokollordner$"), QStringLiteral("sleep"),
         QStringLiteral("1.5"), QStringLiteral("windowfocus"),
         QStringLiteral("--sync"), QStringLiteral("%1"), QStringLiteral("key"),
         QStringLiteral("Escape")});
    pump(2500);
  };
  begin(QStringLiteral("log folder dialog"));
  folderDialog();
  begin(QStringLiteral("log folder dialog again"));
  folderDialog();

  begin(QStringLiteral("port dialog"));
  closeDialogAfter(1500);
  station.mnuSchnittstellen->trigger();
  pump(1500);

  begin(QStringLiteral("steady again"));
  pump(3000);

  // The figures.
  qint64 worst = 0;
  int misplaced = 0;
  std::printf("%-30s %8s %6s %7s %12s %10s\n", "phase (worst lateness)",
              "scan ms", "at s", "log ms", "log write ms", "misplaced");
  for (const Phase &p : phases) {
    std::printf("%-30s %8lld %6.1f %7lld %12lld %10d\n",
                p.name.toUtf8().constData(),
                static_cast<long long>(p.scan.worst),
                (p.scan.worstAt - p.start) / 1000.0,
                static_cast<long long>(p.log.worst),
                static_cast<long long>(p.logHandler), p.misplaced);
    if (p.name != QStringLiteral("start-up"))
      worst = std::max({worst, p.scan.worst, p.log.worst});
    misplaced += p.misplaced;
  }
  std::printf("worst tick delay after start-up: %lld ms (goal <= %d ms); "
              "temperatures under another label: %d\n",
              static_cast<long long>(worst), GoalMs, misplaced);
  if (!messages.isEmpty())
    say(QStringLiteral("messages: %1")
            .arg(messages.join(QStringLiteral(" | "))));

  station.mnuClose->trigger();
  for (qint64 pid : viewerPids)
    ::kill(static_cast<pid_t>(pid), SIGTERM);
  for (qint64 pid : viewerPids) // gone before the display goes
    for (int i = 0; i < 50 && ::kill(static_cast<pid_t>(pid), 0) == 0; ++i)
      pump(100);
  delete inside.data();
  sim.closeWriteChannel();
  sim.terminate();
  sim.waitForFinished(5000);
  return worst <= GoalMs && misplaced == 0 ? 0 : 1;
}
