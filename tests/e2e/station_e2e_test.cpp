// The reactor station against the simulated plant, end to end: the window
// in this process with the real serial layer over labsim's
// pseudo-terminals, in real time, under the regional settings of the
// environment (the application object took them as the program does).
// What the station shows and logs is held against what labsim's traffic log
// says it sent, converted by the oracle written out in this folder, never
// by the station's own parsers; every line the station takes in is checked
// right after its parser ran.
#include "labsimrun.h"
#include "stationoracle.h"
#include "testlocale.h"

#include "common/clock.h"
#include "common/recordevents.h"
#include "common/textforms.h"
#include "kalvostation/Kalvora.h"
#include "kalvostation/Protokoll.h"
#include "kalvostation/links/adam.h"
#include "kalvostation/links/cori.h"
#include "kalvostation/links/hnp.h"
#include "kalvostation/links/lineassembly.h"
#include "kalvostation/links/msc1211.h"
#include "kalvostation/links/waage.h"
#include "serial/portfactory.h"

#include <QAction>
#include <QCheckBox>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <set>
#include <thread>

namespace {

using Link = Kalvora::Link;
using e2e::DeviceLine;

constexpr std::array<Link, 5> AllLinks = {Link::ADAM, Link::HNP, Link::CORI,
                                          Link::Waage, Link::MSC1211};

int portOf(Link l) {
  switch (l) {
  case Link::ADAM:
    return 1;
  case Link::HNP:
    return 3;
  case Link::CORI:
    return 4;
  case Link::Waage:
    return 7;
  case Link::MSC1211:
    return 8;
  }
  return 0;
}

const char *nameOf(Link l) {
  switch (l) {
  case Link::ADAM:
    return "CommADAM";
  case Link::HNP:
    return "CommHNP";
  case Link::CORI:
    return "CommCORI";
  case Link::Waage:
    return "CommWaage";
  case Link::MSC1211:
    return "CommMSC1211";
  }
  return "?";
}

QByteArray lineEndOf(Link l) {
  return l == Link::ADAM ? QByteArrayLiteral("\r") : QByteArrayLiteral("\r\n");
}

// Text with its control characters made visible, for messages.
std::string visible(const QByteArray &bytes) {
  std::string out;
  for (char c : bytes) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '\r')
      out += "\\r";
    else if (c == '\n')
      out += "\\n";
    else if (u < 0x20 || u >= 0x7f) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", u);
      out += hex;
    } else
      out += c;
  }
  return out;
}
std::string visible(const QString &text) { return visible(text.toLatin1()); }

// The first device line of a buffer, with its line end (the whole buffer
// when it holds only one).
QByteArray firstLine(const QByteArray &buffer, const QByteArray &end) {
  const qsizetype at = buffer.indexOf(end);
  return at < 0 ? buffer : buffer.left(at + end.size());
}

// The answer forms the instruments send when nothing garbles them.
bool wellFormed(Link l, const QByteArray &line) {
  static const QRegularExpression adam(
      QStringLiteral("^>[+-]\\d{4}\\.\\d\\r$"));
  static const QRegularExpression hnp(QStringLiteral("^-?\\d+\\r\\n$"));
  static const QRegularExpression cori(
      QStringLiteral("^:0680020122[0-9A-F]{4}\\r\\n$"));
  static const QRegularExpression waage(
      QStringLiteral("^  [ -]*\\d+\\.\\d{3} [ g]\\r\\n$"));
  static const QRegularExpression msc(
      QStringLiteral("^(-?\\d+\\.\\d+;){5}\\d+\\r\\n$"));
  const QString text = QString::fromLatin1(line);
  switch (l) {
  case Link::ADAM:
    return adam.match(text).hasMatch();
  case Link::HNP:
    return hnp.match(text).hasMatch();
  case Link::CORI:
    return cori.match(text).hasMatch();
  case Link::Waage:
    return waage.match(text).hasMatch() && line.size() == 16;
  case Link::MSC1211:
    return msc.match(text).hasMatch();
  }
  return false;
}

QString number(double v) { return lab::generalNumber(v); }

// The decimal separator of the desktop the test runs under.
QChar dec() { return testsupport::expectedDecimal(); }

// The scanner request for channel n (0 to 7) of the module at address 02.
QByteArray channelRequest(int n) {
  return QByteArray("#02") + char('0' + n) + '\r';
}

// A complete line as the station took it in, with the state its parser
// started from.
struct Parse {
  Link link;
  QString buffer;
  std::int16_t adamKanal = 0;
  qint64 atMs = 0; // test clock
};

// What the receive rule and the link's parser must leave behind for one
// complete line, computed before the parser runs and checked before the
// next line of any link is taken in (only a link's own parser writes its
// labels and values).
class RuleCheck {
public:
  explicit RuleCheck(Kalvora &station) : s_(station) {}

