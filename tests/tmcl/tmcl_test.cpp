#include "serial/memorycommport.h"
#include "tmcl/tmcl.h"

#include <QByteArray>
#include <QLoggingCategory>
#include <QStringList>
#include <gtest/gtest.h>

using namespace tmcl;

namespace {
QByteArray bytes(const Frame &f) {
  return QByteArray(reinterpret_cast<const char *>(f.data()),
                    static_cast<qsizetype>(f.size()));
}
QString latin1(const QByteArray &hex) {
  return QString::fromLatin1(QByteArray::fromHex(hex));
}
} // namespace

TEST(TmclFrame, EveryCallOfTheProgramsBuildsItsFrame) {
  struct Case {
    int cmd, type;
    std::int32_t value;
    const char *hex;
  };
  const Case cases[] = {
      {5, 4, 200, "01 05 04 00 00 00 00 C8 D2"},
      {5, 4, 2000, "01 05 04 00 00 00 07 D0 E1"},
      {4, 0, 230000, "01 04 00 00 00 03 82 70 FA"},
      {4, 0, 0, "01 04 00 00 00 00 00 00 05"},
      {4, 1, 61, "01 04 01 00 00 00 00 3D 43"},
      {4, 0, 1070000, "01 04 00 00 00 10 53 B0 18"},
      {4, 0, -5, "01 04 00 00 FF FF FF FB FD"},
      {6, 1, 0, "01 06 01 00 00 00 00 00 08"},
      {6, 5, 0, "01 06 05 00 00 00 00 00 0C"},
      {3, 0, 0, "01 03 00 00 00 00 00 00 04"},
      // The extremes of the value range keep their two's complement form.
      {4, 0, INT32_MIN, "01 04 00 00 80 00 00 00 85"},
      {4, 0, INT32_MAX, "01 04 00 00 7F FF FF FF 81"},
  };
  for (const Case &c : cases)
    EXPECT_EQ(bytes(buildFrame(c.cmd, c.type, 0, c.value)).toHex(' '),
              QByteArray(c.hex).toLower())
        << c.hex;
}

TEST(TmclReply, ReadFillsTheRecordFromTheTextAsItCame) {
  struct Case {
    const char *name;
    const char *found; // what the read finds
    bool accepted;
    const char *record; // Antwort(1) to Antwort(8) afterwards
  };
  const char *before = "09 07 07 07 07 07 07 07";
  const Case cases[] = {
      {"nothing waiting", "", false, before},
      {"one character", "02", false, before},
      {"four characters", "02 01 64 06", true, "02 01 64 06 00 00 00 00"},
      {"a whole reply, checksum dropped", "02 01 64 04 00 03 82 70 FA", true,
       "02 01 64 04 00 03 82 70"},
      {"two replies: only the first eight count",
       "02 01 64 04 00 03 82 70 FA 02 01 64 06 00 00 00 01 6E", true,
       "02 01 64 04 00 03 82 70"},
      {"the tail of a split reply, read from its first character", "82 70 FA",
       true, "82 70 FA 00 00 00 00 00"},
  };
  for (const Case &c : cases) {
    Antwort a{};
    const QByteArray init = QByteArray::fromHex(before);
    for (int i = 1; i <= 8; ++i)
      a[i] = static_cast<std::uint8_t>(init[i - 1]);
    EXPECT_EQ(readReply(latin1(c.found), a), c.accepted) << c.name;
    QByteArray got;
    for (int i = 1; i <= 8; ++i)
      got.append(static_cast<char>(a[i]));
    EXPECT_EQ(got.toHex(' '), QByteArray(c.record).toLower()) << c.name;
    EXPECT_EQ(a[0], 0) << c.name;
  }
}

