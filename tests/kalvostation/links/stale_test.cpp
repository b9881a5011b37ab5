// Values that stopped coming are marked: an instrument silent past its
// limit shows its captions greyed with the same text, says since when in
// their tooltip and is named in the status line, until it answers again.
// A ramp step that cannot reach the pump says so.
#include "stationfixture.h"

#include "common/textforms.h"
#include "kalvostation/links/adam.h"

#include <QLabel>
#include <QPushButton>
#include <vector>

namespace {

using Link = Kalvora::Link;

struct Instrument {
  const char *name; // as the status line names it
  Link link;
  int port;
  QByteArray answer;
  qint64 limitMs;
};

const std::vector<Instrument> Instruments = {
    {"Druckplatine", Link::MSC1211, 8, "0.0125;1.0;7;8;9;10\r\n", 2000},
    {"Waage", Link::Waage, 7, "S     12.500 g\r\n", 2000},
    {"Temperaturscanner", Link::ADAM, 1, ">+0123.4\r", 3000},
    {"Durchflussmesser", Link::CORI, 4, ":06800201227D00\r\n", 3000},
    {"Pumpe", Link::HNP, 3, "1500\r\n", 3000},
};

class Stale : public StationTest {
protected:
  void SetUp() override {
    StationTest::SetUp();
    QObject::connect(station.get(), &Kalvora::staleChanged,
                     [this](Link link, bool stale) {
                       changes.push_back({link, stale});
                     });
  }
  // What staleChanged told, in order.
  std::vector<std::pair<Link, bool>> changes;
  QString silent() const {
    return station->statusLine->partText(statusline::Slot::Silent);
  }
  QColor textColour(QLabel *l) const {
    return l->palette().color(QPalette::Active, QPalette::WindowText);
  }
  bool greyed(QLabel *l) const {
    return textColour(l) ==
               l->palette().color(QPalette::Disabled, QPalette::WindowText) &&
           textColour(l) != textColour(station->Label17);
  }
  QList<QLabel *> captions(Link link) const {
    switch (link) {
    case Link::MSC1211:
      return {station->lbl_Pges};
    case Link::Waage:
      return {station->WaageWert, station->LabelMassenstrom};
    case Link::ADAM:
      return {station->lbl_Temperatur.begin() + 1,
              station->lbl_Temperatur.end()};
    case Link::CORI:
      return {station->lbl_CORI, station->Label20};
    case Link::HNP:
      return {station->lbl_Drehzahl_Ist, station->lbl_Stromaufnahme_pumpe,
              station->LabelHNP};
    }
    return {};
  }
  // Half a second on: every instrument but `silenced` answers, then the
  // pump poll ticks. The scanner answers a whole scan, each channel its
  // own request, as its channels are each watched too.
  void step(const Instrument *silenced) {
    clock.advanceMs(500);
    for (const Instrument &i : Instruments) {
      if (&i == silenced)
        continue;
      if (i.link != Link::ADAM) {
        port(i.port).feed(i.answer);
        continue;
      }
      for (int tick = 0; tick <= links::adam::LastChannelStep; ++tick) {
        station->TimerADAM_Timer();
        if (links::adam::isChannelStep(station->AdamKanal))
          port(i.port).feed(i.answer);
      }
    }
    station->TimerHNP_Timer();
  }
};

} // namespace

TEST_F(Stale, SilencedInstrumentIsGreyedAndNamedUntilItAnswers) {
  for (const Instrument &in : Instruments) {
    SCOPED_TRACE(in.name);
    step(nullptr); // every instrument answered at this moment
    const QString answeredAt = lab::timeOfDayText(clock.timeOfDay());
    QStringList texts;
    for (QLabel *l : captions(in.link))
      texts << l->text();
    changes.clear();

    qint64 quiet = 0;
    while (quiet + 500 <= in.limitMs) {
      step(&in);
      quiet += 500;
    }
    EXPECT_FALSE(station->isStale(in.link)) << "at the limit";
    EXPECT_TRUE(silent().isEmpty());
    step(&in);
    quiet += 500;
    ASSERT_TRUE(station->isStale(in.link));
    for (Link other :
         {Link::MSC1211, Link::Waage, Link::ADAM, Link::CORI, Link::HNP})
      EXPECT_EQ(station->isStale(other), other == in.link);
    EXPECT_EQ(changes, (std::vector<std::pair<Link, bool>>{{in.link, true}}));

    QStringList now;
    for (QLabel *l : captions(in.link)) {
      now << l->text();
      EXPECT_TRUE(greyed(l)) << l->objectName().toStdString();
      EXPECT_EQ(l->toolTip(),
                QStringLiteral("keine Antwort seit ") + answeredAt);
    }
    EXPECT_EQ(now, texts) << "the values' text stays";
    EXPECT_EQ(silent(), QStringLiteral("%1: keine Antwort seit %2 s")
                            .arg(QLatin1String(in.name))
                            .arg(quiet / 1000));
    EXPECT_TRUE(station->statusLine->part(statusline::Slot::Silent).warning);
    // The seconds count up with the tick.
    step(&in);
    step(&in);
    EXPECT_EQ(silent(), QStringLiteral("%1: keine Antwort seit %2 s")
                            .arg(QLatin1String(in.name))
                            .arg(quiet / 1000 + 1));
    EXPECT_EQ(station->lastAnswer(in.link),
              clock.now().addMSecs(-(quiet + 1000)));

    // The next answer takes the mark away at once.
    port(in.port).feed(in.answer);
    EXPECT_FALSE(station->isStale(in.link));
    EXPECT_EQ(changes, (std::vector<std::pair<Link, bool>>{{in.link, true},
                                                           {in.link, false}}));
    EXPECT_EQ(station->lastAnswer(in.link), clock.now());
    for (QLabel *l : captions(in.link)) {
      EXPECT_FALSE(greyed(l)) << l->objectName().toStdString();
      EXPECT_TRUE(l->toolTip().isEmpty());
    }
    EXPECT_TRUE(silent().isEmpty());
  }
}

