// The measurement record window and the log it writes, in a temporary
// current directory: the file byte for byte, the record's states, and what
// the operator is told when the file cannot be created or written.
#include "cp1252texts.h"
#include "linecompare.h"
#include "logcapture.h"
#include "recordlines.h"
#include "scriptedsync.h"
#include "stationfixture.h"

#include "common/cp1252.h"
#include "common/textforms.h"
#include "kalvostation/Protokoll.h"
#include "logview/logreader.h"
#include "skiprule.h"

#include <QAction>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTimeZone>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <memory>
#include <mutex>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

QByteArray readAll(const QString &path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly))
    return QByteArray("<missing>");
  return f.readAll();
}

} // namespace

class MessLogTest : public StationTest {
protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    previousDir = QDir::currentPath();
    // The log goes into a folder of its own inside the temporary one, so
    // a file written outside it would show up.
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("run")));
    runDir = dir.filePath(QStringLiteral("run"));
    ASSERT_TRUE(QDir::setCurrent(runDir));
    StationTest::SetUp();
    feedReadings();
  }
  // Readings of the board, the flow meter and the pump, each column its
  // own value, as the ticks log them (recordlines::Readings below).
  void feedReadings() {
    msc().feed("0.0125;1.0;0;0;0;0\r\n");
    cori().feed(":06800201227D00\r\n");
    station->TimerHNP_Timer();
    hnp().feed("1500\r\n230\r\n");
  }
  void TearDown() override {
    StationTest::TearDown();
    QDir::setCurrent(previousDir);
  }

  Protokoll &record() {
    EXPECT_TRUE(station->Protokoll_);
    return *station->Protokoll_;
  }
  // Opens a record and confirms it with the given sample id.
  void openAndConfirm(const QString &sampleId) {
    station->mnuOpen->trigger();
    record().TextSampleId->setText(sampleId);
    record().Command1->click();
  }
  QStringList runFiles() const {
    return QDir(runDir).entryList(QDir::AllEntries | QDir::Hidden |
                                  QDir::NoDotAndDotDot);
  }
  QStringList outerFiles() const {
    return QDir(dir.path())
        .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
  }
  bool pending() const {
    return !station->mnuOpen->isEnabled() && station->mnuClose->isEnabled() &&
           !station->TimerSaveMess.isActive();
  }
  bool idle() const {
    return station->mnuOpen->isEnabled() && !station->mnuClose->isEnabled() &&
           !station->TimerSaveMess.isActive();
  }

  // A new station window in the same folder, for the next case of a table.
  void freshStation() {
    station.reset();
    messages.clear();
    station = std::make_unique<Kalvora>(ports, clock);
    station->showMessage = [this](const QString &, const QString &text) {
      messages << text;
    };
    feedReadings();
  }

  QTemporaryDir dir;
  QString runDir;
  QString previousDir;
};

// ---- the file, byte for byte ----

struct LocaleCase {
  const char *name;
  QLocale locale;
  const char *expected;
};

void PrintTo(const LocaleCase &c, std::ostream *os) { *os << c.name; }

class MessLogFile : public MessLogTest,
                    public ::testing::WithParamInterface<LocaleCase> {};

TEST_P(MessLogFile, MatchesTheExpectedFile) {
  QLocale::setDefault(GetParam().locale);
  clock.set(QDateTime(QDate(2026, 3, 14), QTime(23, 59, 58, 700)));
  msc().feed("0.0125;1.0;0;0;0;0\r\n");
  cori().feed(":06800201227D00\r\n");
  station->TimerHNP_Timer();
  hnp().feed("1500\r\n230\r\n");

  station->mnuOpen->trigger();
  Protokoll &r = record();
  r.TextAnalyst->setText(QStringLiteral("Müller"));
  r.TextSampleId->setText(QStringLiteral("Lauf_07"));
  r.TextSample->setText(QStringLiteral("Probe 7"));
  r.TextAmount->setText(QStringLiteral("5 g"));
  r.TextIL->setText(QStringLiteral("EMIM-Cl"));
  r.TextILMasse->setText(QStringLiteral("12,5"));
  r.TextKat->setText(QStringLiteral("AlCl3"));
  r.TextKatMasse->setText(QStringLiteral("3.10"));
  r.TextEdukt1->setText(QStringLiteral("Isobutan gekühlt"));
  r.TextEduktMasse1->setText(QStringLiteral("40"));
  r.TextEdukt2->setText(QStringLiteral("2-Buten"));
  r.TextILmol_br->setText(QStringLiteral("1:2,5"));
  r.TextKatVolumen->setText(QStringLiteral("15 µl"));
  r.Command1->click();
  ASSERT_TRUE(station->TimerSaveMess.isActive());

  station->TimerSaveMess_Timer(); // no balance reading yet
  waage().feed("S    -12.345 g\r\n");
  clock.advanceMs(500);
  station->TimerSaveMess_Timer();
  cori().feed(":0680020122A3D6\r\n");
  msc().feed("0.00001;0.5;0;0;0;0\r\n");
  waage().feed("      1000.5 g\r\n");
  station->TimerHNP_Timer();
  hnp().feed("-1500\r\n0\r\n");
  clock.advanceMs(1000); // past midnight
  station->TimerSaveMess_Timer();
  waage().feed("     0.00001 g\r\n");
  clock.advanceMs(500);
  station->TimerSaveMess_Timer();
  station->mnuClose->trigger();

  const QByteArray expected = readAll(QStringLiteral(MESSLOG_TEST_DATA "/") +
                                      QString::fromLatin1(GetParam().expected));
  ASSERT_NE(expected, QByteArray("<missing>"));
  const QByteArray written = readAll(QStringLiteral("Lauf_07.csv"));
  EXPECT_PRED_FORMAT2(testsupport::sameLines, written, expected);
  EXPECT_EQ(runFiles(),
            (QStringList{QStringLiteral("Lauf_07.csv"),
                         QStringLiteral("Lauf_07.csv-metadata.json"),
                         QStringLiteral("Lauf_07.events.csv")}));

  // Its description: the record's start with the offset of the day, and
  // the rest as the locale's golden file has it.
  QJsonParseError parseError;
  QJsonObject meta =
      QJsonDocument::fromJson(
          readAll(QStringLiteral("Lauf_07.csv-metadata.json")), &parseError)
          .object();
  ASSERT_EQ(parseError.error, QJsonParseError::NoError)
      << parseError.errorString().toStdString();
  const QDateTime created = QDateTime::fromString(
      meta.take(QStringLiteral("dc:created")).toString(), Qt::ISODate);
  EXPECT_EQ(
      created.toMSecsSinceEpoch(),
      QDateTime(QDate(2026, 3, 14), QTime(23, 59, 58)).toMSecsSinceEpoch());
  const QByteArray expectedMeta =
      readAll(QStringLiteral(MESSLOG_TEST_DATA "/") +
              QString::fromLatin1(GetParam().expected) +
              QStringLiteral("-metadata.json"));
  ASSERT_NE(expectedMeta, QByteArray("<missing>"));
  EXPECT_PRED_FORMAT2(testsupport::sameLines,
                      QJsonDocument(meta).toJson(QJsonDocument::Indented),
                      expectedMeta);
}

INSTANTIATE_TEST_SUITE_P(
    Locales, MessLogFile,
    ::testing::Values(LocaleCase{"C", QLocale::c(), "messlog_c.csv"},
                      LocaleCase{"German",
                                 QLocale(QLocale::German, QLocale::Germany),
                                 "messlog_de.csv"}),
    [](const auto &info) { return std::string(info.param.name); });

