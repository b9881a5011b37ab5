// The reader against logs the station writes (its writer's test files and
// logs made through its writer under both locales), against what is no
// log, and fed in pieces as a growing file arrives.
#include "stationlog.h"

#include "common/cp1252.h"
#include "logview/logreader.h"

#include <QFile>
#include <cmath>
#include <gtest/gtest.h>
#include <random>

using logview::LogReader;
using logview::readLog;
using testlog::view;

namespace {

QByteArray readFile(const QString &path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

const QLocale German(QLocale::German, QLocale::Germany);

} // namespace

// The station writer's own expected files: empty mass, midnight, the
// exponent form, both separators, the head with non-ASCII text.
TEST(LogReader, ReadsTheStationWritersFilesInBothForms) {
  for (const char *name : {"messlog_c.csv", "messlog_de.csv"}) {
    SCOPED_TRACE(name);
    // The viewer's own settings play no part.
    QLocale::setDefault(name[8] == 'c' ? German : QLocale::c());
    const QByteArray bytes =
        readFile(QStringLiteral(MESSLOG_TEST_DATA "/") + QLatin1String(name));
    ASSERT_FALSE(bytes.isEmpty());
    const logview::ReadResult r = readLog(view(bytes));
    QLocale::setDefault(QLocale::c());
    ASSERT_TRUE(r.error.isEmpty()) << r.error.toStdString();
    EXPECT_FALSE(r.cutLastLine);
    EXPECT_EQ(r.data.decimalSeparator, name[8] == 'c' ? '.' : ',');
    const logview::RecordHead &h = r.data.head;
    EXPECT_EQ(h.IL, QStringLiteral("EMIM-Cl"));
    EXPECT_EQ(h.ILMasse, QStringLiteral("12,5"));
    EXPECT_EQ(h.Kat, QStringLiteral("AlCl3"));
    EXPECT_EQ(h.KatMasse, QStringLiteral("3.10"));
    EXPECT_EQ(h.Edukt1, QStringLiteral("Isobutan gekühlt"));
    EXPECT_EQ(h.EduktMasse2, QString());
    EXPECT_EQ(h.ILmol_br, QStringLiteral("1:2,5"));
    EXPECT_EQ(h.KatVolumen, QStringLiteral("15 µl"));
    ASSERT_EQ(r.data.size(), 4u);
    // 23:59:58, 23:59:59, then midnight: the curve goes on into the next
    // day.
    EXPECT_EQ(r.data.time, (std::vector<double>{86398, 86399, 86400, 86400}));
    EXPECT_TRUE(r.data.timesAscending);
    const auto &m = r.data.values[logview::Masse];
    EXPECT_TRUE(std::isnan(m[0]));
    EXPECT_EQ(m[1], -12.345);
    EXPECT_EQ(m[2], 1000.5);
    EXPECT_EQ(m[3], 1e-05);
    EXPECT_EQ(r.data.values[logview::MscWert0][0], 12.5);
    EXPECT_EQ(r.data.values[logview::PSystem][2], 0.128);
    EXPECT_EQ(r.data.values[logview::CoriFlow][3], -49.155);
    EXPECT_EQ(r.data.values[logview::DrehzahlIst][3], -1500);
  }
}

// Whatever the station's writer makes of a value, the reader gets the
// value back (to the 15 digits the writer keeps), under both locales.
TEST(LogReader, GetsBackWhatTheStationWrote) {
  std::mt19937_64 random(16);
  std::uniform_real_distribution<double> mantissa(-1, 1);
  std::uniform_int_distribution<int> exponent(-7, 16);
  const auto value = [&] {
    return mantissa(random) * std::pow(10.0, exponent(random));
  };
  for (const QLocale &locale : {QLocale::c(), German}) {
    SCOPED_TRACE(locale.name().toStdString());
    std::vector<testlog::Line> lines;
    for (int i = 0; i < 400; ++i) {
      testlog::Line l;
      l.time = QTime(23, 50, 0).addSecs(5 * i); // over midnight
      if (i % 7)
        l.masse = value();
      l.msc = value(), l.p = value(), l.flow = i % 5 ? value() : 0;
      l.speed = static_cast<std::int16_t>(random());
      lines.push_back(l);
    }
    const logview::ReadResult r =
        readLog(view(testlog::logBytes(lines, locale)));
    ASSERT_TRUE(r.error.isEmpty()) << r.error.toStdString();
    ASSERT_EQ(r.data.size(), lines.size());
    const auto near = [](double got, double want) {
      return std::abs(got - want) <= 1e-14 * std::abs(want);
    };
    for (std::size_t i = 0; i < lines.size(); ++i) {
      const testlog::Line &l = lines[i];
      EXPECT_EQ(r.data.time[i], 23 * 3600 + 50 * 60 + 5.0 * i) << i;
      if (l.masse)
        EXPECT_PRED2(near, r.data.values[logview::Masse][i], *l.masse) << i;
      else
        EXPECT_TRUE(std::isnan(r.data.values[logview::Masse][i])) << i;
      EXPECT_PRED2(near, r.data.values[logview::MscWert0][i], l.msc) << i;
      EXPECT_PRED2(near, r.data.values[logview::PSystem][i], l.p) << i;
      EXPECT_PRED2(near, r.data.values[logview::CoriFlow][i], l.flow) << i;
      EXPECT_EQ(r.data.values[logview::DrehzahlIst][i], l.speed) << i;
    }
  }
}

// A crash cuts the last line: it is left out and said; the lines before
// it all stand.
TEST(LogReader, LeavesOutALastLineCutByACrash) {
  const QByteArray whole = testlog::logBytes(testlog::run(6), German);
  for (qsizetype cut : {qsizetype(1), qsizetype(9), qsizetype(20)}) {
    const logview::ReadResult r = readLog(view(whole.chopped(cut)));
    EXPECT_TRUE(r.error.isEmpty()) << r.error.toStdString();
    EXPECT_EQ(r.data.size(), 5u) << "cut " << cut;
    EXPECT_TRUE(r.cutLastLine);
  }
  const logview::ReadResult complete = readLog(view(whole));
  EXPECT_EQ(complete.data.size(), 6u);
  EXPECT_FALSE(complete.cutLastLine);
}

// A growing log arrives in pieces of any size: split anywhere, it reads
// as in one go.
TEST(LogReader, ReadsTheSameWhereverTheBytesAreSplit) {
  const QByteArray bytes = testlog::logBytes(testlog::run(5), QLocale::c());
  const logview::ReadResult once = readLog(view(bytes));
  for (qsizetype at = 0; at <= bytes.size(); ++at) {
    LogReader r;
    ASSERT_TRUE(r.feed(view(bytes.left(at))));
    ASSERT_TRUE(r.feed(view(bytes.mid(at)))) << r.error().toStdString();
    EXPECT_EQ(r.data().time, once.data.time) << "split at " << at;
    EXPECT_EQ(r.data().values[logview::PSystem],
              once.data.values[logview::PSystem])
        << "split at " << at;
    EXPECT_EQ(r.data().head.KatVolumen, once.data.head.KatVolumen);
  }
  // Byte by byte, as a slow writer could deliver them.
  LogReader slow;
  for (char c : bytes)
    slow.feed(std::string_view(&c, 1));
  EXPECT_EQ(slow.data().time, once.data.time);
  EXPECT_EQ(slow.pendingBytes(), 0u);
}

// A log saved again by an editor as UTF-8 with a byte order mark: the
// mark is skipped wherever the bytes are split, and the text is read as
// the UTF-8 the mark announces. Without the mark it stays the code page.
TEST(LogReader, SkipsAByteOrderMarkAndReadsTheTextAsUtf8) {
  const QByteArray station = testlog::logBytes(testlog::run(3), German);
  const logview::ReadResult plain = readLog(view(station));
  ASSERT_TRUE(plain.error.isEmpty());
  const QByteArray utf8 = "\xEF\xBB\xBF" + lab::fromCp1252(station).toUtf8();
  for (qsizetype at = 0; at <= 12; ++at) {
    LogReader r;
    ASSERT_TRUE(r.feed(view(utf8.left(at)))) << at;
    ASSERT_TRUE(r.feed(view(utf8.mid(at)))) << r.error().toStdString();
    EXPECT_EQ(r.data().time, plain.data.time) << "split at " << at;
    EXPECT_EQ(r.data().head.IL, plain.data.head.IL) << "split at " << at;
    EXPECT_EQ(r.data().head.Edukt1, QStringLiteral("Isobutan gekühlt"));
    EXPECT_EQ(r.data().head.KatVolumen, QStringLiteral("15 µl"));
    EXPECT_EQ(r.pendingBytes(), 0u);
  }
  struct Case {
    QByteArray bytes;
    const char *error; // part of it
  };
  const Case cases[] = {
      {"\xEF\xBB\xBF", "Die Datei ist leer"},
      {"\xEF\xBB", "Zeile 1 fehlt"},
      // Not the mark: the first line does not fit, as before.
      {"\xEF\xBB" + station, "Zeile 1 passt nicht"},
      // Only before the first line.
      {station.left(station.indexOf('\n') + 1) + "\xEF\xBB\xBF" +
           station.mid(station.indexOf('\n') + 1),
       "Zeile 2 passt nicht"},
  };
  for (const Case &c : cases) {
    const logview::ReadResult r = readLog(view(c.bytes));
    EXPECT_TRUE(r.error.contains(QString::fromUtf8(c.error)))
        << c.error << ": " << r.error.toStdString();
  }
}

TEST(LogReader, TellsWhichLineDoesNotFit) {
  const QByteArray head = testlog::headBytes();
  const QByteArray good = "09:00:00;1500,5;0,01;1,5;3,333;800\r\n";
  struct Case {
    const char *what;
    QByteArray bytes;
    int line;
    const char *says;
  };
  QByteArray brokenHead = head;
  brokenHead.replace("Edukt2:", "Edukt3:");
  QByteArray otherVolume = head;
  otherVolume.replace("Volumen_[EMIM-Cl]", "Volumen_[EMIM]");
  const Case cases[] = {
      {"a spreadsheet", "Zeit;Masse\r\n1;2\r\n", 1, "IL:"},
      {"a wrong head line", brokenHead, 4, "Edukt2:"},
      {"line 6 not of the record", otherVolume, 6, "Volumen_[EMIM-Cl][AlCl3]"},
      {"five fields", head + good + "09:00:01;1;2;3;4\r\n", 10, "5 Felder"},
      {"seven fields", head + "09:00:00;1;2;3;4;5;6\r\n", 9, "7 Felder"},
      {"no time", head + "9:00:00;1;2;3;4;5\r\n", 9, "Zeit"},
      {"hour 24", head + "24:00:00;1;2;3;4;5\r\n", 9, "Zeit"},
      {"a word", head + good + good + "09:00:02;1;2;abc;4;5\r\n", 11,
       "Feld 4 (P_System) \"abc\""},
      {"an empty pressure", head + "09:00:00;1;;3;4;5\r\n", 9, "Feld 3"},
      {"both separators", head + good + "09:00:01;1.5;0;0;0;800\r\n", 10,
       "als Zeile 9"},
      {"digit grouping", head + "09:00:00;1.500,5;0;0;0;800\r\n", 9, "Feld 2"},
      {"an empty line", head + good + "\r\n", 10, "1 Felder"},
      {"a head only half there", head.left(head.indexOf("Edukt2:")), 0,
       nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const logview::ReadResult r = readLog(view(c.bytes));
    if (!c.says) {
      EXPECT_NE(r.error.indexOf(QStringLiteral("acht Kopfzeilen")), -1)
          << r.error.toStdString();
      continue;
    }
    EXPECT_EQ(r.errorLine, c.line) << r.error.toStdString();
    EXPECT_TRUE(
        r.error.startsWith(QStringLiteral("Zeile %1 passt nicht").arg(c.line)))
        << r.error.toStdString();
    EXPECT_NE(r.error.indexOf(QString::fromUtf8(c.says)), -1)
        << r.error.toStdString();
    // What came before the line stays readable.
    EXPECT_EQ(r.data.size(), static_cast<std::size_t>(std::max(0, c.line - 9)));
  }
  EXPECT_NE(readLog("").error.indexOf(QStringLiteral("leer")), -1);
}

// Names typed with "[g];" in them still split where lines 5 and 6 say.
TEST(LogReader, FindsNamesThatHoldTheDividerThemselves) {
  lab::RecordHead h = testlog::sampleHead();
  h.IL = QStringLiteral("A[g];B");
  h.Kat = QStringLiteral("K[g];");
  h.ILMasse = QStringLiteral("1[g];2");
  const logview::ReadResult r =
      readLog(view(testlog::logBytes(testlog::run(1), QLocale::c(), h)));
  ASSERT_TRUE(r.error.isEmpty()) << r.error.toStdString();
  EXPECT_EQ(r.data.head.IL, h.IL);
  EXPECT_EQ(r.data.head.ILMasse, h.ILMasse);
  EXPECT_EQ(r.data.head.Kat, h.Kat);
  EXPECT_EQ(r.data.head.KatMasse, h.KatMasse);
}

// A clock set back (the end of summer time) is no new day.
TEST(LogReader, AClockSetBackIsNoNewDay) {
  std::vector<testlog::Line> lines = testlog::run(3, QTime(2, 59, 59));
  lines.push_back(lines.back());
  lines.back().time = QTime(2, 0, 0);
  const logview::ReadResult r = readLog(view(testlog::logBytes(lines, German)));
  ASSERT_TRUE(r.error.isEmpty());
  EXPECT_EQ(r.data.time.back(), 2 * 3600);
  EXPECT_FALSE(r.data.timesAscending);
}

// Damaged logs never crash the reader, and it reads them the same split
// or whole (the libFuzzer target goes further; this runs in every build).
TEST(LogReader, SurvivesDamagedLogs) {
  const QByteArray original = testlog::logBytes(testlog::run(40), German);
  std::mt19937 random(7);
  for (int round = 0; round < 3000; ++round) {
    QByteArray b = original;
    const int edits = 1 + static_cast<int>(random() % 6);
    for (int e = 0; e < edits; ++e) {
      const qsizetype at = static_cast<qsizetype>(random() % b.size());
      switch (random() % 4) {
      case 0:
        b[at] = static_cast<char>(random());
        break;
      case 1:
        b.remove(at, 1 + static_cast<qsizetype>(random() % 30));
        break;
      case 2:
        b.insert(at, static_cast<char>("0;,.\r\nE-"[random() % 8]));
        break;
      default:
        b.truncate(at);
      }
      if (b.isEmpty())
        break;
    }
    const logview::ReadResult whole = readLog(view(b));
    LogReader once, split;
    once.feed(view(b));
    const qsizetype at =
        b.isEmpty() ? 0 : static_cast<qsizetype>(random() % b.size());
    split.feed(view(b.left(at)));
    split.feed(view(b.mid(at)));
    ASSERT_EQ(split.data().size(), whole.data.size()) << round;
    ASSERT_EQ(split.errorLine(), once.errorLine()) << round;
    ASSERT_EQ(split.data().time, once.data().time) << round;
  }
}

TEST(LogReader, SampleIdIsTheFileName) {
  EXPECT_EQ(logview::sampleIdOf(QStringLiteral("/a/b/Lauf_07.csv")),
            QStringLiteral("Lauf_07"));
  EXPECT_EQ(logview::sampleIdOf(QStringLiteral("x.y.CSV")),
            QStringLiteral("x.y"));
  EXPECT_EQ(logview::sampleIdOf(QStringLiteral(".csv")), QString());
}