  void before(Link link, const QString &buffer) {
    verify();
    Expect e;
    e.link = link;
    e.buffer = buffer;
    for (int i = 1; i <= 8; ++i)
      e.temps[i] = s_.lbl_Temperatur[i]->text();
    switch (link) {
    case Link::ADAM:
      // Counter values 1 to 8 name a value label; others none.
      if (s_.AdamKanal >= 1 && s_.AdamKanal <= 8) {
        const auto shown = oracle::temperature(buffer.toLatin1(), dec());
        // A garbled line shows what the receive rule reads from it.
        e.temps[s_.AdamKanal] =
            shown ? *shown : number(links::adam::answerValue(buffer));
      }
      break;
    case Link::HNP: {
      const links::hnp::Reading r =
          links::hnp::readAnswers(buffer, s_.HnpAnswersDue);
      e.speed = r.speed.value_or(s_.DrehzahlIst);
      e.current = r.current.value_or(s_.Motorstrom);
      break;
    }
    case Link::CORI:
      e.coriText = s_.lbl_CORI->text();
      if (const auto shown = oracle::flow(buffer.toLatin1(), dec()))
        e.coriText = *shown;
      else if (links::cori::hasReadableMeasure(buffer))
        e.coriText =
            number(links::cori::FlowMasseCORI(links::cori::HexInDez(buffer)));
      break;
    case Link::MSC1211:
      if (const auto b = oracle::board(buffer.toLatin1(), dec())) {
        e.msc0 = b->value0;
        e.pGesamt = b->pressure;
      } else {
        const links::msc1211::Reading r = links::msc1211::readLine(buffer);
        e.msc0 = number(r.mscValue0);
        e.pGesamt = number(r.pGesamt);
      }
      break;
    case Link::Waage:
      if (const auto b = oracle::balance(buffer.toLatin1(), dec())) {
        e.mass = b->mass;
        e.stable = b->stable;
      } else {
        const links::waage::Reading r = links::waage::readLine(buffer);
        e.mass = number(r.mass);
        e.stable = r.stable;
      }
      break;
    }
    pending_ = e;
    ++checked_;
  }

  void verify() {
    if (!pending_)
      return;
    const Expect e = *pending_;
    pending_.reset();
    std::string wrong;
    auto expect = [&](bool ok, const std::string &what) {
      if (!ok)
        wrong += (wrong.empty() ? "" : ", ") + what;
    };
    switch (e.link) {
    case Link::ADAM:
      for (int i = 1; i <= 8; ++i)
        expect(s_.lbl_Temperatur[i]->text() == e.temps[i],
               "lbl_Temperatur(" + std::to_string(i) + ") is \"" +
                   visible(s_.lbl_Temperatur[i]->text()) + "\", not \"" +
                   visible(e.temps[i]) + "\"");
      break;
    case Link::HNP:
      expect(s_.LabelHNP->text() == e.buffer, "LabelHNP");
      expect(s_.DrehzahlIst == e.speed &&
                 s_.lbl_Drehzahl_Ist->text() == lab::generalNumber(e.speed),
             "speed " + std::to_string(s_.DrehzahlIst) + " instead of " +
                 std::to_string(e.speed));
      expect(s_.Motorstrom == e.current && s_.lbl_Stromaufnahme_pumpe->text() ==
                                               lab::generalNumber(e.current),
             "current " + std::to_string(s_.Motorstrom) + " instead of " +
                 std::to_string(e.current));
      break;
    case Link::CORI:
      expect(s_.lbl_CORI->text() == e.coriText &&
                 number(s_.CoriFlow) == e.coriText,
             "lbl_CORI \"" + visible(s_.lbl_CORI->text()) + "\" instead of \"" +
                 visible(e.coriText) + "\"");
      break;
    case Link::MSC1211:
      expect(number(s_.MscValue0) == e.msc0,
             "MscValue0 " + visible(number(s_.MscValue0)) + " instead of " +
                 visible(e.msc0));
      expect(number(s_.PGesamt) == e.pGesamt &&
                 s_.lbl_Pges->text() == e.pGesamt,
             "lbl_Pges \"" + visible(s_.lbl_Pges->text()) + "\" instead of \"" +
                 visible(e.pGesamt) + "\"");
      break;
    case Link::Waage:
      expect(s_.WaageMasse && number(*s_.WaageMasse) == e.mass &&
                 s_.WaageWert->text() == e.mass,
             "WaageWert \"" + visible(s_.WaageWert->text()) +
                 "\" instead of \"" + visible(e.mass) + "\"");
      expect(s_.waageStable->isChecked() == e.stable, "stability marker");
      expect(s_.Label11->text().isEmpty(), "Label11 not emptied");
      break;
    }
    if (!wrong.empty() && faults.size() < 20)
      faults.push_back(std::string(nameOf(e.link)) + " line \"" +
                       visible(e.buffer) + "\": " + wrong);
  }

  int checked() const { return checked_; }
  std::vector<std::string> faults;

private:
  struct Expect {
    Link link = Link::ADAM;
    QString buffer;
    std::array<QString, 9> temps;
    std::int16_t speed = 0, current = 0;
    QString coriText;
    QString msc0, pGesamt;
    QString mass;
    bool stable = false;
  };
  Kalvora &s_;
  std::optional<Expect> pending_;
  int checked_ = 0;
};

// A parse placed in the port's byte stream as labsim logged it: where its
// buffer starts, whether it follows the previous parse without a gap, and
// the labsim line it starts with (when the buffer starts with a whole one).
struct Placed {
  const Parse *parse = nullptr;
  qsizetype pos = -1;
  bool contiguous = false;
  const DeviceLine *line = nullptr;
};

