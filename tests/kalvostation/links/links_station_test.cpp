// The station window's instrument links driven through in-memory ports:
// what each poll sends, what each completed line shows and keeps, and that
// no line of any kind, cut anywhere, upsets the station.
#include "stationfixture.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace {

QList<QByteArray> writesOf(serial::MemoryCommPort &p) { return p.writes(); }

QString text(QLabel *l) { return l->text(); }

} // namespace

using Station = StationTest;

// ---- temperature scanner ----

TEST_F(Station, TenScanTicksSendTheChannelRequestsThenPause) {
  adam().takeSent();
  QList<QByteArray> perTick;
  for (int i = 0; i < 10; ++i) {
    const qsizetype before = adam().sent().size();
    station->TimerADAM_Timer();
    perTick << adam().sent().mid(before);
  }
  const QList<QByteArray> expected = {"#020\r", "#021\r", "#022\r", "#023\r",
                                      "#024\r", "#025\r", "#026\r", "#027\r",
                                      "",       "#020\r"};
  EXPECT_EQ(perTick, expected);
  EXPECT_EQ(adam().sent(), QByteArray("#020\r#021\r#022\r#023\r#024\r#025\r"
                                      "#026\r#027\r#020\r"));
  EXPECT_EQ(station->AdamKanal, 1);
}

TEST_F(Station, TemperatureAnswerLandsUnderTheCounterOfItsTick) {
  for (int i = 0; i < 3; ++i)
    station->TimerADAM_Timer();
  adam().feed(">+0123.4\r");
  EXPECT_EQ(text(station->lbl_Temperatur[3]), QStringLiteral("123.4"));
  EXPECT_TRUE(station->RxADAM.isEmpty());

  // An answer that completes only after the next tick goes one label on.
  adam().feed(">+0050.");
  station->TimerADAM_Timer();
  adam().feed("0\r");
  EXPECT_EQ(text(station->lbl_Temperatur[4]), QStringLiteral("50"));
  EXPECT_EQ(text(station->lbl_Temperatur[3]), QStringLiteral("123.4"));
}

TEST_F(Station, TemperatureAnswerAtTheQuietTickIsDropped) {
  QStringList before;
  for (int i = 1; i <= 8; ++i)
    before << text(station->lbl_Temperatur[i]);
  EXPECT_EQ(before.first(), QStringLiteral("Temperatur 2"));
  EXPECT_EQ(before.last(), QStringLiteral("Temperatur 1"));
  for (int i = 0; i < 9; ++i)
    station->TimerADAM_Timer();
  ASSERT_EQ(station->AdamKanal, 0);
  adam().feed(">+0077.7\r"); // a late answer to "#027"
  for (int i = 1; i <= 8; ++i)
    EXPECT_EQ(text(station->lbl_Temperatur[i]), before[i - 1]) << i;
  EXPECT_TRUE(station->RxADAM.isEmpty());
}

TEST_F(Station, TemperatureAnswerSplitIntoBytesIsShownOnce) {
  int lines = 0;
  station->lineObserver = [&](Kalvora::Link link, const QString &) {
    lines += link == Kalvora::Link::ADAM;
  };
  for (int i = 0; i < 8; ++i)
    station->TimerADAM_Timer();
  adam().feedBytewise(">-0012.5\r");
  EXPECT_EQ(lines, 1);
  EXPECT_EQ(text(station->lbl_Temperatur[8]), QStringLiteral("-12.5"));

  // An answer, its CR and the first character of the next: nothing yet.
  adam().feed(">+0001.0\r>");
  EXPECT_EQ(lines, 1);
  adam().feed("+0002.0\r");
  EXPECT_EQ(lines, 2);
  EXPECT_EQ(text(station->lbl_Temperatur[8]), QStringLiteral("1"));
}

// ---- gear pump ----

TEST_F(Station, PumpPollAsksSpeedThenCurrent) {
  EXPECT_EQ(hnp().sent(), QByteArray("SOR0\r")); // start-up, once
  hnp().takeSent();
  station->TimerHNP_Timer();
  EXPECT_EQ(writesOf(hnp()),
            (QList<QByteArray>{QByteArray("GN\r"), QByteArray("GRC\r")}));
}

