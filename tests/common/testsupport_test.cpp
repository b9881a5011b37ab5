// The test support's failure texts: Qt's text types print as their text
// in every test program, and a file compare names the line that differs;
// and its check for servers open to the network.
#include "linecompare.h"
#include "listeners.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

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
      // A line of fields: the first field that differs is named too.
      {"h\r\n09:30:00;1;1.737;12.5;0\r\n", "h\r\n09:30:00;1;12.5;1.737;0\r\n",
       "w differs from e in line 2 (of 2 written, 2 expected):\n"
       "  expected: \"09:30:00;1;12.5;1.737;0\\r\\n\"\n"
       "  written:  \"09:30:00;1;1.737;12.5;0\\r\\n\"\n"
       "  field 3: expected \"12.5\", written \"1.737\""},
      {"a;b\r\n", "a;b\r\nc;d\r\n",
       "w differs from e in line 2 (of 1 written, 2 expected):\n"
       "  expected: \"c;d\\r\\n\"\n  written:  (none: the file ends after "
       "line 1)"},
  };
  for (const Case &c : cases) {
    const testing::AssertionResult r =
        testsupport::sameLines("w", "e", c.written, c.expected);
    EXPECT_EQ(bool(r), c.message.empty());
    EXPECT_EQ(r.message(), c.message);
  }
}

// The check that the servers a test starts take no one from the network:
// which lines of the kernel's socket tables it counts as open to others.
TEST(TestSupport, ListenerCheckTellsLoopbackFromTheNetwork) {
  struct Case {
    const char *protocol, *line;
    bool listed;
    const char *address;
    int port;
    bool loopback;
  };
  const char *rest = " 00000000:00000000 00:00000000 00000000 0 0 4711 1";
  const Case cases[] = {
      {"tcp", "0: 0100007F:0CEA 00000000:0000 0A", true, "127.0.0.1", 3306,
       true},
      {"tcp", "0: 0101007F:1F90 00000000:0000 0A", true, "127.0.1.1", 8080,
       true},
      {"tcp", "0: 00000000:170C 00000000:0000 0A", true, "0.0.0.0", 5900,
       false},
      {"tcp", "0: 0B02A8C0:075B 00000000:0000 0A", true, "192.168.2.11", 1883,
       false},
      // Connected, not listening.
      {"tcp", "0: 0100007F:D2F0 0100007F:075B 01", false, "", 0, false},
      {"tcp6",
       "0: 00000000000000000000000001000000:170C "
       "00000000000000000000000000000000:0000 0A",
       true, "::1", 5900, true},
      {"tcp6",
       "0: 00000000000000000000000000000000:170C "
       "00000000000000000000000000000000:0000 0A",
       true, "::", 5900, false},
      {"tcp6",
       "0: 0000000000000000FFFF00000100007F:075B "
       "00000000000000000000000000000000:0000 0A",
       true, "::ffff:127.0.0.1", 1883, true},
      {"udp", "0: 00000000:14E9 00000000:0000 07", true, "0.0.0.0", 5353,
       false},
      {"udp", "0: 0100007F:14E9 00000000:0000 07", true, "127.0.0.1", 5353,
       true},
      // A UDP socket with a peer takes datagrams from that peer only.
      {"udp", "0: 0B02A8C0:D2F0 0101A8C0:0035 01", false, "", 0, false},
      {"tcp", "0: garbage", false, "", 0, false},
  };
  for (const Case &c : cases) {
    const std::string table =
        std::string("sl local rem st ...\n") + c.line + rest + "\n";
    const std::vector<testsupport::BoundSocket> open =
        testsupport::openSocketsInTable(table, c.protocol);
    ASSERT_EQ(open.size(), c.listed ? 1u : 0u) << c.line;
    if (!c.listed)
      continue;
    EXPECT_EQ(open[0].address, c.address) << c.line;
    EXPECT_EQ(open[0].port, c.port) << c.line;
    EXPECT_EQ(open[0].loopback, c.loopback) << c.line;
    EXPECT_EQ(open[0].inode, 4711u) << c.line;
  }

  // The sockets this process holds are found among the kernel's: a
  // loopback listener is seen, and seen as loopback.
  const int tcp = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int udp = ::socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  sockaddr_in6 a6{};
  a6.sin6_family = AF_INET6;
  a6.sin6_addr = in6addr_loopback;
  socklen_t len = sizeof a, len6 = sizeof a6;
  ASSERT_EQ(::bind(tcp, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(tcp, 1), 0);
  ASSERT_EQ(::getsockname(tcp, reinterpret_cast<sockaddr *>(&a), &len), 0);
  const bool haveV6 =
      udp >= 0 &&
      ::bind(udp, reinterpret_cast<sockaddr *>(&a6), sizeof a6) == 0 &&
      ::getsockname(udp, reinterpret_cast<sockaddr *>(&a6), &len6) == 0;
  const std::vector<testsupport::BoundSocket> mine =
      testsupport::listeningSocketsOf(::getpid());
  const auto seen = [&](const char *protocol, int port) {
    for (const testsupport::BoundSocket &s : mine)
      if (s.protocol == protocol && s.port == port)
        return s.loopback;
    return false;
  };
  EXPECT_TRUE(seen("tcp", ntohs(a.sin_port)));
  if (haveV6) {
    EXPECT_TRUE(seen("udp6", ntohs(a6.sin6_port)));
  }
  EXPECT_TRUE(testsupport::listenersOutsideLoopback(::getpid()).empty());
  ::close(tcp);
  if (udp >= 0)
    ::close(udp);
}
