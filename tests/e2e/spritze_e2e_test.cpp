// The syringe test tool against the simulated stepper module, end to end:
// the window in this process with the real serial layer over labsim's
// pseudo-terminal, in real time. The tool has no receive handler, so each
// command shows the reply that waited for it.
#include "labsimrun.h"

#include "serial/portfactory.h"
#include "spritze/Form1.h"

#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

QByteArray hex(const char *text) { return QByteArray::fromHex(text); }

} // namespace

TEST(SpritzeRun, StatusShowsThePositionTheModuleReported) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  QLocale::setDefault(QLocale::c());
  e2e::Labsim sim(dir.path(), 31,
                  {QStringLiteral("--scenario"), QStringLiteral("syringe")});
  ASSERT_TRUE(sim.start(1)) << sim.error().toStdString();
  sim.exportPorts();
  spritze::Form1 form(serial::SystemPortFactory::instance());
  QStringList messages;
  form.messageBox = [&](const QString &text) { messages << text; };
  ASSERT_TRUE(form.TMCL3->portOpen()) << form.TMCL3->openError().toStdString();

  // Until every frame sent so far is answered and the replies wait in the
  // tool's port.
  auto answered = [&](std::size_t count) {
    return e2e::pumpEvents(3000, [&] {
      sim.update();
      const std::vector<e2e::FramePair> f = sim.frames(1);
      std::size_t replies = 0;
      for (const e2e::FramePair &p : f)
        replies += p.reply.size() == 9;
      return replies >= count && form.TMCL3->inBufferCount() >= 9;
    });
  };

  form.drivein->click(); // speed 20, towards 1070000
  EXPECT_EQ(form.Label1->text(), QStringLiteral("0")); // nothing waited yet
  ASSERT_TRUE(answered(2)) << sim.logTail().toStdString();
  e2e::pumpEvents(1000); // the plunger moves some 600 steps a second
  // Stop takes in the two replies that waited; the first counts.
  form.Stop->click();
  EXPECT_EQ(form.Label1->text(), QStringLiteral("20"));
  ASSERT_TRUE(answered(3)) << sim.logTail().toStdString();
  form.Status->click();
  EXPECT_EQ(form.Label1->text(), QStringLiteral("0")); // the stop's reply
  ASSERT_TRUE(answered(4)) << sim.logTail().toStdString();
  form.Status->click();

  sim.update();
  const std::vector<e2e::FramePair> f = sim.frames(1);
  ASSERT_GE(f.size(), 4u);
  const qint32 reported = e2e::frameValue(f[3].reply);
  EXPECT_EQ(form.Label1->text(), QString::number(reported));
  EXPECT_GT(reported, 300);
  EXPECT_LT(reported, 5000);

  form.Ende->click();
  EXPECT_TRUE(form.hasEnded());
  // The module answers the last frames too before labsim ends.
  e2e::pumpEvents(3000, [&] {
    sim.update();
    const std::vector<e2e::FramePair> f = sim.frames(1);
    return f.size() >= 6 && f[5].reply.size() == 9;
  });
  EXPECT_EQ(sim.stop(), 0);
  const std::vector<QByteArray> sent = {
      hex("01 05 04 00 00 00 00 14 1E"), hex("01 04 00 00 00 10 53 B0 18"),
      hex("01 03 00 00 00 00 00 00 04"), hex("01 06 01 00 00 00 00 00 08"),
      hex("01 06 01 00 00 00 00 00 08"), hex("01 03 00 00 00 00 00 00 04")};
  const std::vector<e2e::FramePair> all = sim.frames(1);
  ASSERT_EQ(all.size(), sent.size()) << sim.logTail().toStdString();
  for (std::size_t i = 0; i < sent.size(); ++i)
    EXPECT_EQ(all[i].request.toHex(' '), sent[i].toHex(' ')) << i;
  // The motor stood still: the second "Status" read the same position.
  EXPECT_EQ(e2e::frameValue(all[4].reply), reported);
  EXPECT_TRUE(messages.isEmpty()) << messages.join('\n').toStdString();
}