// The head as typed, in the code page's own bytes: texts with every byte
// that Windows-1252 and Latin-1 read differently are written as the
// spreadsheet tools read them, and the viewer reads them back as typed.
TEST_F(MessLogTest, HeadTextsOfTheCodePageAreWrittenAndReadBack) {
  const auto &t = testsupport::cp1252Texts();
  station->mnuOpen->trigger();
  Protokoll &r = record();
  r.TextSampleId->setText(QStringLiteral("Kopf"));
  r.TextIL->setText(t[0].text);
  r.TextILMasse->setText(t[1].text);
  r.TextKat->setText(t[2].text);
  r.TextKatMasse->setText(t[3].text);
  r.TextEdukt1->setText(t[4].text);
  r.TextEduktMasse1->setText(t[5].text);
  r.TextEdukt2->setText(t[6].text);
  r.TextEduktMasse2->setText(t[7].text);
  r.TextILmol_br->setText(t[5].text);
  r.TextKatVolumen->setText(t[1].text);
  r.Command1->click();
  station->mnuClose->trigger();

  const QByteArray both = '[' + t[0].bytes + "][" + t[2].bytes + ']';
  QByteArray head;
  for (const QByteArray &line :
       {"IL:" + t[0].bytes + "[g];" + t[1].bytes,
        "Katalysator:" + t[2].bytes + "[g];" + t[3].bytes,
        "Edukt1:" + t[4].bytes + "[g];" + t[5].bytes,
        "Edukt2:" + t[6].bytes + "[g];" + t[7].bytes, both + ';' + t[5].bytes,
        "Volumen_" + both + "[ml];" + t[1].bytes, QByteArray(48, '-'),
        recordlines::ColumnLine.toLatin1()})
    head += line + "\r\n";
  const QByteArray written = readAll(QStringLiteral("Kopf.csv"));
  EXPECT_PRED_FORMAT2(testsupport::sameLines, written, head);

  const logview::ReadResult read = logview::readLog(std::string_view(
      head.constData(), static_cast<std::size_t>(head.size())));
  EXPECT_EQ(read.error, QString());
  const lab::RecordHead &h = read.data.head;
  const QStringList fields = {
      h.IL,          h.ILMasse, h.Kat,         h.KatMasse, h.Edukt1,
      h.EduktMasse1, h.Edukt2,  h.EduktMasse2, h.ILmol_br, h.KatVolumen};
  const QStringList typed = {t[0].text, t[1].text, t[2].text, t[3].text,
                             t[4].text, t[5].text, t[6].text, t[7].text,
                             t[5].text, t[1].text};
  EXPECT_EQ(fields, typed);
}

TEST(MessLogLines, ColumnHeaderNamesEachDataField) {
  const QString data =
      messlog::dataLine(QTime(1, 2, 3), 1.5, 2, 3, 4, 5, QLocale::c());
  EXPECT_EQ(data, QStringLiteral("01:02:03;1.5;2;3;4;5"));
  EXPECT_EQ(messlog::ColumnHeader.count(QLatin1Char(';')),
            data.count(QLatin1Char(';')));
  // The example of the layout: an ionic liquid AB with the mass 2.
  messlog::RecordHead head;
  head.IL = QStringLiteral("AB");
  head.ILMasse = QStringLiteral("2");
  EXPECT_EQ(messlog::headerLines(head).first(), QStringLiteral("IL:AB[g];2"));
  EXPECT_EQ(messlog::headerLines(head).size(), 8);
}

// ---- the record window and its states ----

// The description follows the locale the lines are written in: its
// decimal separator, and a time column CSVW can read only with ":"; it
// skips exactly the lines before the column header; the log's name is a
// URL relative to it.
TEST(MessLogLines, DescriptionNamesTheFormOfTheLocalesLines) {
  const struct {
    QLocale locale;
    const char *decimalChar; // nullptr: none, the default "."
    bool timeOfDay;          // else a text column
  } cases[] = {
      {QLocale::c(), nullptr, true},
      {QLocale(QLocale::German, QLocale::Germany), ",", true},
      {QLocale(QLocale::French, QLocale::France), ",", true},
      {QLocale(QLocale::English, QLocale::UnitedStates), nullptr, true},
      {QLocale(QLocale::Finnish, QLocale::Finland), ",", false},
  };
  const QDateTime created(QDate(2026, 3, 14), QTime(9, 30, 0), QTimeZone(3600));
  for (const auto &c : cases) {
    SCOPED_TRACE(c.locale.name().toStdString());
    ASSERT_EQ(lab::timeSeparator(c.locale) == QLatin1Char(':'), c.timeOfDay);
    const QJsonObject meta =
        QJsonDocument::fromJson(
            messlog::csvwMetadata(QStringLiteral("Probe 7#ä"), created,
                                  c.locale))
            .object();
    EXPECT_EQ(meta[QStringLiteral("url")].toString(),
              QStringLiteral("Probe%207%23%C3%A4.csv"));
    EXPECT_EQ(meta[QStringLiteral("dc:created")].toString(),
              QStringLiteral("2026-03-14T09:30:00+01:00"));
    const QJsonObject dialect = meta[QStringLiteral("dialect")].toObject();
    EXPECT_EQ(dialect[QStringLiteral("skipRows")].toInt(),
              messlog::headerLines({}).indexOf(messlog::ColumnHeader));
    EXPECT_EQ(dialect[QStringLiteral("encoding")].toString(),
              QStringLiteral("windows-1252"));
    const QJsonArray columns = meta[QStringLiteral("tableSchema")]
                                   .toObject()[QStringLiteral("columns")]
                                   .toArray();
    ASSERT_EQ(columns.size(), 6);
    QStringList titles;
    for (const QJsonValue &col : columns)
      titles << col.toObject()[QStringLiteral("titles")].toString();
    EXPECT_EQ(titles.join(QLatin1Char(';')), messlog::ColumnHeader);
    const QJsonValue time = columns[0].toObject()[QStringLiteral("datatype")];
    EXPECT_EQ(time.isObject() ? time[QStringLiteral("base")].toString()
                              : time.toString(),
              c.timeOfDay ? QStringLiteral("time") : QStringLiteral("string"));
    for (int i = 1; i <= 4; ++i) {
      const QJsonObject number =
          columns[i].toObject().value(QStringLiteral("datatype")).toObject();
      EXPECT_EQ(number.value(QStringLiteral("base")).toString(),
                QStringLiteral("double"));
      const QJsonObject format =
          number.value(QStringLiteral("format")).toObject();
      if (c.decimalChar)
        EXPECT_EQ(format.value(QStringLiteral("decimalChar")).toString(),
                  QString::fromLatin1(c.decimalChar))
            << i;
      else
        EXPECT_FALSE(number.contains(QStringLiteral("format"))) << i;
    }
  }
}