TEST_F(Station, PumpAnswersTogetherOrOneByOne) {
  station->TimerHNP_Timer();
  hnp().feed("1500\r\n230\r\n");
  EXPECT_EQ(station->DrehzahlIst, 1500);
  EXPECT_EQ(station->Motorstrom, 230);
  EXPECT_EQ(text(station->LabelHNP), QStringLiteral("1500\r\n230\r\n"));
  EXPECT_EQ(text(station->lbl_Drehzahl_Ist), QStringLiteral("1500"));
  EXPECT_EQ(text(station->lbl_Stromaufnahme_pumpe), QStringLiteral("230"));

  // The speed answer on its own leaves the current as it was ...
  station->TimerHNP_Timer();
  hnp().feed("1510\r\n");
  EXPECT_EQ(station->DrehzahlIst, 1510);
  EXPECT_EQ(station->Motorstrom, 230);
  EXPECT_EQ(text(station->lbl_Stromaufnahme_pumpe), QStringLiteral("230"));
  // ... and the current answer that follows is not taken for a speed.
  hnp().feed("241\r\n");
  EXPECT_EQ(station->DrehzahlIst, 1510);
  EXPECT_EQ(station->Motorstrom, 241);
  EXPECT_EQ(text(station->lbl_Drehzahl_Ist), QStringLiteral("1510"));
  EXPECT_EQ(text(station->lbl_Stromaufnahme_pumpe), QStringLiteral("241"));
  EXPECT_EQ(text(station->LabelHNP), QStringLiteral("241\r\n"));
}

TEST_F(Station, PumpAnswerThatIsNoSixteenBitNumberKeepsTheValue) {
  station->TimerHNP_Timer();
  hnp().feed("1500\r\n230\r\n");
  for (const QByteArray &answer :
       {QByteArray("Unknown command\r\nInvalid parameter\r\n"),
        QByteArray("40000\r\n-99999\r\n"), QByteArray("OK\r\n"),
        QByteArray("\r\n\r\n")}) {
    station->TimerHNP_Timer();
    hnp().feed(answer);
    EXPECT_EQ(station->DrehzahlIst, 1500) << answer.constData();
    EXPECT_EQ(station->Motorstrom, 230) << answer.constData();
    EXPECT_EQ(text(station->lbl_Drehzahl_Ist), QStringLiteral("1500"));
  }
}

TEST_F(Station, PumpCommandSendsTheTypedText) {
  hnp().takeSent();
  station->Text1->setText(QStringLiteral("V500"));
  station->Command1->click();
  EXPECT_EQ(hnp().sent(), QByteArray("V500\r"));
}

TEST_F(Station, RampRunsTenToThreeNinetyThenZeroAndStops) {
  hnp().takeSent();
  station->Command2->click();
  EXPECT_TRUE(station->TimerRampe.isActive());
  EXPECT_FALSE(station->CheckBack->isEnabled());
  QList<QByteArray> expected;
  for (int s = 10; s <= 390; s += 10)
    expected << QByteArray("V") + QByteArray::number(s) + "\r";
  expected << QByteArray("V0\r");
  for (int tick = 0; tick < 40; ++tick)
    station->TimerRampe_Timer();
  EXPECT_EQ(writesOf(hnp()), expected);
  EXPECT_FALSE(station->TimerRampe.isActive());
  EXPECT_TRUE(station->CheckBack->isEnabled());
  EXPECT_EQ(station->RampenStufe, 0);
  EXPECT_EQ(text(station->lbl_Drehzahl_Soll), QStringLiteral("0"));
}

