// Sensor faults, a silent scanner channel and an adapter plugged in late,
// against the real station window on labsim's pseudo-terminals in real
// time: what the window marks, and what the pump hears first.
#include "labsimrun.h"

#include "common/clock.h"
#include "kalvostation/Kalvora.h"
#include "serial/portfactory.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLocale>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <memory>

namespace {

class StationFaults : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    oldCurrent = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(dir.path()));
    QLocale::setDefault(QLocale::c());
  }
  void TearDown() override {
    station.reset();
    sim.reset();
    QDir::setCurrent(oldCurrent);
  }
  void startLabsim(const QByteArray &script) {
    const QString file = QDir(dir.path()).filePath(QStringLiteral("faults"));
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(script);
    f.close();
    sim = std::make_unique<e2e::Labsim>(
        dir.path(), 11, QStringList{QStringLiteral("--script"), file});
    ASSERT_TRUE(sim->start(5)) << sim->error().toStdString();
    sim->exportPorts();
  }
  void startStation() {
    station = std::make_unique<Kalvora>(serial::SystemPortFactory::instance(),
                                        lab::SystemClock::instance());
  }
  bool run(int ms, const std::function<bool()> &done) {
    return e2e::pumpEvents(ms, done);
  }

  QTemporaryDir dir;
  QString oldCurrent;
  std::unique_ptr<e2e::Labsim> sim;
  std::unique_ptr<Kalvora> station;
};

// The pump's adapter appears 10 s after the start under the stable name
// the port map gives: the port opens within 2 s, and the first thing the
// controller hears is "SOR0".
TEST_F(StationFaults, AdapterPluggedInLateOpensAndThePumpGetsSOR0First) {
  ASSERT_NO_FATAL_FAILURE(startLabsim(""));
  const QString byId =
      QDir(dir.path())
          .filePath(QStringLiteral("usb-FTDI_FT232R_USB_UART_A1-if00-port0"));
  qputenv("COM3", QFile::encodeName(byId));
  startStation();
  ASSERT_FALSE(station->CommHNP->portOpen());
  run(10000, {});
  EXPECT_FALSE(station->CommHNP->portOpen());
  sim->update();
  EXPECT_TRUE(sim->fromProgram(3).isEmpty());

  ASSERT_TRUE(QFile::link(sim->links().value(3), byId));
  QElapsedTimer plugged;
  plugged.start();
  ASSERT_TRUE(run(4000, [&] { return station->CommHNP->portOpen(); }));
  EXPECT_LE(plugged.elapsed(), 2000);
  ASSERT_TRUE(run(4000, [&] {
    sim->update();
    return sim->fromProgram(3).size() >= 12 &&
           !station->isStale(Kalvora::Link::HNP);
  })) << sim->logTail().toStdString();
  EXPECT_TRUE(sim->fromProgram(3).startsWith("SOR0\rGN\rGRC\r"))
      << sim->fromProgram(3).left(40).toStdString();
  EXPECT_EQ(sim->fromProgram(3).count("SOR0\r"), 1);
  EXPECT_TRUE(station->statusLine->partText(statusline::Slot::Ports).isEmpty());
  EXPECT_EQ(sim->stop(), 0);
}

// labsim's open thermocouple on channel 3 and a channel 5 that stops
// answering: "Produkt" keeps its "9999" marked faulty, "Kühlung-aus"
// greys with the silent channel's tooltip, the rest stays as it was.
TEST_F(StationFaults, BrokenThermocoupleAndSilentChannelOnTheRealLine) {
  ASSERT_NO_FATAL_FAILURE(startLabsim("3 tc 3 broken\n"
                                      "3 channel 5 silent\n"));
  startStation();
  QLabel *produkt = station->lbl_Temperatur[4];
  QLabel *kuehlungAus = station->lbl_Temperatur[6];
  ASSERT_TRUE(run(6000, [&] { return produkt->text() == "9999"; }))
      << produkt->text().toStdString();
  EXPECT_TRUE(station->temperatureFault(4));
  EXPECT_TRUE(produkt->toolTip().startsWith(QStringLiteral("Fühlerbruch")));
  ASSERT_TRUE(run(6000, [&] { return station->isChannelStale(6); }));
  sim->update();
  const qint64 silencedAt = sim->noteMs(QStringLiteral("channel 5"));
  EXPECT_GE(silencedAt, 0) << sim->logTail().toStdString();
  EXPECT_TRUE(kuehlungAus->toolTip().startsWith(
      QStringLiteral("Kanal 5 antwortet nicht seit")));
  EXPECT_TRUE(station->statusLine->partText(statusline::Slot::Faults)
                  .contains(QStringLiteral("Temperatur Produkt: Fühlerbruch")));
  EXPECT_TRUE(station->statusLine->partText(statusline::Slot::Silent)
                  .contains(QStringLiteral("(Kanal 5): keine Antwort seit")));
  for (int ch : {1, 2, 3, 5, 7, 8}) {
    EXPECT_FALSE(station->isChannelStale(ch)) << ch;
    EXPECT_FALSE(station->temperatureFault(ch)) << ch;
    EXPECT_TRUE(station->lbl_Temperatur[ch]->toolTip().isEmpty()) << ch;
  }
  EXPECT_EQ(sim->stop(), 0);
}

} // namespace