TEST_F(MessLogTest, RecordWindowIsModelessWithItsPreset) {
  EXPECT_TRUE(idle());
  station->mnuOpen->trigger();
  Protokoll &r = record();
  EXPECT_EQ(r.windowTitle(), QStringLiteral("Messprotokoll"));
  EXPECT_TRUE(r.isWindow());
  EXPECT_TRUE(r.isVisible());
  EXPECT_EQ(r.windowModality(), Qt::NonModal);
  EXPECT_EQ(r.TextAnalyst->text(), QStringLiteral("Velnaur"));
  EXPECT_EQ(r.Command1->text(), QStringLiteral("OK"));
  for (const char *name :
       {"TextAnalyst", "TextSampleId", "TextSample", "TextAmount", "TextIL",
        "TextILMasse", "TextKat", "TextKatMasse", "TextEdukt1",
        "TextEduktMasse1", "TextEdukt2", "TextEduktMasse2", "TextILmol_br",
        "TextKatVolumen"})
    EXPECT_NE(r.findChild<QLineEdit *>(QString::fromLatin1(name)), nullptr)
        << name;
  EXPECT_EQ(r.LabelZeit->text(), QStringLiteral("09:30:00"));
  EXPECT_TRUE(pending());
  EXPECT_TRUE(runFiles().isEmpty());

  r.TextSampleId->setText(QStringLiteral("S1"));
  r.Command1->click();
  EXPECT_FALSE(r.isVisible());
  EXPECT_TRUE(station->TimerSaveMess.isActive());
  EXPECT_FALSE(station->mnuOpen->isEnabled());
  EXPECT_TRUE(station->mnuClose->isEnabled());
  station->mnuClose->trigger();
  EXPECT_TRUE(idle());
}

TEST_F(MessLogTest, RecordWindowKeepsItsValuesUntilItsCloseBox) {
  station->mnuOpen->trigger();
  record().TextAnalyst->setText(QStringLiteral("Ruess"));
  record().TextSampleId->setText(QStringLiteral("S2"));
  record().Command1->click();
  station->mnuClose->trigger();
  station->mnuOpen->trigger();
  EXPECT_EQ(record().TextAnalyst->text(), QStringLiteral("Ruess"));
  EXPECT_EQ(record().TextSampleId->text(), QStringLiteral("S2"));

  // The close box in Record pending unloads it: no file, the menu stays.
  QFile::remove(QStringLiteral("S2.csv"));
  QFile::remove(QStringLiteral("S2.csv-metadata.json"));
  QFile::remove(QStringLiteral("S2.events.csv"));
  record().close();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_FALSE(station->Protokoll_);
  EXPECT_TRUE(runFiles().isEmpty());
  EXPECT_TRUE(pending());
  station->mnuClose->trigger();
  station->mnuOpen->trigger();
  EXPECT_EQ(record().TextAnalyst->text(), QStringLiteral("Velnaur"));
  EXPECT_TRUE(record().TextSampleId->text().isEmpty());
}

TEST_F(MessLogTest, ClosingAPendingRecordHidesItsWindow) {
  // Its "OK" would otherwise start a log the menu no longer shows.
  station->mnuOpen->trigger();
  record().TextSampleId->setText(QStringLiteral("S3"));
  station->mnuClose->trigger();
  EXPECT_FALSE(record().isVisible());
  record().Command1->click(); // reaches the station only as a stray click
  EXPECT_TRUE(idle());
  EXPECT_TRUE(runFiles().isEmpty());
  station->mnuOpen->trigger();
  EXPECT_EQ(record().TextSampleId->text(), QStringLiteral("S3"));
}

TEST_F(MessLogTest, EmptySampleIdAndARepeatedOne) {
  openAndConfirm(QString());
  station->mnuClose->trigger();
  EXPECT_EQ(runFiles(), (QStringList{QStringLiteral(".csv"),
                                     QStringLiteral(".csv-metadata.json"),
                                     QStringLiteral(".events.csv")}));

  openAndConfirm(QStringLiteral("same"));
  station->TimerSaveMess_Timer();
  station->TimerSaveMess_Timer();
  station->mnuClose->trigger();
  const QByteArray first = readAll(QStringLiteral("same.csv"));
  openAndConfirm(QStringLiteral("same"));
  station->TimerSaveMess_Timer();
  station->mnuClose->trigger();
  const QByteArray second = readAll(QStringLiteral("same.csv"));
  EXPECT_EQ(first.count("\r\n"), 10);
  EXPECT_EQ(second.count("\r\n"), 9); // replaced, not appended
}

TEST_F(MessLogTest, StatusLineShowsTheOpenLogAndItsLines) {
  const auto status = [this] {
    return station->statusLine->partText(statusline::Slot::Record);
  };
  EXPECT_TRUE(status().isEmpty());
  openAndConfirm(QStringLiteral("status"));
  const QString path =
      QDir(runDir).absoluteFilePath(QStringLiteral("status.csv"));
  EXPECT_EQ(status(), QStringLiteral("Messprotokoll %1: 8 Zeilen").arg(path));
  station->TimerSaveMess_Timer();
  station->TimerSaveMess_Timer();
  EXPECT_EQ(status(), QStringLiteral("Messprotokoll %1: 10 Zeilen").arg(path));
  EXPECT_EQ(readAll(QStringLiteral("status.csv")).count("\r\n"), 10);
  EXPECT_EQ(station->windowTitle(),
            QStringLiteral("Isobuten/2-Buten Alkylierung \u2013 status"));
  station->mnuClose->trigger();
  // Where the file went, until the next record.
  EXPECT_EQ(
      status(),
      QStringLiteral("Messprotokoll geschlossen: %1 (10 Zeilen)").arg(path));
  EXPECT_EQ(station->windowTitle(),
            QStringLiteral("Isobuten/2-Buten Alkylierung"));
  station->mnuOpen->trigger();
  EXPECT_TRUE(status().startsWith(QStringLiteral("Protokollordner: ")));
}

TEST_F(MessLogTest, NoConfirmedRecordNoFile) {
  station->mnuClose->trigger();
  station->mnuOpen->trigger();
  station->mnuClose->trigger();
  station->TimerSaveMess_Timer();
  station->mnuOpen->trigger();
  station->mnuEnd->trigger();
  EXPECT_TRUE(station->hasEnded());
  EXPECT_TRUE(runFiles().isEmpty());
  EXPECT_TRUE(outerFiles() == QStringList{QStringLiteral("run")});
}

TEST_F(MessLogTest, EndClosesTheLogWithEveryLineInIt) {
  openAndConfirm(QStringLiteral("ende"));
  station->TimerSaveMess_Timer();
  station->mnuEnd->trigger();
  EXPECT_FALSE(station->TimerSaveMess.isActive());
  EXPECT_FALSE(station->MessLog.isOpen());
  station->TimerSaveMess_Timer(); // nothing more reaches the file
  const QByteArray bytes = readAll(QStringLiteral("ende.csv"));
  EXPECT_EQ(bytes.count("\r\n"), 9);
  EXPECT_TRUE(bytes.endsWith("\r\n"));
  EXPECT_TRUE(bytes.endsWith("09:30:00;;12.5;1.737;3.333;1500\r\n"));
}

// ---- the file cannot be created ----