TEST_F(Station, RampBackwardsPauseAndResume) {
  station->CheckBack->click();
  EXPECT_EQ(station->Richtung, QStringLiteral("-"));
  station->Command2->click();
  hnp().takeSent();
  station->TimerRampe_Timer();
  EXPECT_EQ(hnp().sent(), QByteArray("V-10\r"));
  EXPECT_EQ(text(station->lbl_Drehzahl_Soll), QStringLiteral("-10"));

  for (int tick = 2; tick <= 12; ++tick)
    station->TimerRampe_Timer();
  hnp().takeSent();
  station->Command2->click(); // pause: nothing sent, the box is free again
  EXPECT_FALSE(station->TimerRampe.isActive());
  EXPECT_TRUE(station->CheckBack->isEnabled());
  station->CheckBack->click(); // forwards from now on
  EXPECT_TRUE(station->Richtung.isEmpty());
  station->Command2->click();
  EXPECT_TRUE(hnp().sent().isEmpty());
  station->TimerRampe_Timer();
  EXPECT_EQ(hnp().sent(), QByteArray("V130\r"));
}

TEST_F(Station, StatusLineShowsTheRampsStepAndCommandedSpeed) {
  const auto ramp = [this] {
    return station->statusLine->partText(statusline::Slot::Ramp);
  };
  EXPECT_TRUE(ramp().isEmpty());
  station->CheckBack->click();
  station->Command2->click();
  EXPECT_EQ(ramp(), QStringLiteral("Rampe: Stufe 0 von 40"));
  for (int tick = 0; tick < 3; ++tick)
    station->TimerRampe_Timer();
  EXPECT_EQ(ramp(), QStringLiteral("Rampe: Stufe 3 von 40, Soll -30 1/min"));
  station->Command2->click(); // paused: the last speed stays in force
  EXPECT_EQ(ramp(),
            QStringLiteral("Rampe angehalten: Stufe 3 von 40, Soll -30 1/min"));
  station->Command2->click();
  for (int tick = 3; tick < 40; ++tick)
    station->TimerRampe_Timer();
  EXPECT_FALSE(station->TimerRampe.isActive());
  EXPECT_TRUE(ramp().isEmpty());
}

TEST_F(Station, RampStopsWhenTheFeedVesselIsEmpty) {
  station->CheckBack->click();
  station->Command2->click();
  station->TimerRampe_Timer();
  waage().feed("S   -200.000 g\r\n");
  ASSERT_EQ(station->WaageMasse, -200.0);
  hnp().takeSent();
  station->TimerRampe_Timer();
  EXPECT_EQ(hnp().sent(), QByteArray("V-0\r"));
  EXPECT_FALSE(station->TimerRampe.isActive());
  EXPECT_TRUE(station->CheckBack->isEnabled());
  EXPECT_EQ(station->RampenStufe, 0);
}

// ---- Coriolis flow meter ----

TEST_F(Station, FlowMeterPollAndValues) {
  cori().takeSent();
  station->TimerCORI_Timer();
  EXPECT_EQ(cori().sent(), QByteArray(":06800401220120\r\n"));

  cori().feed(":06800201227D00\r\n");
  EXPECT_EQ(text(station->lbl_CORI), QStringLiteral("3.333"));
  EXPECT_DOUBLE_EQ(station->CoriFlow, 3.333);
  cori().feed(":0680020122A3D6\r\n");
  EXPECT_EQ(text(station->lbl_CORI), QStringLiteral("-49.155"));
  EXPECT_DOUBLE_EQ(station->CoriFlow, -49.155);

  // A status answer carries no value: the last flow stays.
  cori().feed(":0480000000\r\n");
  EXPECT_EQ(text(station->lbl_CORI), QStringLiteral("-49.155"));
  EXPECT_DOUBLE_EQ(station->CoriFlow, -49.155);
  EXPECT_EQ(text(station->Label20), QStringLiteral(":0480000000\r\n"));
  // A line too short to reach the value gives the flow 0.
  cori().feed("ERR\r\n");
  EXPECT_EQ(text(station->lbl_CORI), QStringLiteral("0"));
  EXPECT_DOUBLE_EQ(station->CoriFlow, 0);
}