TEST(TmclReply, DecodedValueIsSignedMostSignificantFirst) {
  struct Case {
    std::uint8_t b5, b6, b7, b8;
    std::int32_t value;
  };
  const Case cases[] = {{0xFF, 0xFF, 0xFF, 0xF6, -10},
                        {0x00, 0x03, 0x82, 0x70, 230000},
                        {0x80, 0x00, 0x00, 0x00, INT32_MIN},
                        {0x00, 0x00, 0x00, 0x00, 0}};
  for (const Case &c : cases) {
    Antwort a{};
    a[5] = c.b5;
    a[6] = c.b6;
    a[7] = c.b7;
    a[8] = c.b8;
    EXPECT_EQ(decodedValue(a), c.value);
  }
}

TEST(TmclReply, CommandNamesOneToSix) {
  EXPECT_EQ(commandName(1), QStringLiteral("rotate right"));
  EXPECT_EQ(commandName(4), QStringLiteral("move to position"));
  EXPECT_EQ(commandName(6), QStringLiteral("get axis parameter"));
  EXPECT_TRUE(commandName(0).isEmpty());
  EXPECT_TRUE(commandName(7).isEmpty());
}

class TmclSchritt : public ::testing::Test {
protected:
  void SetUp() override {
    port.setCommPort(1);
    port.setRThreshold(0); // nothing takes replies in but Schritt
    port.setPortOpen(true);
  }
  serial::MemoryCommPort port;
  Antwort antwort{};
};

TEST_F(TmclSchritt, SendsNineSingleByteWrites) {
  Schritt(port, antwort, 4, 0, 0, 230000);
  ASSERT_EQ(port.writes().size(), 9);
  for (const QByteArray &w : port.writes())
    EXPECT_EQ(w.size(), 1);
  EXPECT_EQ(port.sent().toHex(' '), "01 04 00 00 00 03 82 70 fa");
}

TEST_F(TmclSchritt, ReadsTheWaitingReplyAtOnceAndKeepsTheOldOneOtherwise) {
  // The module answers only after the read: the first call finds nothing.
  EXPECT_EQ(Schritt(port, antwort, 6, 1, 0, 0), 0);
  port.feed(QByteArray::fromHex("02 01 64 06 00 03 82 70 FC"));
  EXPECT_EQ(Schritt(port, antwort, 6, 1, 0, 0), 230000);
  EXPECT_EQ(port.inBufferCount(), 0);
  // Nothing new: the value of the earlier reply again.
  EXPECT_EQ(Schritt(port, antwort, 3, 0, 0, 0), 230000);
}

TEST_F(TmclSchritt, ClosedPortSendsNothingButStillReads) {
  port.setPortOpen(false);
  antwort[8] = 7;
  EXPECT_EQ(Schritt(port, antwort, 3, 0, 0, 0), 7);
  EXPECT_TRUE(port.sent().isEmpty());
}

namespace {
QStringList *capturedLines = nullptr;
void capture(QtMsgType, const QMessageLogContext &context, const QString &t) {
  capturedLines->append(QString::fromLatin1(context.category) +
                        QStringLiteral(": ") + t);
}
} // namespace

TEST(TmclLog, FramesAndRepliesOnlyAtDebugLevel) {
  QStringList lines;
  capturedLines = &lines;
  const QtMessageHandler previous = qInstallMessageHandler(capture);
  serial::MemoryCommPort port;
  port.setRThreshold(0);
  port.setPortOpen(true);
  Antwort antwort{};
  Schritt(port, antwort, GetAxisParameter, ActualPosition, 0, 0);
  EXPECT_TRUE(lines.isEmpty()); // the default level: nothing per command
  QLoggingCategory::setFilterRules(QStringLiteral("labsuite.tmcl.debug=true"));
  port.feed(QByteArray::fromHex("0201640600038270FC"));
  Schritt(port, antwort, GetAxisParameter, ActualPosition, 0, 0);
  QLoggingCategory::setFilterRules(QString());
  qInstallMessageHandler(previous);
  EXPECT_EQ(lines,
            (QStringList{QStringLiteral("labsuite.tmcl: COM1 Befehl 01 06 01 "
                                        "00 00 00 00 00 08 (get axis "
                                        "parameter)"),
                         QStringLiteral("labsuite.tmcl: COM1 Antwort 02 01 64 "
                                        "06 00 03 82 70 fc")}));
}
