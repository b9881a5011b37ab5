// A day of the plant on the simulated clock: the station records for 24
// hours with a ramp, a midnight, a pulled and replugged cable and a
// silenced instrument, in a few minutes. Every data line is compared with
// what the instruments sent, converted here by the station's published
// rules (the test's own oracle, none of the station's parsers).

#include "simstation.h"
#include "stationoracle.h"

#include "kalvostation/Kalvora.h"
#include "kalvostation/Protokoll.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTextStream>
#include <deque>
#include <fstream>
#include <gtest/gtest.h>
#include <malloc.h>
#include <optional>

namespace {

constexpr qint64 Second = 1000;
constexpr qint64 Minute = 60 * Second;
constexpr qint64 Hour = 60 * Minute;

// What the log's fields must read, kept from the lines the instruments
// sent as the station's receive rule assembles them: chunks appended until
// the buffer ends with the link's line end.
class Expected {
public:
  void sent(int port, const QByteArray &bytes) {
    if (port != 3)
      return;
    // The pump answers GN (speed) and GRC (current) in order; a speed
    // command gets no answer in the controller's default answer mode.
    pumpOut_ += bytes;
    qsizetype cr;
    while ((cr = pumpOut_.indexOf('\r')) >= 0) {
      const QByteArray request = pumpOut_.left(cr).trimmed().toUpper();
      pumpOut_.remove(0, cr + 1);
      if (request == "GN" || request == "GRC")
        pumpAsked_.push_back(request == "GN");
    }
  }

  void delivered(int port, const QByteArray &bytes) {
    QByteArray &buffer = buffers_[port];
    buffer += bytes;
    if (!buffer.endsWith(port == 1 ? "\r" : "\r\n"))
      return;
    complete(port, buffer);
    buffer.clear();
  }

  // What was half received when the cable went can never complete.
  void cable(int port) { buffers_[port].clear(); }

  QString line(QTime t) const {
    return QStringLiteral("%1;%2;%3;%4;%5;%6")
        .arg(t.toString(QStringLiteral("HH:mm:ss")), mass_, value0_, pressure_,
             flow_, speed_);
  }

  int unreadable = 0; // complete buffers the oracle could not read
  int pumpAnswers = 0;

private:
  void complete(int port, const QByteArray &buffer) {
    switch (port) {
    case 3:
      for (const QByteArray &answer : buffer.split('\n')) {
        if (answer.isEmpty())
          continue;
        const std::optional<QString> v = oracle::pumpValue(answer + '\n');
        if (!v || pumpAsked_.empty()) {
          ++unreadable;
          continue;
        }
        ++pumpAnswers;
        if (pumpAsked_.front())
          speed_ = *v;
        pumpAsked_.pop_front();
      }
      break;
    case 4:
      if (const auto f = oracle::flow(buffer, QLatin1Char('.')))
        flow_ = *f;
      else
        ++unreadable;
      break;
    case 7:
      if (const auto b = oracle::balance(buffer, QLatin1Char('.')))
        mass_ = b->mass;
      else
        ++unreadable;
      break;
    case 8:
      if (const auto b = oracle::board(buffer, QLatin1Char('.'))) {
        value0_ = b->value0;
        pressure_ = b->pressure;
      } else {
        ++unreadable;
      }
      break;
    default:
      break;
    }
  }

  std::map<int, QByteArray> buffers_;
  QByteArray pumpOut_;
  std::deque<bool> pumpAsked_; // true: a speed query
  QString mass_;               // empty until the first balance line
  QString value0_ = QStringLiteral("0"), pressure_ = QStringLiteral("0"),
          flow_ = QStringLiteral("0"), speed_ = QStringLiteral("0");
};

// Bytes in use on the heap (the allocator's own count) and the resident
// pages, in one run.
struct Memory {
  std::size_t heap = 0;
  long residentKiB = 0;
  static Memory now() {
    Memory m;
    m.heap = mallinfo2().uordblks;
    std::ifstream statm("/proc/self/statm");
    long size = 0, resident = 0;
    statm >> size >> resident;
    m.residentKiB = resident * (sysconf(_SC_PAGESIZE) / 1024);
    return m;
  }
};

QStringList dataLines(const QString &path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly))
    return {QStringLiteral("<cannot read %1>").arg(path)};
  QStringList lines;
  int n = 0;
  while (!f.atEnd()) {
    const QByteArray l = f.readLine();
    if (++n > 8) // the head's eight lines
      lines << QString::fromLatin1(l).chopped(l.endsWith("\r\n") ? 2 : 1);
  }
  return lines;
}

class PlantDay : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    QLocale::setDefault(QLocale::c());
  }
  QTemporaryDir dir;
};

const char *const DayScript = R"(# the trainer's day
7200 pull 8                # the pressure board's cable, 45 s out
+45 plug 8
30000 silence 4            # the flow meter answers nothing for 10 min
+600 unsilence 4
57595 pull 7               # the balance's cable around midnight
+20 plug 7
70000 split all random     # answers in pieces from now on
)";