TEST_F(MessLogTest, SampleIdThatCannotNameAFileIsRefusedWithItsReason) {
  struct Case {
    QString sampleId;
    QString shownInMessage;
  };
  const Case cases[] = {
      {QStringLiteral("a/b"), QStringLiteral("\"/\"")},
      {QStringLiteral("../oben"), QStringLiteral("\"/\"")},
      {QStringLiteral("/tmp/x"), QStringLiteral("\"/\"")},
      {QStringLiteral("a\\b"), QStringLiteral("\"\\\"")},
      {QStringLiteral("12:30"), QStringLiteral("\":\"")},
      {QStringLiteral("wer?"), QStringLiteral("\"?\"")},
      {QStringLiteral("tab\there"), QStringLiteral("Steuerzeichen")},
      {QStringLiteral("CON"), QStringLiteral("Gerätename")},
      {QStringLiteral("nul"), QStringLiteral("Gerätename")},
      {QStringLiteral("Com1"), QStringLiteral("Gerätename")},
      {QStringLiteral("LPT9.probe"), QStringLiteral("Gerätename")},
      {QStringLiteral("aux "), QStringLiteral("Gerätename")},
      {QStringLiteral("probe "), QStringLiteral("Leerzeichen")},
      {QStringLiteral("probe."), QStringLiteral("Punkt")},
  };
  station->mnuOpen->trigger();
  for (const Case &c : cases) {
    messages.clear();
    record().TextSampleId->setText(c.sampleId);
    record().Command1->click();
    ASSERT_EQ(messages.size(), 1) << c.sampleId.toStdString();
    EXPECT_TRUE(messages[0].contains(messlog::fileName(c.sampleId)))
        << messages[0].toStdString();
    EXPECT_TRUE(messages[0].contains(c.shownInMessage))
        << messages[0].toStdString();
    EXPECT_TRUE(pending());
    EXPECT_TRUE(record().isVisible());
    EXPECT_TRUE(runFiles().isEmpty());
    EXPECT_EQ(outerFiles(), QStringList{QStringLiteral("run")});
  }
  // Corrected, the same record goes on; names that only look like a
  // device name are fine.
  record().TextSampleId->setText(QStringLiteral("COM10.CONsole"));
  record().Command1->click();
  EXPECT_TRUE(station->TimerSaveMess.isActive());
  EXPECT_EQ(runFiles(),
            (QStringList{QStringLiteral("COM10.CONsole.csv"),
                         QStringLiteral("COM10.CONsole.csv-metadata.json"),
                         QStringLiteral("COM10.CONsole.events.csv")}));
}

// A name in the folder that is not a plain file: a link that would have
// the log empty its target, a FIFO that would freeze the station. Refused
// with the record window's message at once; the record stays pending.
TEST_F(MessLogTest, LogNameThatIsNoPlainFileIsRefused) {
  {
    QFile v(QStringLiteral("victim.txt"));
    ASSERT_TRUE(v.open(QIODevice::WriteOnly));
    v.write("Auswertung 2025\n");
  }
  ASSERT_TRUE(
      QFile::link(QStringLiteral("victim.txt"), QStringLiteral("s.csv")));
  ASSERT_TRUE(QFile::link(QStringLiteral("neu.txt"), QStringLiteral("d.csv")));
  ASSERT_EQ(::mkfifo("f.csv", 0644), 0);
  struct Case {
    const char *sampleId;
    QString reason;
  };
  const Case cases[] = {
      {"s", QStringLiteral("symbolischer Link")},
      {"d", QStringLiteral("symbolischer Link")},
      {"f", QStringLiteral("keine gewöhnliche Datei")},
  };
  station->mnuOpen->trigger();
  for (const Case &c : cases) {
    messages.clear();
    QElapsedTimer t;
    t.start();
    record().TextSampleId->setText(QString::fromLatin1(c.sampleId));
    record().Command1->click();
    EXPECT_LT(t.elapsed(), 1000) << c.sampleId;
    ASSERT_EQ(messages.size(), 1) << c.sampleId;
    EXPECT_TRUE(messages[0].contains(c.reason)) << messages[0].toStdString();
    EXPECT_TRUE(pending());
  }
  EXPECT_EQ(readAll(QStringLiteral("victim.txt")),
            QByteArray("Auswertung 2025\n"));
  EXPECT_FALSE(QFile::exists(QStringLiteral("neu.txt")));
}

// What stands under the description's name is looked at as under the
// log's: a link is not followed, a FIFO or a folder not written into, a
// read-only file not replaced. Each is told, named, in the status line and
// the program log; the record itself goes on and its log is whole.
TEST_F(MessLogTest, ADescriptionThatCannotBeWrittenIsToldAndTheRecordGoesOn) {
  {
    QFile v(QStringLiteral("victim.txt"));
    ASSERT_TRUE(v.open(QIODevice::WriteOnly));
    v.write("Auswertung 2025\n");
  }
  ASSERT_TRUE(QFile::link(QStringLiteral("victim.txt"),
                          QStringLiteral("s.csv-metadata.json")));
  ASSERT_TRUE(QFile::link(QStringLiteral("neu.txt"),
                          QStringLiteral("d.csv-metadata.json")));
  ASSERT_EQ(::mkfifo("f.csv-metadata.json", 0644), 0);
  ASSERT_TRUE(QDir(runDir).mkdir(QStringLiteral("o.csv-metadata.json")));
  struct Case {
    const char *sampleId;
    QString reason;
  };
  const Case cases[] = {
      {"s", QStringLiteral("symbolischer Link")},
      {"d", QStringLiteral("symbolischer Link")},
      {"f", QStringLiteral("FIFO")},
      {"o", QStringLiteral("Ordner")},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.sampleId);
    const QString id = QString::fromLatin1(c.sampleId);
    messages.clear();
    QElapsedTimer t;
    t.start();
    openAndConfirm(id);
    EXPECT_LT(t.elapsed(), 1000);
    EXPECT_TRUE(station->TimerSaveMess.isActive());
    EXPECT_TRUE(messages.isEmpty())
        << messages.join(QLatin1Char(0x0a)).toStdString();
    const QString warning =
        station->statusLine->partText(statusline::Slot::Warning);
    EXPECT_TRUE(warning.contains(id + QStringLiteral(".csv-metadata.json")))
        << warning.toStdString();
    EXPECT_TRUE(warning.contains(QStringLiteral("nicht geschrieben")))
        << warning.toStdString();
    EXPECT_TRUE(warning.contains(c.reason)) << warning.toStdString();
    station->TimerSaveMess_Timer();
    station->mnuClose->trigger();
    EXPECT_EQ(readAll(id + QStringLiteral(".csv")).count("\r\n"), 9);
  }
  EXPECT_EQ(readAll(QStringLiteral("victim.txt")),
            QByteArray("Auswertung 2025\n"));
  EXPECT_FALSE(QFile::exists(QStringLiteral("neu.txt")));
  EXPECT_TRUE(QFileInfo(QStringLiteral("s.csv-metadata.json")).isSymLink());
}

TEST_F(MessLogTest, FileTheSystemRefusesIsToldWithTheSystemsReason) {
  ASSERT_TRUE(QDir(runDir).mkdir(QStringLiteral("busy.csv")));
  station->mnuOpen->trigger();
  record().TextSampleId->setText(QStringLiteral("busy"));
  record().Command1->click();
  ASSERT_EQ(messages.size(), 1);
  EXPECT_TRUE(messages[0].contains(QStringLiteral("busy.csv")));
  // The system's own reason, in the language of the user's settings.
  EXPECT_TRUE(
      messages[0].contains(QString::fromLocal8Bit(std::strerror(EISDIR))))
      << messages[0].toStdString();
  EXPECT_TRUE(pending());

  // A folder the user may not write to. Root writes everywhere, so there
  // the folder is a read-only file system mounted for the test.
  const QString lockedDir = dir.filePath(QStringLiteral("locked"));
  ASSERT_TRUE(QDir().mkpath(lockedDir));
  const bool root = ::geteuid() == 0;
  if (root) {
    if (::mount("tmpfs", QFile::encodeName(lockedDir).constData(), "tmpfs",
                MS_RDONLY, "size=64k") != 0)
      CANNOT_RUN_HERE("running as root and cannot mount a read-only "
                      << "file system: " << std::strerror(errno));
  } else {
    ASSERT_TRUE(QFile::setPermissions(lockedDir, QFileDevice::ReadOwner |
                                                     QFileDevice::ExeOwner));
  }
  ASSERT_TRUE(QDir::setCurrent(lockedDir));
  messages.clear();
  record().TextSampleId->setText(QStringLiteral("gesperrt"));
  record().Command1->click();
  const QStringList lockedFiles =
      QDir(lockedDir).entryList(QDir::NoDotAndDotDot | QDir::AllEntries);
  QDir::setCurrent(runDir);
  if (root)
    ::umount(QFile::encodeName(lockedDir).constData());
  else
    QFile::setPermissions(lockedDir, QFileDevice::ReadOwner |
                                         QFileDevice::WriteOwner |
                                         QFileDevice::ExeOwner);
  ASSERT_EQ(messages.size(), 1);
  EXPECT_TRUE(messages[0].contains(QStringLiteral("gesperrt.csv")));
  EXPECT_TRUE(pending());
  EXPECT_TRUE(lockedFiles.isEmpty());
  EXPECT_EQ(runFiles(), QStringList{QStringLiteral("busy.csv")});
}

