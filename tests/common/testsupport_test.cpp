// The test support's failure texts: Qt's text types print as their text
// in every test program, and a file compare names the line that differs.
#include "linecompare.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <gtest/gtest.h>

TEST(TestSupport, QtTextsPrintAsTheirText) {
  struct Case {
    std::string printed, expected;
  };
  const Case cases[] = {
      {testing::PrintToString(QStringLiteral("Kühler €")), "\"Kühler €\""},
      // What looks alike or cannot be seen is told apart.
      {testing::PrintToString(QStringLiteral("a\u00a0b\u0080c\u200b")),
       "\"a\\u00A0b\\u0080c\\u200B\""},
      {testing::PrintToString(QStringLiteral("\"\\\r\n\t")),
       "\"\\\"\\\\\\r\\n\\t\""},
      {testing::PrintToString(QString(QChar(0xd800)) +
                              QStringLiteral("\U0001F600")),
       "\"\\uD800\xF0\x9F\x98\x80\""},
      {testing::PrintToString(QByteArray("IL:\x80[g];\r\n\0", 11)),
       "\"IL:\\x80[g];\\r\\n\\x00\""},
      {testing::PrintToString(QStringList{QStringLiteral("a"), QString()}),
       "{ \"a\", \"\" }"},
      {testing::PrintToString(QStringList()), "{}"},
  };
  for (const Case &c : cases)
    EXPECT_EQ(c.printed, c.expected);
}

TEST(TestSupport, FileCompareNamesTheFirstLineThatDiffers) {
  struct Case {
    QByteArray written, expected;
    std::string message; // empty: the same
  };
  const Case cases[] = {
      {"a\r\nb\r\n", "a\r\nb\r\n", ""},
      {"a\r\nb\r\nc\r\n", "a\r\nB\r\nc\r\n",
       "w differs from e in line 2 (of 3 written, 3 expected):\n"
       "  expected: \"B\\r\\n\"\n  written:  \"b\\r\\n\""},
      {"a\nb\n", "a\r\nb\r\n",
       "w differs from e in line 1 (of 2 written, 2 expected):\n"
       "  expected: \"a\\r\\n\"\n  written:  \"a\\n\""},
      {"a\r\n", "a\r\nb",
       "w differs from e in line 2 (of 1 written, 2 "
       "expected):\n  expected: \"b\"\n  written:  (none: "
       "the file ends after line 1)"},
  };
  for (const Case &c : cases) {
    const testing::AssertionResult r =
        testsupport::sameLines("w", "e", c.written, c.expected);
    EXPECT_EQ(bool(r), c.message.empty());
    EXPECT_EQ(r.message(), c.message);
  }
}