TEST_F(Station, FlowMeterShowsEachPieceAndConvertsOnce) {
  int lines = 0;
  station->lineObserver = [&](Kalvora::Link link, const QString &) {
    lines += link == Kalvora::Link::CORI;
  };
  const QByteArray answer(":06800201223E80\r\n"); // 16000
  QString shown;
  for (char c : answer) {
    cori().feed(QByteArray(1, c));
    shown += QLatin1Char(c);
    EXPECT_EQ(text(station->Label20), shown);
    if (shown.size() < answer.size()) {
      EXPECT_EQ(lines, 0);
    }
  }
  EXPECT_EQ(lines, 1);
  EXPECT_EQ(text(station->lbl_CORI), QStringLiteral("1.667"));
}

// ---- pressure board ----

TEST_F(Station, PressureLineGivesLoggedValueAndSystemPressure) {
  msc().feed("0.0125;1.0;7;8;9;10\r\n");
  EXPECT_DOUBLE_EQ(station->MscValue0, 12.5);
  EXPECT_DOUBLE_EQ(station->PGesamt, 1.737);
  EXPECT_EQ(text(station->lbl_Pges), QStringLiteral("1.737"));
  EXPECT_TRUE(station->RxMSC1211.isEmpty());
}

TEST_F(Station, ShortPressureLineIsKeptAndJoinedToTheNext) {
  msc().feed("0.0125;1.0;7;8;9;10\r\n");
  msc().feed("0.5;0.5;1;2\r\n");
  EXPECT_DOUBLE_EQ(station->PGesamt, 1.737);
  EXPECT_EQ(station->RxMSC1211, QStringLiteral("0.5;0.5;1;2\r\n"));
  msc().feed("0.9;0.9;1;2;3;4\r\n");
  EXPECT_DOUBLE_EQ(station->MscValue0, 500);
  EXPECT_DOUBLE_EQ(station->PGesamt, 0.128);
  EXPECT_TRUE(station->RxMSC1211.isEmpty());
}

TEST_F(Station, PressureBoardWithoutSeparatorsCannotGrowTheBuffer) {
  for (int i = 0; i < 5000; ++i) {
    msc().feed("1.234 1.000 no separators\r\n");
    ASSERT_LE(station->RxMSC1211.size(), links::MaxBufferChars);
  }
  EXPECT_FALSE(station->RxMSC1211.isEmpty());
  // A good board line joins the kept text once and is read from then on.
  msc().feed("0;0;0;0;0;0\r\n");
  EXPECT_TRUE(station->RxMSC1211.isEmpty());
  msc().feed("0.0125;1.0;0;0;0;0\r\n");
  EXPECT_DOUBLE_EQ(station->PGesamt, 1.737);
}

// ---- balance ----

TEST_F(Station, BalanceLineSetsMassAndStability) {
  EXPECT_FALSE(station->WaageMasse.has_value());
  EXPECT_EQ(text(station->Label11), QStringLiteral("Label11"));
  waage().feed("S    -12.345 g\r\n");
  EXPECT_EQ(station->WaageMasse, -12.345);
  EXPECT_EQ(station->WaageEinheit, QStringLiteral("g"));
  EXPECT_TRUE(station->waageStable->isChecked());
  EXPECT_EQ(text(station->WaageWert), QStringLiteral("-12.345"));
  EXPECT_TRUE(text(station->Label11).isEmpty());
  waage().feed("S    -12.345  \r\n");
  EXPECT_FALSE(station->waageStable->isChecked());
  EXPECT_EQ(station->WaageEinheit, QStringLiteral(" "));
}

TEST_F(Station, MassFlowFromTheChangeBetweenTicks) {
  waage().feed("      12.500 g\r\n");
  station->TimerMassenstrom_Timer(); // compares with the empty start
  EXPECT_DOUBLE_EQ(station->Massenstrom, 2500);
  EXPECT_EQ(text(station->LabelMassenstrom), QStringLiteral("2500"));
  waage().feed("      10.000 g\r\n");
  station->TimerMassenstrom_Timer();
  waage().feed("       9.500 g\r\n");
  station->TimerMassenstrom_Timer();
  EXPECT_DOUBLE_EQ(station->Massenstrom, 100);
  EXPECT_EQ(station->WaageMasseAlt, 9.5);
  // No new line: from the next tick on the flow is 0.
  station->TimerMassenstrom_Timer();
  EXPECT_EQ(text(station->LabelMassenstrom), QStringLiteral("0"));
}

