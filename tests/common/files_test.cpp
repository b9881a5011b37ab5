#include "common/ansifile.h"
#include "common/cp1252.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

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
      {QStringLiteral("Ω"), "?"},  // Greek: not in the code page
      {QStringLiteral("😀"), "?"},  // one character, one "?"
      {QString(QChar(0x81)), "?"}, // undefined place, not written raw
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
  // Only the five undefined places fail to round-trip.
  QByteArray back = toCp1252(text);
  for (int u : {0x81, 0x8D, 0x8F, 0x90, 0x9D}) {
    EXPECT_EQ(static_cast<unsigned char>(back[u]), '?');
    back[u] = static_cast<char>(u);
  }
  EXPECT_EQ(back, all);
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

TEST(AnsiTextFile, AFullDiskLeavesNoHalfLine) {
  if (!QFile::exists(QStringLiteral("/dev/full")))
    GTEST_SKIP() << "no /dev/full";
  AnsiTextFile f;
  f.setSyncEachLine(false);
  ASSERT_TRUE(f.create(QStringLiteral("/dev/full")));
  EXPECT_FALSE(f.writeLine(QStringLiteral("12:00:00;1;2;3;4;5")));
  EXPECT_FALSE(f.errorString().isEmpty());
  EXPECT_TRUE(f.isOpen()); // the next tick may try again
}