// ---- the file cannot be written ----

// Lowers the file size limit of this process, so writes beyond it fail as
// on a full disk; restores it when it goes.
class FileSizeLimit {
public:
  FileSizeLimit() {
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    previousHandler_ = std::signal(SIGXFSZ, SIG_IGN);
  }
  ~FileSizeLimit() {
    lift();
    std::signal(SIGXFSZ, previousHandler_);
  }
  bool limitTo(rlim_t bytes) {
    rlimit l = saved_;
    l.rlim_cur = bytes;
    return ::setrlimit(RLIMIT_FSIZE, &l) == 0;
  }
  void lift() { ::setrlimit(RLIMIT_FSIZE, &saved_); }

private:
  rlimit saved_{};
  void (*previousHandler_)(int) = nullptr;
};

// The expected data line of a tick with the given mass, with what
// feedReadings() sent: the board's 0.0125 and 1.0 as its value (x 1000)
// and the system pressure (x 3.217430763 - 1.480525224, three decimals),
// the flow meter's 7D00 (32000 of 32000: 200/60 g/min, three decimals), the
// pump's 1500.
QString tickLine(const QTime &time, std::optional<double> mass) {
  return recordlines::dataLine(time, mass,
                               {QStringLiteral("12.5"), QStringLiteral("1.737"),
                                QStringLiteral("3.333"),
                                QStringLiteral("1500")});
}

QByteArray fileOf(const QStringList &lines) {
  return recordlines::fileOf(lines);
}

TEST_F(MessLogTest, LinesOfAFullDiskWaitAndFollowInOrder) {
  QStringList told;
  QObject::connect(station->statusBar(), &QStatusBar::messageChanged,
                   [&](const QString &m) {
                     if (!m.isEmpty())
                       told << m;
                   });
  FileSizeLimit limit;
  // Room for the first header lines only.
  ASSERT_TRUE(limit.limitTo(60));
  openAndConfirm(QStringLiteral("voll"));
  EXPECT_TRUE(station->TimerSaveMess.isActive());
  EXPECT_TRUE(messages.isEmpty()); // created fine: no message box
  QStringList expected = recordlines::headLines(record().head());
  double mass = 1;
  const auto tick = [&] {
    station->WaageMasse = mass;
    station->TimerSaveMess_Timer();
    expected << tickLine(clock.timeOfDay(), mass);
    mass += 1;
    clock.advanceMs(500);
  };
  for (int i = 0; i < 3; ++i)
    tick();
  ASSERT_FALSE(told.isEmpty());
  EXPECT_TRUE(told.back().contains(QStringLiteral("voll.csv")));
  // Lines that are not in the file yet: the head but the first, the ticks.
  const QByteArray part = readAll(QStringLiteral("voll.csv"));
  EXPECT_TRUE(part.startsWith("IL:[g];\r\n"));
  const qsizetype inFile = part.count("\r\n");
  EXPECT_TRUE(told.back().contains(
      QStringLiteral("%1 Zeilen warten").arg(expected.size() - inFile)))
      << told.back().toStdString();

  limit.lift();
  tick(); // what waited, then this tick's line
  EXPECT_TRUE(told.back().contains(QStringLiteral("wieder geschrieben")))
      << told.back().toStdString();
  EXPECT_PRED_FORMAT2(testsupport::sameLines,
                      readAll(QStringLiteral("voll.csv")), fileOf(expected));

  // Full again in the middle of a line: it is cut back, not left half,
  // and waits with the ones after it.
  const qint64 size = QFileInfo(QStringLiteral("voll.csv")).size();
  ASSERT_TRUE(limit.limitTo(static_cast<rlim_t>(size + 10)));
  tick();
  tick();
  EXPECT_EQ(QFileInfo(QStringLiteral("voll.csv")).size(), size);
  EXPECT_TRUE(told.back().contains(QStringLiteral("2 Zeilen warten")))
      << told.back().toStdString();
  limit.lift();
  tick();
  station->mnuClose->trigger();
  EXPECT_PRED_FORMAT2(testsupport::sameLines,
                      readAll(QStringLiteral("voll.csv")), fileOf(expected));
}