TEST_F(Stale, TwoSilentInstrumentsAreBothNamed) {
  step(nullptr);
  for (int i = 0; i < 8; ++i) {
    clock.advanceMs(500);
    station->TimerHNP_Timer();
  }
  EXPECT_EQ(silent(), QStringLiteral(
                          "Druckplatine: keine Antwort seit 4 s, Waage: keine "
                          "Antwort seit 4 s, Temperaturscanner: keine Antwort "
                          "seit 4 s, Durchflussmesser: keine Antwort seit 4 s, "
                          "Pumpe: keine Antwort seit 4 s"));
}

TEST_F(Stale, BeforeTheFirstAnswerTheSilenceCountsFromTheOpening) {
  clock.advanceMs(3000);
  station->TimerHNP_Timer();
  EXPECT_FALSE(station->isStale(Link::HNP));
  EXPECT_TRUE(station->isStale(Link::Waage));
  EXPECT_FALSE(station->lastAnswer(Link::Waage));
  // The caption still holds its design text; it is greyed all the same.
  EXPECT_EQ(station->WaageWert->text(), QStringLiteral("WaageWert"));
  EXPECT_TRUE(greyed(station->WaageWert));
  EXPECT_EQ(station->WaageWert->toolTip(),
            QStringLiteral("keine Antwort seit ") +
                lab::timeOfDayText(QTime(9, 30, 0)));
  clock.advanceMs(1);
  station->TimerHNP_Timer();
  EXPECT_TRUE(station->isStale(Link::HNP));
}

TEST_F(Stale, ClosedPortIsStaleAndNamedWithThePortsOnly) {
  step(nullptr);
  changes.clear();
  waage().unplug();
  EXPECT_EQ(changes, (std::vector<std::pair<Link, bool>>{{Link::Waage, true}}));
  EXPECT_TRUE(station->isStale(Link::Waage));
  EXPECT_TRUE(greyed(station->WaageWert));
  EXPECT_EQ(
      station->WaageWert->toolTip(),
      QStringLiteral("Schnittstelle nicht verfügbar, letzte Antwort um ") +
          lab::timeOfDayText(QTime(9, 30, 0)));
  EXPECT_EQ(station->statusLine->partText(statusline::Slot::Ports),
            QStringLiteral("COM7 (Waage) nicht verfügbar"));
  for (int i = 0; i < 10; ++i)
    step(nullptr);
  EXPECT_TRUE(silent().isEmpty());

  // Plugged back, the line gets its first interval before it counts as
  // silent again.
  waage().plugBack();
  EXPECT_FALSE(station->isStale(Link::Waage));
  EXPECT_FALSE(greyed(station->WaageWert));
  const Instrument &w = Instruments[1];
  for (int i = 0; i < 5; ++i)
    step(&w);
  EXPECT_TRUE(station->isStale(Link::Waage));
  // Silent since its last answer, before the cable was pulled.
  EXPECT_EQ(silent(), QStringLiteral("Waage: keine Antwort seit 7 s"));
}

TEST_F(Stale, RampStepIntoAClosedPumpPortIsTold) {
  const auto ramp = [this] {
    return station->statusLine->part(statusline::Slot::Ramp);
  };
  station->Command2->click();
  station->TimerRampe_Timer();
  EXPECT_EQ(ramp().fullText(),
            QStringLiteral("Rampe: Stufe 1 von 40, Soll 10 1/min"));
  EXPECT_FALSE(ramp().warning);

  hnp().unplug();
  station->TimerRampe_Timer();
  EXPECT_EQ(ramp().fullText(),
            QStringLiteral("Rampe: Pumpe nicht verbunden, Stufe 2 von 40, "
                           "Soll 20 1/min nicht gesendet"));
  EXPECT_TRUE(ramp().warning);
  station->Command2->click(); // paused: still not sent
  EXPECT_EQ(ramp().fullText(),
            QStringLiteral("Rampe angehalten: Pumpe nicht verbunden, Stufe 2 "
                           "von 40, Soll 20 1/min nicht gesendet"));
  station->Command2->click();

  // Back, the next step reaches the pump.
  hnp().plugBack();
  hnp().takeSent();
  station->TimerRampe_Timer();
  EXPECT_EQ(hnp().sent(), QByteArray("V30\r"));
  EXPECT_EQ(ramp().fullText(),
            QStringLiteral("Rampe: Stufe 3 von 40, Soll 30 1/min"));

  // The ramp's end that never reached the pump stays told.
  hnp().unplug();
  waage().feed("S   -200.000 g\r\n");
  station->TimerRampe_Timer();
  EXPECT_FALSE(station->TimerRampe.isActive());
  EXPECT_EQ(ramp().fullText(),
            QStringLiteral("Rampe beendet: Pumpe nicht verbunden, Soll 0 1/min "
                           "nicht gesendet"));
  // Until a new ramp starts.
  hnp().plugBack();
  station->Command2->click();
  EXPECT_EQ(ramp().fullText(), QStringLiteral("Rampe: Stufe 0 von 40"));
}