class StationRun : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    oldCurrent = QDir::currentPath();
    // The measurement log goes to the current directory.
    ASSERT_TRUE(QDir::setCurrent(dir.path()));
    // The desktop's settings, as the program takes them.
    QLocale::setDefault(QLocale::system());
    ASSERT_EQ(QLocale().decimalPoint(), QString(dec()));
  }
  void TearDown() override {
    station.reset();
    sim.reset();
    QDir::setCurrent(oldCurrent);
    QLocale::setDefault(QLocale::system());
  }

  void startStation(quint64 seed, const QStringList &faults) {
    sim = std::make_unique<e2e::Labsim>(dir.path(), seed, faults);
    ASSERT_TRUE(sim->start(5)) << sim->error().toStdString();
    sim->exportPorts();
    clock.start();
    station = std::make_unique<Kalvora>(serial::SystemPortFactory::instance(),
                                        lab::SystemClock::instance());
    station->showMessage = [this](const QString &, const QString &text) {
      messages << text;
    };
    rules = std::make_unique<RuleCheck>(*station);
    station->lineObserver = [this](Link link, const QString &buffer) {
      rules->before(link, buffer);
      parses.push_back({link, buffer, station->AdamKanal, clock.elapsed()});
      watchBuffers();
    };
    for (serial::CommPort *p :
         {station->CommADAM, station->CommHNP, station->CommCORI,
          station->CommWaage, station->CommMSC1211})
      ASSERT_TRUE(p->portOpen()) << p->objectName().toStdString() << " on "
                                 << p->deviceName().toStdString() << ": "
                                 << p->openError().toStdString();
    EXPECT_TRUE(
        station->statusLine->partText(statusline::Slot::Ports).isEmpty());
  }

  void watchBuffers() {
    for (const QString *b :
         {&station->RxADAM, &station->RxHNP, &station->RxCORI,
          &station->RxWaage, &station->RxMSC1211})
      longestBuffer = std::max(longestBuffer, b->size());
  }

  bool run(int ms, const std::function<bool()> &done = {}) {
    const bool met = e2e::pumpEvents(ms, done, [this] {
      watchBuffers();
      if (watch)
        watch();
    });
    rules->verify();
    return met;
  }

  // Stops the polls and lets the last answers come in; the values shown
  // then stay until the unasked lines of the balance and the board.
  void settle() {
    station->TimerADAM.stop();
    station->TimerHNP.stop();
    station->TimerCORI.stop();
    sim->update();
    // labsim logs a board line every 200 ms of its clock; one logged after
    // this moment shows it has read what the station wrote before it.
    const qint64 stoppedMs = sim->latestMs();
    const bool read = run(10000, [&] {
      sim->update();
      return sim->latestMs() > stoppedMs + 200 && lastAnswerRead(Link::ADAM) &&
             lastAnswerRead(Link::HNP) && lastAnswerRead(Link::CORI);
    });
    EXPECT_TRUE(read) << "the last answers were not read in 10 s:\n"
                      << sim->logTail().toStdString();
    settledMs = sim->latestMs();
  }

  // Every request on the link's port is followed by an answer, and the
  // station has parsed the last line labsim sent there.
  bool lastAnswerRead(Link l) const {
    const QString &rx = l == Link::ADAM  ? station->RxADAM
                        : l == Link::HNP ? station->RxHNP
                                         : station->RxCORI;
    if (!rx.isEmpty())
      return false;
    std::size_t lastRequest = 0, lastAnswer = 0;
    for (const e2e::LogEntry &e : sim->entries()) {
      if (e.port != portOf(l))
        continue;
      if (e.kind == e2e::LogEntry::FromProgram)
        lastRequest = e.seq;
      else if (e.kind == e2e::LogEntry::ToProgram)
        lastAnswer = e.seq;
    }
    if (lastRequest > lastAnswer)
      return false;
    const std::vector<DeviceLine> lines = sim->lines(portOf(l), lineEndOf(l));
    if (lines.empty())
      return true;
    const std::vector<const Parse *> parsed = parsesOf(l);
    return !parsed.empty() &&
           parsed.back()->buffer.toLatin1().endsWith(lines.back().text);
  }

  std::vector<const Parse *> parsesOf(Link l) const {
    std::vector<const Parse *> out;
    for (const Parse &p : parses)
      if (p.link == l)
        out.push_back(&p);
    return out;
  }

  std::vector<DeviceLine> labsimLines(Link l) const {
    switch (l) {
    case Link::ADAM:
    case Link::CORI:
      return sim->lines(portOf(l), lineEndOf(l),
                        [](const QByteArray &) { return true; });
    case Link::HNP:
      // Only the queries answer; speed and ramp commands do not.
      return sim->lines(portOf(l), lineEndOf(l), [](const QByteArray &r) {
        return r == "GN\r" || r == "GRC\r";
      });
    default:
      return sim->lines(portOf(l), lineEndOf(l));
    }
  }

  // Every parse of a link found in labsim's byte stream of that port, in
  // order. The station invents no text and reorders none.
  std::vector<Placed> place(Link l, const std::vector<DeviceLine> &lines) {
    const QByteArray stream = sim->toProgram(portOf(l));
    std::vector<Placed> out;
    qsizetype cursor = -1;
    for (const Parse *p : parsesOf(l)) {
      Placed pl;
      pl.parse = p;
      const QByteArray bytes = p->buffer.toLatin1();
      pl.pos = stream.indexOf(bytes, std::max<qsizetype>(cursor, 0));
      pl.contiguous = cursor < 0 ? pl.pos >= 0 : pl.pos == cursor;
      if (pl.pos >= 0) {
        cursor = pl.pos + bytes.size();
        const auto it = std::lower_bound(
            lines.begin(), lines.end(), pl.pos,
            [](const DeviceLine &d, qsizetype pos) { return d.offset < pos; });
        if (it != lines.end() && it->offset == pl.pos &&
            it->text == firstLine(bytes, lineEndOf(l)))
          pl.line = &*it;
      }
      out.push_back(pl);
    }
    return out;
  }

  // Lines labsim sent in answer to `request`, newest last.
  static std::vector<const DeviceLine *>
  answersTo(const std::vector<DeviceLine> &lines, const QByteArray &request) {
    std::vector<const DeviceLine *> out;
    for (const DeviceLine &d : lines)
      if (d.request == request)
        out.push_back(&d);
    return out;
  }

  static bool amongLast(const std::vector<const DeviceLine *> &answers,
                        const DeviceLine *line, std::size_t n) {
    const std::size_t from = answers.size() > n ? answers.size() - n : 0;
    return std::find(answers.begin() + static_cast<std::ptrdiff_t>(from),
                     answers.end(), line) != answers.end();
  }

  // For a run without garbled bytes: every line the station took in is a
  // run of labsim's lines, gap-free, and every link was read often enough.
  void expectCleanStreams(const std::map<Link, int> &atLeast,
                          const std::set<Link> &gapsAllowed = {}) {
    for (Link l : AllLinks) {
      const std::vector<DeviceLine> lines = labsimLines(l);
      const std::vector<Placed> placed = place(l, lines);
      EXPECT_GE(static_cast<int>(placed.size()), atLeast.at(l))
          << nameOf(l) << ": too few lines taken in (labsim sent "
          << lines.size() << ")";
      int gaps = 0;
      for (const Placed &p : placed) {
        EXPECT_GE(p.pos, 0) << nameOf(l) << " took in a line labsim never "
                            << "sent: \"" << visible(p.parse->buffer) << "\"";
        if (p.pos < 0)
          continue;
        if (!p.contiguous)
          ++gaps;
        EXPECT_NE(p.line, nullptr)
            << nameOf(l) << " buffer does not start with a whole line: \""
            << visible(p.parse->buffer) << "\"";
        if (p.line) {
          EXPECT_TRUE(wellFormed(l, p.line->text))
              << nameOf(l) << ": \"" << visible(p.line->text) << "\"";
        }
      }
      if (!gapsAllowed.count(l)) {
        EXPECT_EQ(gaps, 0) << nameOf(l) << " lost text between lines";
      }
    }
  }

  // What the station shows once the polls are settled, held against the
  // answers labsim sent last (one poll of slack for a late answer).
  void expectShownValuesFromLabsim() {
    // Temperatures: label k shows its last parse, which answered channel
    // k - 1 (or k - 2 when that answer completed after the next tick).
    const std::vector<DeviceLine> adamLines = labsimLines(Link::ADAM);
    const std::vector<Placed> adam = place(Link::ADAM, adamLines);
    int onTime = 0, attributed = 0;
    std::array<const Placed *, 9> last{};
    for (const Placed &p : adam) {
      if (!p.line)
        continue;
      ++attributed;
      const std::int16_t k = p.parse->adamKanal;
      if (k < 1 || k > 8)
        continue; // a late answer to the last channel, shown nowhere
      if (p.line->request == channelRequest(k - 1))
        ++onTime;
      last[static_cast<std::size_t>(k)] = &p;
    }
    // Whether an answer beats the next tick by 100 ms is the scheduler's
    // matter here; that every one does on time is checked on the bench
    // (StationOnTheBench.EveryTemperatureAnswerLandsUnderItsOwnChannel).
    EXPECT_GT(onTime, 0) << "of " << attributed
                         << " temperature answers none landed under its own "
                            "channel";
    for (int k = 1; k <= 8; ++k) {
      const Placed *p = last[static_cast<std::size_t>(k)];
      ASSERT_NE(p, nullptr) << "no answer shown in lbl_Temperatur(" << k << ")";
      const QByteArray own = channelRequest(k - 1);
      const QByteArray earlier = k >= 2 ? channelRequest(k - 2) : own;
      EXPECT_TRUE(p->line->request == own || p->line->request == earlier)
          << "lbl_Temperatur(" << k << ") shows the answer to \""
          << visible(p->line->request) << "\"";
      EXPECT_TRUE(amongLast(answersTo(adamLines, p->line->request), p->line, 2))
          << "lbl_Temperatur(" << k << ") is stale";
      EXPECT_EQ(station->lbl_Temperatur[k]->text().toStdString(),
                oracle::temperature(p->line->text, dec())
                    .value_or(QStringLiteral("(not well-formed)"))
                    .toStdString())
          << "lbl_Temperatur(" << k << ") from \"" << visible(p->line->text)
          << "\"";
    }

    // Pump: speed and current from the last answers to "GN" and "GRC".
    const std::vector<DeviceLine> hnp = labsimLines(Link::HNP);
    auto shownFrom = [&](const QByteArray &query, const QString &shown) {
      const auto answers = answersTo(hnp, query);
      std::vector<std::string> recent;
      for (std::size_t i = answers.size() > 2 ? answers.size() - 2 : 0;
           i < answers.size(); ++i) {
        const auto v = oracle::pumpValue(answers[i]->text);
        if (v && *v == shown)
          return testing::AssertionSuccess();
        recent.push_back(visible(answers[i]->text));
      }
      auto failure = testing::AssertionFailure()
                     << "shows \"" << shown.toStdString()
                     << "\"; labsim's last answers to " << visible(query)
                     << ":";
      for (const std::string &r : recent)
        failure << " \"" << r << "\"";
      return failure;
    };
    EXPECT_TRUE(shownFrom("GN\r", station->lbl_Drehzahl_Ist->text()))
        << "lbl_Drehzahl_Ist";
    EXPECT_TRUE(shownFrom("GRC\r", station->lbl_Stromaufnahme_pumpe->text()))
        << "lbl_Stromaufnahme_pumpe";

    // Flow meter: the flow of one of its last two answers.
    const std::vector<DeviceLine> cori = labsimLines(Link::CORI);
    bool coriFound = false;
    for (std::size_t i = cori.size() > 2 ? cori.size() - 2 : 0; i < cori.size();
         ++i) {
      const auto flow = oracle::flow(cori[i].text, dec());
      coriFound = coriFound || (flow && station->lbl_CORI->text() == *flow);
    }
    EXPECT_TRUE(coriFound) << "lbl_CORI \""
                           << station->lbl_CORI->text().toStdString()
                           << "\" is none of labsim's last answers";

    // Unasked lines: the last one parsed, sent within the last second.
    const std::vector<DeviceLine> waageLines = labsimLines(Link::Waage);
    const std::vector<DeviceLine> mscLines = labsimLines(Link::MSC1211);
    auto lastPlaced = [&](Link l, const std::vector<DeviceLine> &lines) {
      const std::vector<Placed> placed = place(l, lines);
      return placed.empty() ? nullptr : placed.back().line;
    };
    const DeviceLine *waage = lastPlaced(Link::Waage, waageLines);
    ASSERT_NE(waage, nullptr);
    EXPECT_GE(waage->ms, settledMs - 1000) << "the balance value is stale";
    const auto w = oracle::balance(waage->text, dec());
    ASSERT_TRUE(w) << visible(waage->text);
    EXPECT_EQ(station->WaageWert->text().toStdString(), w->mass.toStdString());
    EXPECT_EQ(station->waageStable->isChecked(), w->stable);
    const DeviceLine *msc = lastPlaced(Link::MSC1211, mscLines);
    ASSERT_NE(msc, nullptr);
    EXPECT_GE(msc->ms, settledMs - 1000) << "the pressure is stale";
    const auto m = oracle::board(msc->text, dec());
    ASSERT_TRUE(m) << visible(msc->text);
    EXPECT_EQ(station->lbl_Pges->text().toStdString(),
              m->pressure.toStdString());
    EXPECT_EQ(number(station->MscValue0).toStdString(),
              m->value0.toStdString());
  }

  void expectHealthy() {
    EXPECT_FALSE(station->hasEnded());
    for (const lab::Timer *t :
         {&station->TimerMassenstrom, &station->Timer_Picture1})
      EXPECT_TRUE(t->isActive()) << t->objectName().toStdString();
    EXPECT_LE(longestBuffer, links::MaxBufferChars);
    EXPECT_TRUE(messages.isEmpty())
        << messages.join(QLatin1Char('\n')).toStdString();
    EXPECT_GT(rules->checked(), 0);
    for (const std::string &f : rules->faults)
      ADD_FAILURE() << f;
  }

  QTemporaryDir dir;
  QString oldCurrent;
  std::unique_ptr<e2e::Labsim> sim;
  std::unique_ptr<Kalvora> station;
  std::unique_ptr<RuleCheck> rules;
  std::vector<Parse> parses;
  QElapsedTimer clock;
  std::function<void()> watch; // runs after every turn of the event loop
  QStringList messages;
  qsizetype longestBuffer = 0;
  qint64 settledMs = 0;
};