// A file system that is really full: a small tmpfs over the run folder
// (as root), else the file size limit of this process.
class FullDisk {
public:
  explicit FullDisk(const QString &folder) : folder_(folder) {
    mounted_ = ::geteuid() == 0 &&
               ::mount("tmpfs", QFile::encodeName(folder).constData(), "tmpfs",
                       0, "size=256k") == 0;
  }
  ~FullDisk() {
    if (mounted_)
      ::umount2(QFile::encodeName(folder_).constData(), MNT_DETACH);
  }
  QString kind() const {
    return mounted_ ? QStringLiteral("tmpfs") : QStringLiteral("file limit");
  }
  // Takes every free block (the limit: no byte more for any file).
  bool fill() {
    if (!mounted_)
      return limit_.limitTo(0);
    QFile filler(folder_ + QStringLiteral("/filler"));
    if (!filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
      return false;
    for (qsizetype chunk : {qsizetype(65536), qsizetype(4096), qsizetype(1)})
      while (filler.write(QByteArray(chunk, 'x')) == chunk) {
      }
    return true;
  }
  void free() {
    if (mounted_)
      QFile::remove(folder_ + QStringLiteral("/filler"));
    else
      limit_.lift();
  }

private:
  QString folder_;
  bool mounted_ = false;
  FileSizeLimit limit_;
};

TEST_F(MessLogTest, AFullFileSystemLosesNoTick) {
  FullDisk disk(runDir);
  ASSERT_TRUE(QDir::setCurrent(runDir)); // into the mount, if there is one
  ASSERT_TRUE(disk.fill()) << disk.kind().toStdString();
  QStringList told;
  QObject::connect(station->statusBar(), &QStatusBar::messageChanged,
                   [&](const QString &m) {
                     if (!m.isEmpty())
                       told << m;
                   });
  openAndConfirm(QStringLiteral("disk"));
  EXPECT_TRUE(messages.isEmpty()) << messages.join(' ').toStdString();
  QStringList expected = recordlines::headLines(record().head());
  for (int i = 1; i <= 14; ++i) {
    station->WaageMasse = i * 0.5;
    station->TimerSaveMess_Timer();
    expected << tickLine(clock.timeOfDay(), i * 0.5);
    clock.advanceMs(500);
  }
  EXPECT_EQ(readAll(QStringLiteral("disk.csv")), QByteArray())
      << disk.kind().toStdString();
  ASSERT_FALSE(told.isEmpty());
  EXPECT_TRUE(told.back().contains(QStringLiteral("22 Zeilen warten")))
      << told.back().toStdString();
  disk.free();
  for (int i = 15; i <= 16; ++i) {
    station->WaageMasse = i * 0.5;
    station->TimerSaveMess_Timer();
    expected << tickLine(clock.timeOfDay(), i * 0.5);
    clock.advanceMs(500);
  }
  station->mnuClose->trigger();
  EXPECT_PRED_FORMAT2(testsupport::sameLines,
                      readAll(QStringLiteral("disk.csv")), fileOf(expected))
      << disk.kind().toStdString();
  ASSERT_TRUE(QDir::setCurrent(previousDir));
}

// ---- the end of a record with lines waiting ----

// The warnings of the program log's record category while it lives.
struct RecordLog : testsupport::LogCapture {
  RecordLog() : LogCapture(QStringLiteral("labsuite.record")) {}
};

// Lines that waited for a full disk: the head and `ticks` data lines,
// told apart by their mass (the clock stands still).
QStringList fillWithWaitingLines(Kalvora &station, const Protokoll &record,
                                 const QTime &at, int ticks) {
  QStringList expected = recordlines::headLines(record.head());
  for (int i = 0; i < ticks; ++i) {
    station.WaageMasse = i;
    station.TimerSaveMess_Timer();
    expected << tickLine(at, i);
  }
  return expected;
}

// Far more lines than one tick writes: the close writes every one of them,
// in order, whichever way the record ends.
TEST_F(MessLogTest, EndingARecordWritesEveryWaitingLine) {
  const struct {
    const char *how;
    bool end;
  } cases[] = {{"Schließen", false}, {"Ende", true}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.how);
    freshStation();
    RecordLog log;
    FileSizeLimit limit;
    ASSERT_TRUE(limit.limitTo(0));
    openAndConfirm(QStringLiteral("viele"));
    const QStringList expected =
        fillWithWaitingLines(*station, record(), clock.timeOfDay(), 14000 - 8);
    ASSERT_EQ(station->MessLogPending.size(), 14000);
    limit.lift();
    bool ended = false;
    QObject::connect(station.get(), &Kalvora::ended, [&] { ended = true; });
    if (c.end)
      station->mnuEnd->trigger();
    else
      station->mnuClose->trigger();
    EXPECT_EQ(ended, c.end);
    EXPECT_PRED_FORMAT2(testsupport::sameLines,
                        readAll(QStringLiteral("viele.csv")), fileOf(expected));
    EXPECT_TRUE(messages.isEmpty()) << messages.join(' ').toStdString();
    EXPECT_EQ(station->linesLost(), 0);
    EXPECT_TRUE(station->statusLine->part(statusline::Slot::Warning).isEmpty());
    // Failing once, written again once; nothing is said to be missing.
    EXPECT_EQ(log.count(QStringLiteral("Schreiben fehlgeschlagen")), 1)
        << log.lines.join('\n').toStdString();
    EXPECT_EQ(log.count(QStringLiteral("wieder geschrieben, 14000 Zeilen")), 1)
        << log.lines.join('\n').toStdString();
    EXPECT_EQ(log.count(QStringLiteral("fehlen")), 0);
  }
}

// No room at the end: the close tries again for a while, then names the
// count and the file to the operator (before the window goes), in the
// status line and in the program log; the file keeps what it has, whole.
TEST_F(MessLogTest, EndingARecordWithNoRoomCountsTheLinesItLost) {
  const struct {
    const char *how;
    bool end;
  } cases[] = {{"Schließen", false}, {"Ende", true}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.how);
    freshStation();
    RecordLog log;
    FileSizeLimit limit;
    ASSERT_TRUE(limit.limitTo(60)); // the first header lines only
    openAndConfirm(QStringLiteral("voll"));
    const QString path =
        QDir(runDir).absoluteFilePath(QStringLiteral("voll.csv"));
    fillWithWaitingLines(*station, record(), clock.timeOfDay(), 110);
    const QByteArray kept = readAll(QStringLiteral("voll.csv"));
    const qsizetype waiting = station->MessLogPending.size();
    ASSERT_EQ(waiting + kept.count("\r\n"), 118);
    station->CloseRetryMs = 400;
    QStringList told;
    QObject::connect(station->statusBar(), &QStatusBar::messageChanged,
                     [&](const QString &m) { told << m; });
    bool ended = false;
    bool endedBeforeTheMessage = false;
    QObject::connect(station.get(), &Kalvora::ended, [&] { ended = true; });
    station->showMessage = [&](const QString &, const QString &text) {
      endedBeforeTheMessage = ended;
      messages << text;
    };
    QElapsedTimer t;
    t.start();
    if (c.end)
      station->mnuEnd->trigger();
    else
      station->mnuClose->trigger();
    const qint64 ms = t.elapsed();
    EXPECT_GE(ms, 400);
    EXPECT_LT(ms, 2000);
    EXPECT_EQ(ended, c.end);
    EXPECT_FALSE(endedBeforeTheMessage);
    // While it tries, the status line says so; once closed, it is clear.
    ASSERT_FALSE(told.isEmpty());
    EXPECT_TRUE(told.first().contains(QStringLiteral("letzte Versuche")))
        << told.join('\n').toStdString();
    EXPECT_TRUE(station->statusBar()->currentMessage().isEmpty());
    ASSERT_EQ(messages.size(), 1);
    EXPECT_TRUE(messages[0].contains(path)) << messages[0].toStdString();
    EXPECT_TRUE(
        messages[0].contains(QStringLiteral("fehlen %1 Zeilen").arg(waiting)))
        << messages[0].toStdString();
    EXPECT_EQ(readAll(QStringLiteral("voll.csv")), kept);
    EXPECT_TRUE(kept.endsWith("\r\n"));
    EXPECT_EQ(station->linesLost(), waiting);
    EXPECT_FALSE(station->MessLog.isOpen());
    if (!c.end) {
      EXPECT_TRUE(station->statusLine->part(statusline::Slot::Warning).warning);
      EXPECT_EQ(station->statusLine->partText(statusline::Slot::Warning),
                QStringLiteral("Messprotokoll %1: %2 Zeilen fehlen")
                    .arg(path)
                    .arg(waiting));
      EXPECT_TRUE(idle());
    }
    ASSERT_EQ(log.count(QStringLiteral("geschlossen")), 1)
        << log.lines.join('\n').toStdString();
    EXPECT_EQ(log.count(QStringLiteral("%1 Zeilen fehlen: %1 nicht "
                                       "geschrieben")
                            .arg(waiting)),
              1)
        << log.lines.join('\n').toStdString();
    limit.lift();
    if (!c.end) {
      // The next record starts with a clean status line; the run's count
      // stays for the program's end.
      openAndConfirm(QStringLiteral("danach"));
      EXPECT_TRUE(
          station->statusLine->part(statusline::Slot::Warning).isEmpty());
      station->mnuClose->trigger();
      EXPECT_EQ(station->linesLost(), waiting);
    }
  }
}