TEST_F(Station, TareSendsT) {
  waage().takeSent();
  station->btn_Tara->click();
  EXPECT_EQ(waage().sent(), QByteArray("t\r"));
}

// ---- regional settings ----

TEST_F(Station, CaptionsUseTheUsersDecimalSeparator) {
  QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
  for (int i = 0; i < 3; ++i)
    station->TimerADAM_Timer();
  adam().feed(">+0123.4\r");
  cori().feed(":0680020122A3D6\r\n");
  msc().feed("0.0125;1.0;0;0;0;0\r\n");
  waage().feed("S    -12.345 g\r\n");
  EXPECT_EQ(text(station->lbl_Temperatur[3]), QStringLiteral("123,4"));
  EXPECT_EQ(text(station->lbl_CORI), QStringLiteral("-49,155"));
  EXPECT_EQ(text(station->lbl_Pges), QStringLiteral("1,737"));
  EXPECT_EQ(text(station->WaageWert), QStringLiteral("-12,345"));
}

// ---- lines no instrument should send ----

TEST_F(Station, BadLinesCutAnywhereNeverUpsetAnyLink) {
  QByteArray everyCode;
  for (int i = 0; i < 256; ++i)
    everyCode += char(i);
  const QList<QByteArray> bad = {
      QByteArray(),
      QByteArray("\r\n"),
      QByteArray("\r"),
      QByteArray("\n"),
      QByteArray("\r\r\n\n"),
      QByteArray("garbage;without;any;number;at;all\r\n"),
      QByteArray(";;;;;;;;;;\r\n"),
      QByteArray("1e400;-1e400;9e9999;;;\r\n"),
      QByteArray("99999999999999999999\r\n-99999999999999999999\r\n"),
      everyCode + "\r\n",
      everyCode, // no line end at all
      QByteArray(3000, '7') + "\r\n",
      QByteArray(3000, 'x'), // over-long without a line end
  };
  // What each port gets after a bad line to empty its buffer, and a good
  // line whose value must then show as usual.
  struct LinkCase {
    int port;
    QByteArray flush;
    QByteArray good;
    std::function<bool(Kalvora &)> shows;
  };
  const QList<LinkCase> linkCases = {
      {1, "\r", ">+0042.0\r",
       [](Kalvora &k) {
         return k.AdamKanal < 1 ||
                k.lbl_Temperatur[k.AdamKanal]->text() == QStringLiteral("42");
       }},
      {3, "\r\n", "1234\r\n56\r\n",
       [](Kalvora &k) { return k.DrehzahlIst == 1234 && k.Motorstrom == 56; }},
      {4, "\r\n", ":06800201227D00\r\n",
       [](Kalvora &k) { return k.CoriFlow == 3.333; }},
      {7, "\r\n", "S      1.500 g\r\n",
       [](Kalvora &k) { return k.WaageMasse == 1.5; }},
      {8, ";;;;;\r\n", "0.0125;1.0;0;0;0;0\r\n",
       [](Kalvora &k) { return k.PGesamt == 1.737; }},
  };
  for (const LinkCase &lc : linkCases) {
    serial::MemoryCommPort &p = port(lc.port);
    for (const QByteArray &line : bad) {
      for (qsizetype cut = 0; cut <= line.size(); ++cut) {
        station->TimerADAM_Timer();
        station->TimerHNP_Timer();
        p.feed(line.left(cut));
        p.feed(line.mid(cut));
      }
      p.feed(lc.flush);
      p.feed(lc.good);
      EXPECT_TRUE(lc.shows(*station))
          << "COM" << lc.port << " after " << line.left(30).toHex().constData();
      for (const QString *buffer :
           {&station->RxADAM, &station->RxHNP, &station->RxCORI,
            &station->RxWaage, &station->RxMSC1211})
        EXPECT_LE(buffer->size(), links::MaxBufferChars);
    }
  }
}