// Lines a run of `ms` gives each link at least: half of what the polls and
// the unasked rates give, for a loaded machine.
std::map<Link, int> minimumLines(int ms) {
  return {{Link::ADAM, ms / 100 * 8 / 9 / 2},
          {Link::HNP, ms / 500 / 2},
          {Link::CORI, ms / 500 / 2},
          {Link::Waage, ms / 250 / 2},
          {Link::MSC1211, ms / 200 / 2}};
}

} // namespace

TEST_F(StationRun, ShowsThePlantAndLogsARecord) {
  // Under German settings: decimal commas in every caption and log field,
  // while the instruments' points are read whatever the settings.
  ASSERT_NO_FATAL_FAILURE(startStation(11, {}));
  // The pump runs, so the balance loses mass, the meter sees the flow and
  // the pressure rises.
  station->Text1->setText(QStringLiteral("V800"));
  station->Command1->click();
  run(3000);

  station->mnuOpen->trigger();
  ASSERT_TRUE(station->Protokoll_);
  Protokoll &record = *station->Protokoll_;
  record.TextSampleId->setText(QStringLiteral("lauf-7"));
  record.TextIL->setText(QStringLiteral("EMIM"));
  record.TextILMasse->setText(QStringLiteral("12,5"));
  record.TextKat->setText(QStringLiteral("AlCl3"));
  record.TextKatMasse->setText(QStringLiteral("3,1"));
  record.TextKatVolumen->setText(QStringLiteral("40"));
  QElapsedTimer logging;
  logging.start();
  record.Command1->click();
  ASSERT_TRUE(station->MessLog.isOpen()) << messages.join(' ').toStdString();
  run(5000);
  station->mnuClose->trigger();
  const qint64 loggedMs = logging.elapsed();
  EXPECT_FALSE(station->MessLog.isOpen());

  settle();
  const int ranMs = static_cast<int>(clock.elapsed());
  ASSERT_NO_FATAL_FAILURE(expectShownValuesFromLabsim());
  // The plant as the station sees it: the pump at its speed, feed flowing.
  EXPECT_NEAR(station->DrehzahlIst, 800, 20);
  EXPECT_GT(station->CoriFlow, 1.0);
  const double shownMass = *station->WaageMasse;
  EXPECT_EQ(sim->stop(), 0);
  expectHealthy();
  expectCleanStreams(minimumLines(ranMs));

  // The log: the head as typed, then a line every 500 ms.
  QFile file(QDir(dir.path()).filePath(QStringLiteral("lauf-7.csv")));
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QByteArray content = file.readAll();
  ASSERT_TRUE(content.endsWith("\r\n"));
  QStringList lines =
      QString::fromLatin1(content.chopped(2)).split(QStringLiteral("\r\n"));
  ASSERT_GE(lines.size(), 8);
  const QStringList head = {
      QStringLiteral("IL:EMIM[g];12,5"),
      QStringLiteral("Katalysator:AlCl3[g];3,1"),
      QStringLiteral("Edukt1:[g];"),
      QStringLiteral("Edukt2:[g];"),
      QStringLiteral("[EMIM][AlCl3];"),
      QStringLiteral("Volumen_[EMIM][AlCl3][ml];40"),
      QString(48, QLatin1Char('-')),
      QStringLiteral("Zeit [hh:mm:ss];Masse [g];MSC1211_Wert0;P_System [bar];"
                     "CORI_Flow;Drehzahl_Ist [1/min]")};
  EXPECT_EQ(lines.mid(0, 8).join(QLatin1Char('\n')).toStdString(),
            head.join(QLatin1Char('\n')).toStdString());
  const QStringList data = lines.mid(8);
  // A busy machine may skip ticks, never add one; the exact count is the
  // bench's (PlantDay).
  const qint64 ticks = loggedMs / 500;
  EXPECT_GE(data.size() * 2, ticks) << "logged for " << loggedMs << " ms";
  EXPECT_LE(data.size(), ticks + 1) << "logged for " << loggedMs << " ms";

  // Every field is a value labsim sent, converted by the oracle.
  QSet<QString> masses, msc0, pressures, flows, speeds;
  for (const DeviceLine &d : labsimLines(Link::Waage))
    if (const auto b = oracle::balance(d.text, dec()))
      masses << b->mass;
  for (const DeviceLine &d : labsimLines(Link::MSC1211))
    if (const auto b = oracle::board(d.text, dec())) {
      msc0 << b->value0;
      pressures << b->pressure;
    }
  flows << QStringLiteral("0");
  for (const DeviceLine &d : labsimLines(Link::CORI))
    if (const auto f = oracle::flow(d.text, dec()))
      flows << *f;
  speeds << QStringLiteral("0");
  for (const DeviceLine &d : labsimLines(Link::HNP))
    if (d.request == "GN\r")
      if (const auto v = oracle::pumpValue(d.text))
        speeds << *v;
  static const QRegularExpression time(
      QStringLiteral("^\\d\\d:\\d\\d:\\d\\d$"));
  QStringList shownMasses;
  for (const QString &line : data) {
    const QStringList f = line.split(QLatin1Char(';'));
    ASSERT_EQ(f.size(), 6) << line.toStdString();
    EXPECT_TRUE(time.match(f[0]).hasMatch()) << line.toStdString();
    EXPECT_TRUE(masses.contains(f[1])) << "mass in " << line.toStdString();
    EXPECT_TRUE(msc0.contains(f[2])) << "board value in " << line.toStdString();
    EXPECT_TRUE(pressures.contains(f[3]))
        << "pressure in " << line.toStdString();
    EXPECT_TRUE(flows.contains(f[4])) << "flow in " << line.toStdString();
    EXPECT_TRUE(speeds.contains(f[5])) << "speed in " << line.toStdString();
    shownMasses << f[1];
  }
  // The pump empties the vessel on the balance while the log runs.
  ASSERT_GE(shownMasses.size(), 2);
  auto grams = [](QString text) {
    return text.replace(dec(), QLatin1Char('.')).toDouble();
  };
  EXPECT_GT(grams(shownMasses.first()), grams(shownMasses.last()) + 1.0);
  // ... and on after it; the station shows the newest mass at the end.
  EXPECT_GE(grams(shownMasses.last()) + 0.01, shownMass);
}

