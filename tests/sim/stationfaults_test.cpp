// Faults that need a moment of their own, arranged on the simulated clock
// instead of waited for in real time.

#include "simstation.h"
#include "stationoracle.h"

#include <QLocale>
#include <set>

namespace {

// A cable pulled in the middle of a pressure board line: the link keeps
// the part it had while the port is away, and once the port is back that
// part is never joined to the lines that follow. The board sends a line
// every 200 ms, here byte by byte at 19200 baud (0.52 ms a byte), so the
// pull at 2006 ms cuts the line of 2000 ms after its eleventh byte.
TEST(StationOnTheBench, LineCutByAPulledCableIsNotJoinedToTheNext) {
  QLocale::setDefault(QLocale::c());
  SimStation sim(16, QDateTime(QDate(2026, 6, 10), QTime(9, 0)));
  ASSERT_EQ(sim.bench.loadScript("0 split 8 bytes\n"
                                 "2.006 pull 8\n"
                                 "2.306 plug 8\n"),
            "");
  std::vector<QString> parsed;
  sim.station->lineObserver = [&](Kalvora::Link l, const QString &buffer) {
    if (l == Kalvora::Link::MSC1211)
      parsed.push_back(buffer);
  };
  // The lines the board put on the wire whole, and the one the pull cut.
  std::set<QString> whole;
  QByteArray line, cut;
  sim.bench.onDelivered = [&](int port, const QByteArray &bytes) {
    if (port != 8)
      return;
    line += bytes;
    if (line.endsWith("\r\n")) {
      whole.insert(QString::fromLatin1(line));
      line.clear();
    }
  };
  sim.bench.onCable = [&](int port, bool in) {
    if (port == 8 && !in) {
      cut = line;
      line.clear();
    }
  };

  sim.bench.runUntil(2100);
  EXPECT_FALSE(sim.station->CommMSC1211->portOpen());
  EXPECT_EQ(cut.size(), 11) << cut.toStdString();
  EXPECT_EQ(sim.station->RxMSC1211, QString::fromLatin1(cut))
      << "the part of the cut line stays while the port is away";
  const std::size_t beforePlug = parsed.size();

  sim.bench.runUntil(4000);
  EXPECT_TRUE(sim.station->CommMSC1211->portOpen());
  EXPECT_GE(parsed.size(), beforePlug + 8) << "the board is read again";
  for (const QString &p : parsed)
    EXPECT_TRUE(whole.count(p))
        << "a line pieced together across the pull: " << p.toStdString();
  EXPECT_TRUE(sim.messages.isEmpty());
}

// Each temperature answer is shown under the channel it answers: the tick
// that asks channel N - 1 leaves the counter at N, and the answer comes in
// long before the next tick, even in pieces. On the bench this holds for
// every answer; in real time a late answer may land one label on.
TEST(StationOnTheBench, EveryTemperatureAnswerLandsUnderItsOwnChannel) {
  QLocale::setDefault(QLocale::c());
  SimStation sim(41, QDateTime(QDate(2026, 6, 10), QTime(9, 0)));
  ASSERT_EQ(sim.bench.loadScript("20 split 1 random\n"), "");
  QByteArray asked, lastAsked;
  sim.bench.onSent = [&](int port, const QByteArray &bytes) {
    if (port != 1)
      return;
    asked += bytes;
    if (asked.endsWith('\r'))
      lastAsked = std::exchange(asked, {});
  };
  int answers = 0;
  std::vector<std::string> wrong;
  sim.station->lineObserver = [&](Kalvora::Link l, const QString &buffer) {
    if (l != Kalvora::Link::ADAM)
      return;
    ++answers;
    const int k = sim.station->AdamKanal;
    const QByteArray own = QByteArray("#02") + char('0' + k - 1) + '\r';
    if (lastAsked != own)
      wrong.push_back("\"" + buffer.toStdString() + "\" answers " +
                      lastAsked.toStdString() + ", counter at " +
                      std::to_string(k));
  };
  // The labels as the oracle reads the answers, checked after each parse.
  QObject::connect(sim.station.get(), &Kalvora::lineParsed, sim.station.get(),
                   [&](Kalvora::Link l) {
                     if (l != Kalvora::Link::ADAM)
                       return;
                     const int k = sim.station->AdamKanal;
                     if (k < 1 || k > 8) // a late answer there is shown nowhere
                       return;
                     const QString shown =
                         sim.station->lbl_Temperatur[k]->text();
                     const auto want = oracle::temperature(
                         sim.station->RxADAM.toLatin1(), QLatin1Char('.'));
                     if (!want || shown != *want)
                       wrong.push_back("lbl_Temperatur(" + std::to_string(k) +
                                       ") shows " + shown.toStdString());
                   });
  sim.bench.runUntil(40000);
  // 40 s of ticks every 100 ms, nine of ten asking a channel.
  EXPECT_GE(answers, 350);
  EXPECT_TRUE(wrong.empty())
      << wrong.size() << " of " << answers << ", the first: " << wrong.front();
}

} // namespace
