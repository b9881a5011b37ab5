// The syringe pump station against the simulated stepper module, end to
// end: the window in this process with the real serial layer over
// labsim's pseudo-terminal, in real time, and the plunger's position as
// the module reports it in labsim's traffic log.
#include "labsimrun.h"

#include "common/clock.h"
#include "dosalix/Form1.h"
#include "dosalix/Module1.h"
#include "serial/portfactory.h"

#include <QAction>
#include <QCheckBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QTemporaryDir>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <iostream>
#include <memory>
#include <set>
#include <thread>
#include <unistd.h>

namespace {

QByteArray hex(const char *text) { return QByteArray::fromHex(text); }

const QByteArray SetSpeed200 = hex("01 05 04 00 00 00 00 C8 D2");
const QByteArray SetSpeed2000 = hex("01 05 04 00 00 00 07 D0 E1");
const QByteArray GetAcceleration = hex("01 06 05 00 00 00 00 00 0C");
const QByteArray GetPosition = hex("01 06 01 00 00 00 00 00 08");
// A bubble of 2 µl at speed 200: 1029 steps, then the last 61 fast.
const QByteArray MoveBy1029 = hex("01 04 01 00 00 00 04 05 0F");
const QByteArray MoveBy61 = hex("01 04 01 00 00 00 00 3D 43");
constexpr int BubbleSteps = 1029 + 61;
constexpr int BubbleWaitMs = 159;
// The syringe's stroke in steps: the target of "Spritzen/Entladen".
constexpr qint32 Stroke = 230000;

// Blocks for real, as the program's sleeper does, but counts the wait from
// the moment the module has answered the move just sent: on a loaded
// machine labsim may take the frames in late, and the dosing times the
// plunger from the start of its move.
class ModuleSleeper final : public dosalix::Sleeper {
public:
  ModuleSleeper(e2e::Labsim &sim, std::deque<QByteArray> awaited)
      : sim_(sim), awaited_(std::move(awaited)) {}

  void sleepMs(std::int32_t ms) override {
    if (!awaited_.empty()) {
      const QByteArray frame = awaited_.front();
      awaited_.pop_front();
      QElapsedTimer timer;
      timer.start();
      while (!answered(frame) && timer.elapsed() < 3000)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    waits.push_back(ms);
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  }

  std::vector<int> waits;

private:
  bool answered(const QByteArray &frame) {
    sim_.update();
    for (const e2e::FramePair &f : sim_.frames(1))
      if (f.request == frame && f.reply.size() == 9)
        return true;
    return false;
  }
  e2e::Labsim &sim_;
  std::deque<QByteArray> awaited_;
};

// The values the module reported for the position polls, in order, from
// the `from`-th frame on.
std::vector<qint32> positionReplies(const std::vector<e2e::FramePair> &frames,
                                    std::size_t from = 0) {
  std::vector<qint32> out;
  for (std::size_t i = from; i < frames.size(); ++i)
    if (frames[i].request == GetPosition && frames[i].reply.size() == 9)
      out.push_back(e2e::frameValue(frames[i].reply));
  return out;
}

class DosalixRun : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    QLocale::setDefault(QLocale::c());
  }
  void TearDown() override {
    form.reset();
    sim.reset();
  }

  void startModule(quint64 seed) {
    sim = std::make_unique<e2e::Labsim>(
        dir.path(), seed,
        QStringList{QStringLiteral("--scenario"), QStringLiteral("syringe")});
    ASSERT_TRUE(sim->start(1)) << sim->error().toStdString();
    sim->exportPorts();
  }

  void startStation(dosalix::Sleeper &sleeper) {
    form =
        std::make_unique<dosalix::Form1>(serial::SystemPortFactory::instance(),
                                         lab::SystemClock::instance(), sleeper);
    form->messageBox = [this](const QString &text) { messages << text; };
    form->askYesNo = [this](const QString &text) {
      messages << text;
      return false;
    };
    form->saveFileDialog = [](const QString &) { return QString(); };
    QObject::connect(&form->Timer1, &lab::Timer::timeout, form.get(),
                     [this] { ++polls; });
    ASSERT_TRUE(form->TMCL3->portOpen())
        << form->TMCL3->openError().toStdString();
  }

  std::vector<e2e::FramePair> frames() {
    sim->update();
    return sim->frames(1);
  }

  // Runs the window; notes every new caption of Label1.
  bool run(int ms, const std::function<bool()> &done = {}) {
    return e2e::pumpEvents(ms, done, [this] {
      if (shown.empty() || shown.back() != form->Label1->text())
        shown.push_back(form->Label1->text());
    });
  }