TEST_F(StationRun, ByteByByteLinesAreShownOnceEach) {
  ASSERT_NO_FATAL_FAILURE(startStation(12, {QStringLiteral("--split-bytes")}));
  station->Text1->setText(QStringLiteral("V500"));
  station->Command1->click();
  run(7000);
  settle();
  const int ranMs = static_cast<int>(clock.elapsed());
  ASSERT_NO_FATAL_FAILURE(expectShownValuesFromLabsim());
  EXPECT_EQ(sim->stop(), 0);
  expectHealthy();
  // Gap-free streams: no line was taken in twice or dropped.
  expectCleanStreams(minimumLines(ranMs));
}

TEST_F(StationRun, GarbledBytesAndJunkLinesDoNotUpsetTheStation) {
  ASSERT_NO_FATAL_FAILURE(startStation(
      13, {QStringLiteral("--garbage-bytes"), QStringLiteral("0.5"),
           QStringLiteral("--garbage-lines"), QStringLiteral("0.3")}));
  station->Text1->setText(QStringLiteral("V500"));
  station->Command1->click();
  run(8000);
  settle();
  EXPECT_EQ(sim->stop(), 0);
  // Running, bounded, and every line shown as the receive rule says: a
  // garbled line shows what the rule derives from it, never anything else.
  expectHealthy();
  for (serial::CommPort *p :
       {station->CommADAM, station->CommHNP, station->CommCORI,
        station->CommWaage, station->CommMSC1211})
    EXPECT_TRUE(p->portOpen()) << p->objectName().toStdString();

  int garbled = 0;
  for (Link l : AllLinks) {
    const std::vector<DeviceLine> lines = labsimLines(l);
    int good = 0;
    for (const Placed &p : place(l, lines)) {
      // Nothing the station took in is its own invention.
      EXPECT_GE(p.pos, 0) << nameOf(l) << " took in \""
                          << visible(p.parse->buffer)
                          << "\", which labsim never sent";
      const QByteArray first =
          firstLine(p.parse->buffer.toLatin1(), lineEndOf(l));
      if (p.line && wellFormed(l, first))
        ++good;
      else
        ++garbled;
    }
    // Between the faults the good lines keep coming and are shown
    // correctly (the rule check above covers each of them).
    EXPECT_GE(good, minimumLines(8000).at(l) / 2) << nameOf(l);
  }
  EXPECT_GT(garbled, 0) << "no fault reached the station";
}