TEST_F(PlantDay, TwentyFourHoursOfRecordAsTheInstrumentsSentThem) {
  // 08:00 on a summer day: midnight falls sixteen hours in.
  SimStation sim(20261220, QDateTime(QDate(2026, 6, 10), QTime(8, 0)));
  Expected expected;
  sim.bench.onSent = [&](int port, const QByteArray &b) {
    expected.sent(port, b);
  };
  sim.bench.onDelivered = [&](int port, const QByteArray &b) {
    expected.delivered(port, b);
  };
  sim.bench.onCable = [&](int port, bool) { expected.cable(port); };
  QStringList console;
  sim.bench.onConsole = [&](const std::string &l) {
    console << QString::fromStdString(l);
  };
  ASSERT_EQ(sim.bench.loadScript(DayScript), "");

  // What the log must hold, line by line, in a file of the test's own so
  // that it costs no heap while the heap is measured.
  const QString expectedPath = dir.filePath(QStringLiteral("expected.txt"));
  std::ofstream out(expectedPath.toStdString());
  qint64 ticks = 0;
  QObject::connect(
      &sim.station->TimerSaveMess, &lab::Timer::timeout, sim.station.get(),
      [&] {
        // After the station's own handler: its line is written.
        out << expected.line(sim.bench.clock.timeOfDay()).toStdString() << '\n';
        ++ticks;
      });

  sim.bench.runUntil(2 * Second);
  sim.startRecord(dir.path(), QStringLiteral("Tag"));
  const qint64 recordStart = sim.bench.nowMs();

  // The ramp: forty steps of 30 s from the second hour on.
  sim.bench.runUntil(recordStart + 2 * Hour);
  sim.station->Command2->click();
  ASSERT_TRUE(sim.station->TimerRampe.isActive());

  sim.bench.runUntil(recordStart + 3 * Hour);
  EXPECT_FALSE(sim.station->TimerRampe.isActive()) << "the ramp has ended";
  const Memory hour3 = Memory::now();

  sim.bench.runUntil(recordStart + 24 * Hour);
  const Memory hour24 = Memory::now();
  sim.station->mnuClose->trigger();
  out.close();

  EXPECT_EQ(console.size(), 7) << console.join('\n').toStdString();
  EXPECT_FALSE(console.join('\n').contains(QStringLiteral("error")))
      << console.join('\n').toStdString();
  EXPECT_EQ(ticks, 172800);
  EXPECT_EQ(expected.unreadable, 0);
  EXPECT_GT(expected.pumpAnswers, 24 * 3600 * 2 * 2 - 200);
  EXPECT_TRUE(sim.messages.isEmpty())
      << sim.messages.join(QLatin1Char('\n')).toStdString();

  const QStringList have = dataLines(dir.filePath(QStringLiteral("Tag.csv")));
  EXPECT_EQ(have.size(), 172800);
  QStringList wantAll;
  {
    QFile f(expectedPath);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    while (!f.atEnd())
      wantAll << QString::fromLatin1(f.readLine()).chopped(1);
  }
  ASSERT_EQ(wantAll.size(), 172800);
  int wrong = 0;
  for (qsizetype i = 0; i < std::min(have.size(), wantAll.size()); ++i) {
    if (have[i] == wantAll[i])
      continue;
    if (++wrong <= 5)
      ADD_FAILURE() << "data line " << i + 1 << ": have "
                    << have[i].toStdString() << ", want "
                    << wantAll[i].toStdString();
  }
  EXPECT_EQ(wrong, 0);
  // A line each 500 ms from the first tick on, each moment of the day once:
  // nothing twice and nothing missing, around the faults and the midnight
  // as elsewhere.
  const QTime first = QTime(8, 0, 2, 500);
  for (qsizetype i = 0; i < have.size(); ++i) {
    const QString at = first.addMSecs(static_cast<int>(i * 500))
                           .toString(QStringLiteral("HH:mm:ss"));
    if (!have[i].startsWith(at + QLatin1Char(';'))) {
      ADD_FAILURE() << "data line " << i + 1 << " should be of "
                    << at.toStdString() << ": " << have[i].toStdString();
      break;
    }
  }

  // The heap stays flat over the day: what the allocator has in use at the
  // third hour (the ramp over, every buffer at its size) and at the end.
  const long long grown =
      static_cast<long long>(hour24.heap) - static_cast<long long>(hour3.heap);
  std::printf("heap in use: %zu bytes at hour 3, %zu at hour 24 (%+lld); "
              "resident %ld KiB, %ld KiB\n",
              hour3.heap, hour24.heap, grown, hour3.residentKiB,
              hour24.residentKiB);
  EXPECT_LT(grown, 256 * 1024);
}

} // namespace

namespace {

// The log of `minutes` of recording with the models' `seed`.
QByteArray recordFor(const QString &folder, std::uint64_t seed, int minutes) {
  SimStation sim(seed, QDateTime(QDate(2026, 6, 10), QTime(23, 55)));
  EXPECT_EQ(sim.bench.loadScript("60 split all random\n90 pull 7\n+2 plug 7\n"
                                 "120 garbage 4 2\n"),
            "");
  sim.bench.runUntil(1500);
  sim.startRecord(folder, QStringLiteral("Lauf"));
  sim.station->Command2->click(); // the ramp moves the pump and the mass
  sim.bench.runFor(minutes * Minute);
  sim.station->mnuClose->trigger();
  QFile f(QDir(folder).filePath(QStringLiteral("Lauf.csv")));
  EXPECT_TRUE(f.open(QIODevice::ReadOnly));
  return f.readAll();
}

TEST_F(PlantDay, SameSeedSameLogByteForByte) {
  ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("a")));
  ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("b")));
  ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("c")));
  const QByteArray first = recordFor(dir.filePath(QStringLiteral("a")), 7, 10);
  const QByteArray again = recordFor(dir.filePath(QStringLiteral("b")), 7, 10);
  const QByteArray other = recordFor(dir.filePath(QStringLiteral("c")), 8, 10);
  EXPECT_EQ(first.count('\n'), 8 + 10 * 60 * 2);
  EXPECT_TRUE(first == again) << "two runs with seed 7 differ";
  EXPECT_FALSE(first == other) << "seeds 7 and 8 gave the same log";
}

} // namespace