  // With the poll stopped: until the module has answered every poll the
  // window sent (only the poll asks for the position) and the window shows
  // the last reply.
  bool quiet(int ms = 5000) {
    return run(ms, [&] {
      const std::vector<e2e::FramePair> f = frames();
      const auto asked =
          std::count_if(f.begin(), f.end(), [](const e2e::FramePair &p) {
            return p.request == GetPosition;
          });
      return asked == polls && !f.empty() && f.back().reply.size() == 9 &&
             form->Label1->text() ==
                 QString::number(e2e::frameValue(f.back().reply));
    });
  }

  // Until the module has reported `position` for a poll sent from the
  // `from`-th frame on and the window shows it.
  bool runUntilShown(qint32 position, std::size_t from, int ms) {
    return run(ms, [&] {
      const std::vector<qint32> p = positionReplies(frames(), from);
      return std::find(p.begin(), p.end(), position) != p.end() &&
             form->Label1->text() == QString::number(position);
    });
  }

  // Every caption Label1 took since `from` is a value the module sent, and
  // the positions in it run the one way.
  void expectFollowedThePlunger(std::size_t from, bool rising) {
    std::set<qint32> replied;
    for (const e2e::FramePair &f : frames())
      if (f.reply.size() == 9)
        replied.insert(e2e::frameValue(f.reply));
    const std::vector<qint32> polled = positionReplies(frames());
    std::vector<qint32> between;
    for (std::size_t i = from; i < shown.size(); ++i) {
      bool ok = false;
      const qint32 v = shown[i].toInt(&ok);
      EXPECT_TRUE(ok && replied.count(v))
          << "Label1 showed \"" << shown[i].toStdString()
          << "\", which the module never sent";
      if (ok && v > 0 && v < Stroke &&
          std::find(polled.begin(), polled.end(), v) != polled.end())
        between.push_back(v);
    }
    EXPECT_GE(between.size(), 3u) << "Label1 did not follow the move";
    EXPECT_TRUE(rising ? std::is_sorted(between.begin(), between.end())
                       : std::is_sorted(between.rbegin(), between.rend()));
  }

  QTemporaryDir dir;
  std::unique_ptr<e2e::Labsim> sim;
  std::unique_ptr<ModuleSleeper> moduleSleeper; // outlives the window
  std::unique_ptr<dosalix::Form1> form;
  std::vector<QString> shown;
  QStringList messages;
  long polls = 0; // ticks of the window's position poll
};

} // namespace

TEST_F(DosalixRun, FillAndEmptyMoveThePlungerAndThePositionFollows) {
  ASSERT_NO_FATAL_FAILURE(startModule(21));
  ASSERT_NO_FATAL_FAILURE(startStation(dosalix::ThreadSleeper::instance()));
  ASSERT_TRUE(runUntilShown(0, 0, 5000)) << sim->logTail().toStdString();
  // Start-up: the speed, then the question for the acceleration.
  std::vector<e2e::FramePair> f = frames();
  ASSERT_GE(f.size(), 3u);
  EXPECT_EQ(f[0].request.toHex(' '), SetSpeed200.toHex(' '));
  EXPECT_EQ(f[1].request.toHex(' '), GetAcceleration.toHex(' '));
  EXPECT_EQ(f[2].request.toHex(' '), GetPosition.toHex(' '));

  // Fast, so a whole stroke takes some four seconds. The poll pauses, so
  // the two frames stand together on the line.
  form->Timer1.stop();
  ASSERT_TRUE(quiet()) << sim->logTail().toStdString();
  const std::size_t beforeEmpty = frames().size();
  const std::size_t shownBefore = shown.size();
  form->Text1->setText(QStringLiteral("2000"));
  form->drivein->click();
  form->Timer1.start();
  EXPECT_TRUE(form->Timer2.isActive());
  ASSERT_TRUE(runUntilShown(Stroke, beforeEmpty, 12000))
      << "Label1 " << form->Label1->text().toStdString() << "\n"
      << sim->logTail().toStdString();
  f = frames();
  EXPECT_EQ(f[beforeEmpty].request.toHex(' '), SetSpeed2000.toHex(' '));
  EXPECT_EQ(f[beforeEmpty + 1].request.toHex(' '),
            hex("01 04 00 00 00 03 82 70 FA").toHex(' '));
  expectFollowedThePlunger(shownBefore, true);
  // The poll that sees the end of the stroke stops the position log's
  // timer; the position reached its target.
  EXPECT_TRUE(run(2000, [&] {
    return !form->Timer2.isActive() && form->CheckReached->isChecked();
  }));
  EXPECT_EQ(form->Label2->text(), QStringLiteral("53.7"));
  EXPECT_EQ(form->Label18->text(), QStringLiteral("447"));

  const std::size_t beforeFill = frames().size();
  const std::size_t shownBeforeFill = shown.size();
  form->drveout->click();
  ASSERT_TRUE(runUntilShown(0, beforeFill, 12000))
      << "Label1 " << form->Label1->text().toStdString();
  expectFollowedThePlunger(shownBeforeFill, false);

  // Quiet line: the window shows the module's last reply.
  form->Timer1.stop();
  ASSERT_TRUE(quiet()) << sim->logTail().toStdString();
  f = frames();
  ASSERT_FALSE(f.empty());
  EXPECT_EQ(form->Label1->text(),
            QString::number(e2e::frameValue(f.back().reply)));
  EXPECT_TRUE(messages.isEmpty()) << messages.join('\n').toStdString();
  form->Ende->click();
  EXPECT_TRUE(form->hasEnded());
  EXPECT_EQ(sim->stop(), 0);
  EXPECT_EQ(sim->frames(1).back().request.toHex(' '),
            hex("01 03 00 00 00 00 00 00 04").toHex(' '));
}

