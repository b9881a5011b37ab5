#include "common/ansifile.h"
#include "common/cp1252.h"

#include "common/smallfile.h"
#include "tests/support/hostilefiles.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <cerrno>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace lab;

namespace {
QByteArray readAll(const QString &path) {
  QFile f(path);
  EXPECT_TRUE(f.open(QIODevice::ReadOnly));
  return f.readAll();
}
} // namespace

TEST(Cp1252, EncodesWhatTheCodePageHoldsAndMarksTheRest) {
  struct Case {
    QString text;
    QByteArray bytes;
  };
  const Case cases[] = {
      {QStringLiteral("abc;1"), "abc;1"},
      {QStringLiteral("Kühl °C"), "K\xfchl \xb0"
                                  "C"},
      {QStringLiteral("Schließen"), "Schlie\xdf"
                                    "en"},
      {QStringLiteral("€ – „x“"), "\x80 \x96 \x84x\x93"},
      {QStringLiteral("Ω"), "?"},     // Greek: not in the code page
      {QStringLiteral("😀"), "?"},     // one character, one "?"
      {QString(QChar(0x81)), "\x81"}, // undefined place: its own byte
      {QString(QChar(0x80)), "?"},    // 0x80 is the euro sign's byte
  };
  for (const Case &c : cases)
    EXPECT_EQ(toCp1252(c.text), c.bytes) << c.text.toStdString();
}

TEST(Cp1252, EveryByteReadsBackToItself) {
  QByteArray all;
  for (int i = 0; i < 256; ++i)
    all.push_back(static_cast<char>(i));
  const QString text = fromCp1252(all);
  ASSERT_EQ(text.size(), 256);
  EXPECT_EQ(text[0x80], QChar(0x20AC));
  EXPECT_EQ(text[0xFC], QChar(0xFC));
  for (int u : {0x81, 0x8D, 0x8F, 0x90, 0x9D})
    EXPECT_EQ(text[u], QChar(u)) << u;
  EXPECT_EQ(toCp1252(text), all);
}

TEST(AnsiTextFile, WritesCrLfLinesInTheCodePage) {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("log.csv"));
  {
    QFile old(path);
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("old contents that must go\n");
  }
  AnsiTextFile f;
  ASSERT_TRUE(f.create(path));
  EXPECT_TRUE(f.writeLine(QStringLiteral("IL:AB[g];2")));
  EXPECT_TRUE(f.writeLine(QString()));
  EXPECT_TRUE(f.writeLine(QStringLiteral("T [°C];Kühl")));
  // Each line is in the file as soon as it is written.
  EXPECT_EQ(readAll(path), QByteArray("IL:AB[g];2\r\n\r\nT [\xb0"
                                      "C];K\xfchl\r\n"));
  f.close();
  EXPECT_FALSE(f.isOpen());
  EXPECT_FALSE(f.writeLine(QStringLiteral("after close")));
}

TEST(AnsiTextFile, ReportsFilesThatCannotBeCreated) {
  QTemporaryDir dir;
  AnsiTextFile f;
  EXPECT_FALSE(f.create(dir.filePath(QStringLiteral("missing/dir/x.csv"))));
  EXPECT_FALSE(f.isOpen());
  EXPECT_FALSE(f.errorString().isEmpty());
  EXPECT_FALSE(f.create(dir.path())); // a directory
}

// Names that are not what they seem: nothing is written to them, nothing
// waits on them, and no file they point at is emptied.
TEST(AnsiTextFile, WritesOnlyRegularFilesAndNeverWaits) {
  QTemporaryDir dir;
  const QString fifo = dir.filePath(QStringLiteral("fifo.csv"));
  ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0644), 0);
  const QString victim = dir.filePath(QStringLiteral("victim.txt"));
  {
    QFile v(victim);
    ASSERT_TRUE(v.open(QIODevice::WriteOnly));
    v.write("keep me\n");
  }
  const QString link = dir.filePath(QStringLiteral("s.csv"));
  ASSERT_TRUE(QFile::link(victim, link));
  const QString dangling = dir.filePath(QStringLiteral("d.csv"));
  ASSERT_TRUE(QFile::link(dir.filePath(QStringLiteral("new.txt")), dangling));

  struct Case {
    QString path;
    AnsiTextFile::FinalLink link;
    const char *reasonPart;
  };
  const Case refused[] = {
      {fifo, AnsiTextFile::FinalLink::Follow, "gewöhnliche"},
      {QStringLiteral("/dev/zero"), AnsiTextFile::FinalLink::Follow,
       "gewöhnliche"},
      {QStringLiteral("/dev/full"), AnsiTextFile::FinalLink::Follow,
       "gewöhnliche"},
      {link, AnsiTextFile::FinalLink::Refuse, "symbolischer Link"},
      {dangling, AnsiTextFile::FinalLink::Refuse, "symbolischer Link"},
  };
  for (const Case &c : refused) {
    AnsiTextFile f;
    QElapsedTimer t;
    t.start();
    EXPECT_FALSE(f.create(c.path, c.link)) << c.path.toStdString();
    EXPECT_LT(t.elapsed(), 1000);
    EXPECT_FALSE(f.isOpen());
    EXPECT_TRUE(f.errorString().contains(QString::fromUtf8(c.reasonPart)))
        << f.errorString().toStdString();
  }
  EXPECT_EQ(readAll(victim), QByteArray("keep me\n"));
  EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("new.txt"))));

  // A FIFO that a reader holds open is refused just the same.
  const int reader =
      ::open(QFile::encodeName(fifo).constData(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  AnsiTextFile f;
  EXPECT_FALSE(f.create(fifo));
  ::close(reader);

  // Following a link stays the default where the user chose the name.
  ASSERT_TRUE(f.create(link));
  EXPECT_TRUE(f.writeLine(QStringLiteral("x")));
  EXPECT_EQ(readAll(victim), QByteArray("x\r\n"));
}

TEST(AnsiTextFile, LinesWrittenTogetherReachTheFileTogether) {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("log.csv"));
  AnsiTextFile f;
  ASSERT_TRUE(f.create(path));
  const QStringList lines = {QStringLiteral("a"), QStringLiteral("b°")};
  EXPECT_TRUE(f.writeLines(lines.constData(), lines.size()));
  EXPECT_EQ(readAll(path), QByteArray("a\r\nb\xb0\r\n"));
}