// Room that comes back while the close is still trying: every line goes
// in, and nothing is said to be lost.
TEST_F(MessLogTest, RoomComingBackDuringTheLastTriesKeepsEveryLine) {
  FileSizeLimit limit;
  ASSERT_TRUE(limit.limitTo(0));
  openAndConfirm(QStringLiteral("spaet"));
  const QStringList expected =
      fillWithWaitingLines(*station, record(), clock.timeOfDay(), 50);
  station->CloseRetryMs = 5000;
  // The limit belongs to the whole process; another thread lifts it while
  // the close waits.
  std::thread freeing([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    limit.lift();
  });
  QElapsedTimer t;
  t.start();
  station->mnuClose->trigger();
  freeing.join();
  EXPECT_GE(t.elapsed(), 300);
  EXPECT_LT(t.elapsed(), 3000);
  EXPECT_PRED_FORMAT2(testsupport::sameLines,
                      readAll(QStringLiteral("spaet.csv")), fileOf(expected));
  EXPECT_TRUE(messages.isEmpty()) << messages.join(' ').toStdString();
  EXPECT_EQ(station->linesLost(), 0);
}

// A disk full for ten minutes: the program log hears of it when it starts,
// once a minute with the lines that wait, and when it ends; a clock set
// back does not silence it.
TEST_F(MessLogTest, AFullDiskIsLoggedOnceAMinute) {
  RecordLog log;
  FileSizeLimit limit;
  ASSERT_TRUE(limit.limitTo(0));
  openAndConfirm(QStringLiteral("minute"));
  const QString failed = QStringLiteral("Schreiben fehlgeschlagen");
  const QString still = QStringLiteral("Schreiben weiter fehlgeschlagen");
  // The head failed when the log was made: that is the start.
  ASSERT_EQ(log.count(failed), 1) << log.lines.join('\n').toStdString();
  EXPECT_TRUE(log.lines[0].contains(QStringLiteral("8 Zeilen warten")));
  // The description beside it could not be written either: told once, and
  // left out of the count of the log's own lines below.
  ASSERT_EQ(log.count(QStringLiteral("Beschreibung")), 1)
      << log.lines.join('\n').toStdString();
  log.lines.removeIf([](const QString &l) {
    return l.startsWith(QStringLiteral("Beschreibung"));
  });
  for (int i = 0; i < 1200; ++i) { // ten minutes of ticks
    clock.advanceMs(500);
    station->TimerSaveMess_Timer();
  }
  EXPECT_EQ(log.count(failed), 1);
  ASSERT_EQ(log.count(still), 10) << log.lines.join('\n').toStdString();
  EXPECT_TRUE(log.lines[1].contains(QStringLiteral("128 Zeilen warten")))
      << log.lines[1].toStdString();
  EXPECT_TRUE(log.lines[10].contains(QStringLiteral("1208 Zeilen warten")))
      << log.lines[10].toStdString();
  // Set back an hour: the next tick is logged, then a minute later again.
  clock.advanceMs(-3600 * 1000);
  station->TimerSaveMess_Timer();
  EXPECT_EQ(log.count(still), 11);
  for (int i = 0; i < 119; ++i) {
    clock.advanceMs(500);
    station->TimerSaveMess_Timer();
  }
  EXPECT_EQ(log.count(still), 11);
  clock.advanceMs(500);
  station->TimerSaveMess_Timer();
  EXPECT_EQ(log.count(still), 12);
  limit.lift();
  clock.advanceMs(500);
  station->TimerSaveMess_Timer();
  EXPECT_EQ(log.count(QStringLiteral("wird wieder geschrieben")), 1);
  // With room again, the description is written after all.
  EXPECT_TRUE(QFile::exists(QStringLiteral("minute.csv-metadata.json")));
  EXPECT_TRUE(station->statusLine->part(statusline::Slot::Warning).isEmpty());
  const qsizetype before = log.lines.size();
  for (int i = 0; i < 10; ++i)
    station->TimerSaveMess_Timer();
  station->mnuClose->trigger();
  EXPECT_EQ(log.lines.size(), before); // a clean close says nothing more
  EXPECT_EQ(station->linesLost(), 0);
}

// ---- the sync to the disk ----

using testsupport::ScriptedSync;

using testsupport::processUntil;

// A disk that takes seconds to sync holds up neither "OK" nor a tick:
// every line is in the file at once, one sync runs at a time and the
// ticks meanwhile ask for just one more. The close waits for it, within
// its bound, and says when it gave up.
TEST_F(MessLogTest, ASlowDiskHoldsUpNoTick) {
  RecordLog log;
  const auto held = std::make_shared<ScriptedSync>();
  ScriptedSync &sync = *held;
  station->MessLogSync.setSyncFunction(ScriptedSync::of(held));
  sync.hold();
  QElapsedTimer t;
  t.start();
  openAndConfirm(QStringLiteral("langsam"));
  ASSERT_TRUE(sync.waitForCalls(1));
  QStringList expected = recordlines::headLines(record().head());
  for (int i = 0; i < 6; ++i) {
    station->WaageMasse = i;
    station->TimerSaveMess_Timer();
    expected << tickLine(clock.timeOfDay(), i);
    clock.advanceMs(500);
  }
  EXPECT_LT(t.elapsed(), 500);
  EXPECT_PRED_FORMAT2(testsupport::sameLines,
                      readAll(QStringLiteral("langsam.csv")), fileOf(expected));
  EXPECT_EQ(sync.calls(), 1);
  sync.release();
  ASSERT_TRUE(sync.waitForCalls(2)); // the one the ticks asked for
  // The close waits for the last sync and its lines.
  station->mnuClose->trigger();
  EXPECT_EQ(sync.calls(), 2);
  EXPECT_EQ(sync.seenSize(), readAll(QStringLiteral("langsam.csv")).size());
  EXPECT_TRUE(log.lines.isEmpty()) << log.lines.join('\n').toStdString();
  EXPECT_TRUE(station->statusLine->part(statusline::Slot::Warning).isEmpty());

  // A sync that does not end: the close gives up after its bound, closes
  // the file with every line in it and says which lines may not be on the
  // disk; none is counted as lost, those are counted as not safe.
  openAndConfirm(QStringLiteral("haengt"));
  station->TimerSaveMess_Timer();
  // The record's first syncs end well (else the close would say that none
  // did); the next one hangs.
  ASSERT_TRUE(station->MessLogSync.waitIdle(2000));
  sync.hold();
  const int before = sync.calls();
  station->TimerSaveMess_Timer();
  ASSERT_TRUE(sync.waitForCalls(before + 1));
  station->CloseSyncMs = 300;
  t.restart();
  station->mnuClose->trigger();
  EXPECT_GE(t.elapsed(), 300);
  EXPECT_LT(t.elapsed(), 2000);
  EXPECT_FALSE(station->MessLog.isOpen());
  EXPECT_EQ(readAll(QStringLiteral("haengt.csv")).count("\r\n"), 10);
  EXPECT_EQ(station->linesLost(), 0);
  EXPECT_GE(station->linesNotSafe(), 1);
  ASSERT_EQ(messages.size(), 1);
  EXPECT_TRUE(messages[0].contains(QStringLiteral("nicht gesichert")))
      << messages[0].toStdString();
  EXPECT_EQ(log.count(QStringLiteral("nicht gesichert: Sichern auf die Platte "
                                     "nach 300 ms nicht fertig")),
            1)
      << log.lines.join('\n').toStdString();
  EXPECT_TRUE(station->statusLine->part(statusline::Slot::Warning).warning);
  sync.release();
}