TEST_F(StationRun, PulledPumpCableIsPickedUpAgain) {
  ASSERT_NO_FATAL_FAILURE(startStation(
      14, {QStringLiteral("--replug-after"), QStringLiteral("3@3"),
           QStringLiteral("--unplugged-ms"), QStringLiteral("1500")}));
  station->Text1->setText(QStringLiteral("V600"));
  station->Command1->click();
  // A record runs across the pull: its events file holds the outage.
  station->mnuOpen->trigger();
  ASSERT_TRUE(station->Protokoll_);
  station->Protokoll_->TextSampleId->setText(QStringLiteral("kabel"));
  station->Protokoll_->Command1->click();
  ASSERT_TRUE(station->MessLog.isOpen()) << messages.join(' ').toStdString();

  auto count = [this](Link l) { return parsesOf(l).size(); };
  ASSERT_TRUE(run(8000, [this] {
    sim->update();
    return sim->hasNote(QStringLiteral("COM3 cable pulled"));
  })) << sim->logTail().toStdString();
  std::map<Link, std::size_t> atPull;
  for (Link l : AllLinks)
    atPull[l] = count(l);
  ASSERT_TRUE(run(5000, [this] {
    sim->update();
    return sim->hasNote(QStringLiteral("COM3 plugged back in"));
  })) << sim->logTail().toStdString();
  std::map<Link, std::size_t> atPlug;
  for (Link l : AllLinks)
    atPlug[l] = count(l);
  // The port reopens by itself; the pump's answers are read again.
  EXPECT_TRUE(
      run(8000, [&] { return count(Link::HNP) >= atPlug[Link::HNP] + 4; }))
      << "pump lines after the plug-back: "
      << count(Link::HNP) - atPlug[Link::HNP];
  run(1000);
  station->mnuClose->trigger();
  settle();
  EXPECT_TRUE(station->CommHNP->portOpen());
  QFile eventsFile(
      QDir(dir.path()).filePath(QStringLiteral("kabel.events.csv")));
  ASSERT_TRUE(eventsFile.open(QIODevice::ReadOnly));
  const lab::events::ReadEvents events =
      lab::events::readEvents(eventsFile.readAll());
  EXPECT_EQ(events.badLine, 0) << events.problem.toStdString();
  QList<lab::events::Span> pump;
  for (const lab::events::Span &s : lab::events::spans(events.events))
    if (s.source == QStringLiteral("Pumpe"))
      pump << s;
  ASSERT_FALSE(pump.isEmpty());
  EXPECT_EQ(pump[0].reason, lab::events::ReasonCablePulled);
  ASSERT_TRUE(pump[0].to);
  // labsim keeps the cable out for 1.5 s; the station sees the loss and
  // the return within its polls.
  EXPECT_NEAR(double(pump[0].from.msecsTo(*pump[0].to)), 1500, 1200);

  // While the cable was out the other links went on, the pump's did not.
  EXPECT_LE(atPlug[Link::HNP] - atPull[Link::HNP], 1u);
  EXPECT_GE(atPlug[Link::ADAM] - atPull[Link::ADAM], 5u);
  EXPECT_GE(atPlug[Link::CORI] - atPull[Link::CORI], 1u);
  EXPECT_GE(atPlug[Link::Waage] - atPull[Link::Waage], 2u);
  EXPECT_GE(atPlug[Link::MSC1211] - atPull[Link::MSC1211], 3u);

  ASSERT_NO_FATAL_FAILURE(expectShownValuesFromLabsim());
  EXPECT_EQ(sim->stop(), 0);
  expectHealthy();
  // Text on its way when the cable went is lost; nothing else is.
  expectCleanStreams(minimumLines(static_cast<int>(clock.elapsed()) - 3000),
                     {Link::HNP});
}