TEST_F(DosalixRun, BubbleMovesThePlungerByItsSteps) {
  ASSERT_NO_FATAL_FAILURE(startModule(22));
  moduleSleeper =
      std::make_unique<ModuleSleeper>(*sim, std::deque{MoveBy1029, MoveBy61});
  ModuleSleeper &sleeper = *moduleSleeper;
  ASSERT_NO_FATAL_FAILURE(startStation(sleeper));
  ASSERT_TRUE(runUntilShown(0, 0, 5000)) << sim->logTail().toStdString();
  ASSERT_EQ(form->Speed, 200);
  ASSERT_EQ(form->Text2->text(), QStringLiteral("2"));

  // A quiet line before the dosing, so its frames stand together.
  form->Timer1.stop();
  ASSERT_TRUE(quiet()) << sim->logTail().toStdString();
  const std::size_t before = frames().size();
  QElapsedTimer clicked;
  clicked.start();
  form->Blase->click();
  const qint64 blockedMs = clicked.elapsed();
  form->Timer1.start();
  // The dosing held the thread for its waits.
  EXPECT_EQ(sleeper.waits, (std::vector<int>{BubbleWaitMs, 1}));
  EXPECT_GE(blockedMs, BubbleWaitMs);
  EXPECT_EQ(form->Label19->text(), QStringLiteral("2"));

  // The next poll finds the plunger moved by the bubble's steps.
  ASSERT_TRUE(runUntilShown(BubbleSteps, before, 5000))
      << "Label1 " << form->Label1->text().toStdString() << "\n"
      << sim->logTail().toStdString();
  const std::vector<e2e::FramePair> f = frames();
  ASSERT_GE(f.size(), before + 5);
  const std::vector<QByteArray> dosing = {SetSpeed200, MoveBy1029, SetSpeed2000,
                                          MoveBy61, SetSpeed200};
  for (std::size_t i = 0; i < dosing.size(); ++i)
    EXPECT_EQ(f[before + i].request.toHex(' '), dosing[i].toHex(' ')) << i;
  // The fast rest went out only after the timed wait.
  EXPECT_GE(f[before + 2].requestMs - f[before + 1].requestMs, BubbleWaitMs);
  for (qint32 p : positionReplies(f, before + 5))
    EXPECT_EQ(p, BubbleSteps);
  EXPECT_TRUE(messages.isEmpty()) << messages.join('\n').toStdString();
}

