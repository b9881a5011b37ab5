// The syringe pump station on the bench: the window and labsim's stepper
// module in one process, on the simulated clock, so the dosing's timed
// wait and the plunger's motion are exact.

#include "simharness.h"

#include "dosalix/Form1.h"
#include "tools/labsim/instruments.h"

#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <gtest/gtest.h>
#include <vector>

namespace {

QByteArray hex(const char *text) { return QByteArray::fromHex(text); }

const QByteArray SetSpeed200 = hex("01 05 04 00 00 00 00 C8 D2");
const QByteArray SetSpeed2000 = hex("01 05 04 00 00 00 07 D0 E1");
const QByteArray GetPosition = hex("01 06 01 00 00 00 00 00 08");
// A bubble of 2 µl at speed 200: 1029 steps, then the last 61 fast.
const QByteArray MoveBy1029 = hex("01 04 01 00 00 00 04 05 0F");
const QByteArray MoveBy61 = hex("01 04 01 00 00 00 00 3D 43");
constexpr qint32 BubbleSteps = 1029 + 61;
constexpr int BubbleWaitMs = 159;

// The program's waits hold the window's thread; on the bench the time
// passes for the module meanwhile.
class BenchSleeper final : public dosalix::Sleeper {
public:
  explicit BenchSleeper(simbench::Bench &bench) : bench_(bench) {}
  void sleepMs(std::int32_t ms) override {
    waits.push_back(ms);
    bench_.hold(ms);
  }
  std::vector<int> waits;

private:
  simbench::Bench &bench_;
};

struct Sent {
  labsim::Micros at;
  QByteArray frame;
};

class SyringeOnTheBench : public ::testing::Test {
protected:
  void SetUp() override {
    QLocale::setDefault(QLocale::c());
    form = std::make_unique<dosalix::Form1>(bench.ports, bench.clock, sleeper,
                                            bench.timers);
    form->messageBox = [this](const QString &t) { messages << t; };
    form->askYesNo = [this](const QString &t) {
      messages << t;
      return false;
    };
    form->saveFileDialog = [](const QString &) { return QString(); };
    // The window writes a frame byte by byte; each frame is kept with the
    // moment of its first byte.
    bench.onSent = [this](int, const QByteArray &bytes) {
      for (char b : bytes) {
        if (sent.empty() || sent.back().frame.size() == 9)
          sent.push_back({bench.now(), {}});
        sent.back().frame.append(b);
      }
    };
    bench.attach();
  }
  void TearDown() override { form.reset(); }

  simbench::Bench bench{"syringe", 22,
                        QDateTime(QDate(2026, 6, 10), QTime(10, 0))};
  BenchSleeper sleeper{bench};
  std::unique_ptr<dosalix::Form1> form;
  std::vector<Sent> sent;
  QStringList messages;
};

TEST_F(SyringeOnTheBench, BubbleWaitsItsTimeAndMovesThePlungerByItsSteps) {
  bench.runUntil(1000);
  ASSERT_EQ(form->Label1->text(), QStringLiteral("0"));
  // The poll pauses: its last reply is in within a few milliseconds.
  form->Timer1.stop();
  bench.runFor(50);
  const std::size_t before = sent.size();
  const labsim::Micros clicked = bench.now();
  form->Blase->click();
  form->Timer1.start();
  EXPECT_EQ(sleeper.waits, (std::vector<int>{BubbleWaitMs, 1}));
  EXPECT_EQ(bench.now() - clicked, (BubbleWaitMs + 1) * 1000);

  ASSERT_GE(sent.size(), before + 5);
  const std::vector<QByteArray> dosing = {SetSpeed200, MoveBy1029, SetSpeed2000,
                                          MoveBy61, SetSpeed200};
  for (std::size_t i = 0; i < dosing.size(); ++i)
    EXPECT_EQ(sent[before + i].frame.toHex(' '), dosing[i].toHex(' ')) << i;
  // The fast rest goes out exactly the wait after the slow move.
  EXPECT_EQ(sent[before + 2].at - sent[before + 1].at, BubbleWaitMs * 1000);

  // On the exact clock the slow move is still under way (the module
  // ramps its speed up) when the fast rest arrives 159 ms plus two frames'
  // line time later, and the rest is counted from where the plunger is
  // then: it ends beyond the bubble's 1029 steps, short of 1029 + 61.
  bench.runFor(1000);
  const qint32 end = form->Label1->text().toInt();
  EXPECT_GT(end, 1029);
  EXPECT_LT(end, BubbleSteps);
  // It stands there, and the window shows what the module reports.
  bench.runFor(2000);
  EXPECT_EQ(form->Label1->text(), QString::number(end));
  auto *module = dynamic_cast<labsim::StepperModule *>(
      &bench.scenario().port(1)->device());
  ASSERT_NE(module, nullptr);
  EXPECT_EQ(module->position(bench.now()), end);
  EXPECT_FALSE(module->moving(bench.now()));
  EXPECT_TRUE(messages.isEmpty()) << messages.join('\n').toStdString();
}

} // namespace