// A cable pulled in the middle of a pressure board line: the link keeps the
// part it had, its port reopens, and the next lines are not joined to that
// part. The board's lines come byte by byte (19200 baud, 0.52 ms a byte).
// Once the station holds the first bytes of one, the test pulls the cable
// at labsim's console and gives the station's event loop no turn until
// labsim has pulled it: the rest of that line never reaches the station.
TEST_F(StationRun, LineCutByAPulledCableIsNotJoinedToTheNext) {
  ASSERT_NO_FATAL_FAILURE(startStation(
      16, {QStringLiteral("--split-bytes=8"), QStringLiteral("--console")}));
  ASSERT_TRUE(run(6000, [this] {
    return station->CommMSC1211->portOpen() && !station->RxMSC1211.isEmpty() &&
           station->RxMSC1211.size() < 16;
  })) << "the station never held the start of a board line";
  const QString part = station->RxMSC1211;
  ASSERT_TRUE(sim->say(QStringLiteral("pull 8")));
  QDeadlineTimer pulled(5000);
  do {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    sim->update();
  } while (!sim->hasNote(QStringLiteral("COM8 cable pulled")) &&
           !pulled.hasExpired());
  ASSERT_TRUE(sim->hasNote(QStringLiteral("COM8 cable pulled")))
      << sim->logTail().toStdString();
  // The station finds its port gone and keeps the part it had.
  ASSERT_TRUE(run(5000, [this] { return !station->CommMSC1211->portOpen(); }))
      << "the pulled cable went unnoticed";
  EXPECT_FALSE(station->RxMSC1211.isEmpty());
  EXPECT_TRUE(station->RxMSC1211.startsWith(part))
      << visible(station->RxMSC1211) << " after " << visible(part);
  ASSERT_TRUE(sim->say(QStringLiteral("plug 8")));
  ASSERT_TRUE(run(6000, [this] {
    sim->update();
    return sim->hasNote(QStringLiteral("COM8 plugged back in"));
  })) << sim->logTail().toStdString();
  const std::size_t before = parsesOf(Link::MSC1211).size();
  EXPECT_TRUE(run(5000, [&] {
    return parsesOf(Link::MSC1211).size() >= before + 5;
  })) << "the board's lines are not read again";
  settle();
  EXPECT_EQ(sim->stop(), 0);
  expectHealthy();
  // The part held at the pull is never joined to what follows. The first
  // bytes on the new line may be the end of a line the board began before
  // (a board sends on, whoever listens); by the receive rule they go with
  // the next line when both come in one read, as on a real line. Once; the
  // bench repeats this cut exactly and demands every line.
  int unplaced = 0;
  for (const Placed &p : place(Link::MSC1211, labsimLines(Link::MSC1211))) {
    if (p.line)
      continue;
    ++unplaced;
    EXPECT_FALSE(p.parse->buffer.startsWith(part))
        << "the part held at the pull was joined to the next line: \""
        << visible(p.parse->buffer) << "\" shows "
        << number(links::msc1211::readLine(p.parse->buffer).pGesamt)
               .toStdString()
        << " bar";
  }
  EXPECT_LE(unplaced, 1) << unplaced
                         << " board lines pieced together around the pull";
}