TEST_F(DosalixRun, PositionLogFollowsAWholeStrokeToItsEnd) {
  ASSERT_NO_FATAL_FAILURE(startModule(23));
  ASSERT_NO_FATAL_FAILURE(startStation(dosalix::ThreadSleeper::instance()));
  ASSERT_TRUE(runUntilShown(0, 0, 5000)) << sim->logTail().toStdString();
  const QString path = dir.filePath(QStringLiteral("hub.csv"));
  form->saveFileDialog = [&](const QString &) { return path; };
  form->mnuPositionsLogOeffnen->trigger();
  ASSERT_TRUE(form->positionLogOpen());
  // Fast, so the stroke takes some four seconds.
  form->Text1->setText(QStringLiteral("2000"));
  run(300);
  const std::size_t before = frames().size();
  QElapsedTimer logging;
  logging.start();
  form->drivein->click();
  ASSERT_TRUE(run(15000, [&] { return !form->Timer2.isActive(); }))
      << "Label1 " << form->Label1->text().toStdString();
  const qint64 loggedMs = logging.elapsed();
  // The module reported the end of the stroke to a poll before the tick
  // stopped.
  const std::vector<qint32> polled = positionReplies(frames(), before);
  ASSERT_FALSE(polled.empty());
  EXPECT_EQ(polled.back(), Stroke);
  run(1200); // no further lines
  form->PositionsLogSchliessen();

  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QString text = QString::fromLatin1(file.readAll());
  std::cout << "position log " << path.toStdString() << ":\n"
            << text.toStdString();
  QStringList lines = text.split(QStringLiteral("\r\n"));
  ASSERT_EQ(lines.takeLast(), QString()); // the last line end
  ASSERT_GE(lines.size(), 3);
  EXPECT_EQ(lines[0], QString());
  EXPECT_EQ(lines[2], QStringLiteral("zeit;Position;Speed"));
  std::vector<qint32> positions;
  for (qsizetype i = 3; i < lines.size(); ++i) {
    const QStringList fields = lines[i].split(QLatin1Char(';'));
    ASSERT_EQ(fields.size(), 3) << lines[i].toStdString();
    EXPECT_EQ(fields[2], QStringLiteral("2000"));
    positions.push_back(fields[1].toInt());
    // Each line shows what the module reported to a poll.
    EXPECT_NE(std::find(polled.begin(), polled.end(), positions.back()),
              polled.end())
        << lines[i].toStdString();
  }
  // A line every 500 ms over some four seconds, the positions rising from
  // the start of the stroke to near its end (the tick that would show the
  // end itself may come after the poll that stops it).
  // A busy machine may skip ticks (a late tick is not made up), never add
  // one.
  const auto ticks = static_cast<std::size_t>(loggedMs / 500);
  EXPECT_GE(positions.size() * 2, ticks) << loggedMs << " ms";
  EXPECT_LE(positions.size(), ticks + 1) << loggedMs << " ms";
  ASSERT_GE(positions.size(), 5u);
  EXPECT_LT(positions.front(), Stroke / 2);
  EXPECT_GT(positions.back(), Stroke * 3 / 4);
  EXPECT_TRUE(std::is_sorted(positions.begin(), positions.end()));
  EXPECT_TRUE(messages.isEmpty()) << messages.join('\n').toStdString();
}

// Another program on the machine holding this test's terminal (a station
// mapped to a reused /dev/pts/N) writes its scanner polls onto the line:
// the test fails with what labsim saw there, not with a fault of the
// program, and the program itself goes on undisturbed.
TEST_F(DosalixRun, ForeignBytesOnTheLineFailTheTestAsSuch) {
  ASSERT_NO_FATAL_FAILURE(startModule(23));
  // Opened before the program takes the port for itself, as the other
  // program had it open before the test began.
  const int other = ::open(QFile::encodeName(sim->links().value(1)).constData(),
                           O_WRONLY | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(other, 0) << std::strerror(errno);
  ASSERT_NO_FATAL_FAILURE(startStation(dosalix::ThreadSleeper::instance()));
  ASSERT_TRUE(runUntilShown(0, 0, 5000)) << sim->logTail().toStdString();
  ASSERT_EQ(::write(other, "#020\r", 5), 5);
  ::close(other);
  EXPECT_NONFATAL_FAILURE(run(3000,
                              [this] {
                                sim->update();
                                return !sim->lineTrouble().isEmpty();
                              }),
                          "foreign bytes on COM1: 23 30 32 30 0D");
  ASSERT_EQ(sim->lineTrouble().size(), 1);
  EXPECT_TRUE(sim->lineTrouble()[0].contains(
      QStringLiteral("another program writes on this test's terminal")));
  // The polls after it are answered as ever.
  const qint64 foreignMs = sim->noteMs(QStringLiteral("foreign bytes"));
  auto repliesAfter = [&] {
    sim->update();
    int n = 0;
    for (const e2e::LogEntry &e : sim->entries())
      n += e.kind == e2e::LogEntry::ToProgram && e.ms > foreignMs;
    return n;
  };
  EXPECT_TRUE(run(3000, [&] { return repliesAfter() >= 2; }))
      << sim->logTail().toStdString();
  EXPECT_EQ(form->Label1->text(), QStringLiteral("0"));
  EXPECT_TRUE(messages.isEmpty()) << messages.join('\n').toStdString();
}