// A sync that fails is told as a failing write, in the status line and
// the program log, and the next one that goes well ends it; one that fails
// at the close is said when the log closes. The lines stay in the file;
// those the failed syncs covered are counted as not safe.
TEST_F(MessLogTest, AFailingSyncIsToldAsAFailingWrite) {
  RecordLog log;
  const auto held = std::make_shared<ScriptedSync>();
  ScriptedSync &sync = *held;
  station->MessLogSync.setSyncFunction(ScriptedSync::of(held));
  sync.failWith(EIO);
  openAndConfirm(QStringLiteral("eio"));
  const QString eio = QString::fromLocal8Bit(std::strerror(EIO));
  const QString failed =
      QStringLiteral("Schreiben fehlgeschlagen (%1)").arg(eio);
  ASSERT_TRUE(processUntil([&] { return log.count(failed) == 1; }))
      << log.lines.join('\n').toStdString();
  EXPECT_TRUE(station->statusBar()->currentMessage().contains(failed))
      << station->statusBar()->currentMessage().toStdString();
  sync.failWith(0);
  station->TimerSaveMess_Timer();
  ASSERT_TRUE(processUntil([&] {
    return log.count(QStringLiteral("wird wieder geschrieben")) == 1;
  })) << log.lines.join('\n').toStdString();
  EXPECT_EQ(log.count(failed), 1);

  sync.failWith(EIO);
  station->TimerSaveMess_Timer();
  station->mnuClose->trigger();
  EXPECT_EQ(readAll(QStringLiteral("eio.csv")).count("\r\n"), 10);
  EXPECT_EQ(station->linesLost(), 0);
  // The head, whose sync failed, and the last line.
  EXPECT_EQ(station->linesNotSafe(), 9);
  EXPECT_EQ(log.count(QStringLiteral("9 Zeilen nicht gesichert: Sichern auf "
                                     "die Platte fehlgeschlagen: %1")
                          .arg(eio)),
            1)
      << log.lines.join('\n').toStdString();
  EXPECT_EQ(
      station->statusLine->partText(statusline::Slot::Warning),
      QStringLiteral("Messprotokoll %1: 9 Zeilen nicht gesichert (Sichern auf "
                     "die Platte fehlgeschlagen: %2)")
          .arg(QDir(runDir).absoluteFilePath(QStringLiteral("eio.csv")), eio));
}

// ---- "Messprotokoll ansehen…" ----

// The viewer, a program of its own, asks first where the log is being
// written, then where the last one was; the station goes on logging.
TEST_F(MessLogTest, ViewerOpensOnTheCurrentOrLastLogsFolder) {
  const QList<QAction *> menu = station->mnuFile->actions();
  ASSERT_TRUE(station->mnuViewLog);
  EXPECT_EQ(menu.indexOf(station->mnuViewLog) + 1,
            menu.indexOf(station->mnuEnd));
  EXPECT_EQ(station->mnuViewLog->text(),
            QStringLiteral("Messprotokoll ansehen…"));

  QStringList started; // program and arguments of every start
  QString refusal;
  station->LogViewProgram = QStringLiteral("/opt/lab/logview");
  station->startProgram = [&](const QString &program, const QStringList &args) {
    started << (QStringList{program} + args).join(QLatin1Char(' '));
    return refusal;
  };
  // No log yet: where the station writes them.
  station->mnuViewLog->trigger();
  EXPECT_EQ(started, QStringList{QStringLiteral("/opt/lab/logview --choose ") +
                                 QDir::currentPath()});

  // The log goes on in a folder of its own; the station's current
  // directory moves on. The log being written is preselected.
  openAndConfirm(QStringLiteral("Lauf_16"));
  station->TimerSaveMess_Timer();
  ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("other")));
  ASSERT_TRUE(QDir::setCurrent(dir.filePath(QStringLiteral("other"))));
  station->mnuViewLog->trigger();
  EXPECT_EQ(started.last(),
            QStringLiteral("/opt/lab/logview --choose ") +
                QDir(runDir).filePath(QStringLiteral("Lauf_16.csv")));
  EXPECT_TRUE(station->TimerSaveMess.isActive()); // logging goes on

  station->mnuClose->trigger();
  station->mnuViewLog->trigger();
  EXPECT_EQ(started.last(),
            QStringLiteral("/opt/lab/logview --choose ") +
                QDir(runDir).filePath(QStringLiteral("Lauf_16.csv")));
  EXPECT_TRUE(messages.isEmpty()) << messages.join(' ').toStdString();

  // A viewer that cannot start, or none there: said, with what to do.
  refusal = QStringLiteral("Keine Berechtigung");
  station->mnuViewLog->trigger();
  ASSERT_EQ(messages.size(), 1);
  EXPECT_EQ(messages.last(), QStringLiteral("/opt/lab/logview lässt sich "
                                            "nicht starten: Keine "
                                            "Berechtigung"));
  station->LogViewProgram.clear();
  const int starts = started.size();
  station->mnuViewLog->trigger();
  EXPECT_EQ(started.size(), starts);
  ASSERT_EQ(messages.size(), 2);
  EXPECT_TRUE(messages.last().startsWith(
      QStringLiteral("Der Messprotokoll-Betrachter logview ist nicht "
                     "installiert; gesucht in:\n")))
      << messages.last().toStdString();
  EXPECT_TRUE(messages.last().contains(QCoreApplication::applicationDirPath() +
                                       QStringLiteral("/logview")));
}

// A disk that stays full for more than a day: a day of lines waits (the
// head and 24 h of ticks), later ones are dropped and counted, and once
// there is room the day is written in order, in steps.
TEST_F(MessLogTest, ADayOfLinesWaitsAndTheRestIsCounted) {
  FileSizeLimit limit;
  ASSERT_TRUE(limit.limitTo(0));
  openAndConfirm(QStringLiteral("tag"));
  QStringList told;
  QObject::connect(station->statusBar(), &QStatusBar::messageChanged,
                   [&](const QString &m) {
                     if (!m.isEmpty())
                       told = QStringList{m};
                   });
  constexpr int Day = 2 * 24 * 3600;
  // The mass tells the ticks apart (the clock stands: reading the time of
  // day a day's worth of times costs more than the station's work).
  const QTime at = clock.timeOfDay();
  for (int i = 0; i < Day + 3; ++i) {
    station->WaageMasse = i;
    station->TimerSaveMess_Timer();
  }
  ASSERT_EQ(told.size(), 1);
  EXPECT_TRUE(told[0].contains(
      QStringLiteral("%1 Zeilen warten, 3 verworfen").arg(Day + 8)))
      << told[0].toStdString();
  limit.lift();
  for (int i = 0; i < 40 && !station->MessLogPending.isEmpty(); ++i)
    station->TimerSaveMess_Timer();
  EXPECT_TRUE(station->MessLogPending.isEmpty());
  station->mnuClose->trigger();
  // The dropped ones are missing from the file, and the operator is told.
  ASSERT_EQ(messages.size(), 1);
  EXPECT_TRUE(messages[0].contains(QStringLiteral("fehlen 3 Zeilen")))
      << messages[0].toStdString();
  EXPECT_TRUE(messages[0].contains(QStringLiteral("3 verworfen")))
      << messages[0].toStdString();
  EXPECT_EQ(station->linesLost(), 3);
  const QList<QByteArray> lines =
      readAll(QStringLiteral("tag.csv")).split('\n');
  ASSERT_GT(lines.size(), 8 + Day);
  for (int i : {0, 1, Day / 2, Day - 1})
    EXPECT_EQ(lines[8 + i], tickLine(at, i).toLatin1() + "\r") << i;
  // After the day, the first line is one of the ticks that came with room.
  EXPECT_EQ(lines[8 + Day], tickLine(at, Day + 2).toLatin1() + "\r");
}