TEST(SmallFile, ReadsOnlyBoundedRegularFilesAndNeverWaits) {
  QTemporaryDir dir;
  const QString fifo = dir.filePath(QStringLiteral("fifo"));
  ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0644), 0);
  const QString linkToFifo = dir.filePath(QStringLiteral("link"));
  ASSERT_TRUE(QFile::link(fifo, linkToFifo));
  const QString big = dir.filePath(QStringLiteral("big"));
  const QString fine = dir.filePath(QStringLiteral("fine"));
  {
    QFile b(big);
    ASSERT_TRUE(b.open(QIODevice::WriteOnly));
    b.write(QByteArray(101, 'x'));
    QFile f(fine);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray(100, 'y'));
  }
  struct Case {
    QString path;
    SmallFile::Status status;
  };
  const Case cases[] = {
      {fine, SmallFile::Read},
      {big, SmallFile::TooLarge},
      {fifo, SmallFile::NotRegular},
      {linkToFifo, SmallFile::NotRegular},
      {QStringLiteral("/dev/zero"), SmallFile::NotRegular},
      {dir.path(), SmallFile::NotRegular},
      {dir.filePath(QStringLiteral("none")), SmallFile::Missing},
      {dir.filePath(QStringLiteral("none/x")), SmallFile::Missing},
  };
  for (const Case &c : cases) {
    QElapsedTimer t;
    t.start();
    const SmallFile f = readSmallFile(c.path, 100);
    EXPECT_LT(t.elapsed(), 1000);
    EXPECT_EQ(f.status, c.status) << c.path.toStdString();
    if (c.status == SmallFile::Read)
      EXPECT_EQ(f.bytes, QByteArray(100, 'y'));
    else
      EXPECT_TRUE(f.bytes.isEmpty());
  }
}

// What the messages say, in both languages, for every kind of name that
// holds no readable file; the same checks without reading.
TEST(SmallFile, SaysWhatStandsUnderTheName) {
  QTemporaryDir dir;
  for (const auto &h : testsupport::hostileNames(dir, QStringLiteral("x"))) {
    for (const bool readIt : {true, false}) {
      QElapsedTimer t;
      t.start();
      const SmallFile f =
          readIt ? readSmallFile(h.path, 100) : checkSmallFile(h.path, 100);
      EXPECT_LT(t.elapsed(), 1000) << h.what;
      EXPECT_NE(f.status, SmallFile::Read) << h.what;
      EXPECT_TRUE(smallFileReason(f, 100).contains(h.reasonPart))
          << h.what << ": " << smallFileReason(f, 100).toStdString();
      EXPECT_FALSE(smallFileProblem(f, 100).isEmpty()) << h.what;
    }
  }
  const QString fine = dir.filePath(QStringLiteral("fine"));
  {
    QFile f(fine);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray(2048, 'y'));
  }
  ::chmod(QFile::encodeName(fine).constData(), 0640);
  SmallFile checked = checkSmallFile(fine, 4096);
  EXPECT_EQ(checked.status, SmallFile::Read);
  EXPECT_TRUE(checked.bytes.isEmpty());
  EXPECT_EQ(checked.size, 2048);
  EXPECT_EQ(checked.owner, ::geteuid());
  EXPECT_EQ(checked.mode & 0777, 0640u);
  checked = checkSmallFile(fine, 1024);
  EXPECT_EQ(checked.status, SmallFile::TooLarge);
  EXPECT_EQ(smallFileReason(checked, 1024),
            QStringLiteral("ist größer als 1 KB"));
  EXPECT_EQ(
      smallFileReason(readSmallFile(dir.filePath(QStringLiteral("no")), 9), 9),
      QStringLiteral("fehlt"));

  // No right to read: refused with the system's reason. Root may read it
  // anyway, and then it is read.
  ::chmod(QFile::encodeName(fine).constData(), 0);
  const SmallFile locked = readSmallFile(fine, 4096);
  if (::geteuid() == 0) {
    EXPECT_EQ(locked.status, SmallFile::Read);
  } else {
    EXPECT_EQ(locked.status, SmallFile::Failed);
    EXPECT_EQ(locked.error, EACCES);
    EXPECT_TRUE(smallFileReason(locked, 4096)
                    .startsWith(QStringLiteral("ist nicht lesbar: ")));
  }
}