// The plant of a cold run: the cryostat holds the coolant below 0 °C, so
// the reactor wall, the reactor and both coolant channels answer with a
// minus sign, and the station shows each with it.
TEST_F(StationRun, ColdCircuitIsShownWithItsSign) {
  ASSERT_NO_FATAL_FAILURE(startStation(17, {}));
  run(4000, [this] {
    for (int k = 1; k <= 8; ++k)
      if (!station->Temperatur[k])
        return false;
    return true;
  });
  run(1000); // a whole scan more, so every label has a recent answer
  settle();
  const int ranMs = static_cast<int>(clock.elapsed());
  ASSERT_NO_FATAL_FAILURE(expectShownValuesFromLabsim());
  EXPECT_TRUE(sim->toProgram(1).contains(">-00")) << "labsim's plant is warm";
  struct Cold {
    int label;
    const char *name;
  } const cold[] = {
      {1, "S:Reaktor"}, {3, "Reaktor"}, {5, "Kühlung-ein"}, {6, "Kühlung-aus"}};
  for (const Cold &c : cold) {
    const QString shown = station->lbl_Temperatur[c.label]->text();
    EXPECT_TRUE(shown.startsWith(QLatin1Char('-')))
        << c.name << " shows \"" << shown.toStdString() << "\"";
    ASSERT_TRUE(station->Temperatur[c.label]) << c.name;
    EXPECT_LT(*station->Temperatur[c.label], 0) << c.name;
  }
  EXPECT_EQ(sim->stop(), 0);
  expectHealthy();
  expectCleanStreams(minimumLines(ranMs));
}
