#include "kalvostation/links/hnp.h"

#include "common/textforms.h"

namespace links::hnp {

namespace {
bool isBlank(QChar c) {
  return c == QLatin1Char(' ') || c == QLatin1Char('\t');
}
bool isDigit(QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); }

QStringView trimBlanks(QStringView s) {
  while (!s.isEmpty() && isBlank(s.front()))
    s = s.mid(1);
  while (!s.isEmpty() && isBlank(s.back()))
    s.chop(1);
  return s;
}

// Sign, digits, optionally "." and more digits; at least one digit.
bool isDecimalText(QStringView s) {
  qsizetype i = 0;
  if (i < s.size() && (s[i] == QLatin1Char('+') || s[i] == QLatin1Char('-')))
    ++i;
  bool digits = false;
  while (i < s.size() && isDigit(s[i])) {
    ++i;
    digits = true;
  }
  if (i < s.size() && s[i] == QLatin1Char('.')) {
    ++i;
    while (i < s.size() && isDigit(s[i])) {
      ++i;
      digits = true;
    }
  }
  return digits && i == s.size();
}

const QLatin1String LineEnd("\r\n");
} // namespace

std::optional<std::int16_t> fieldValue(QStringView field) {
  const QStringView t = trimBlanks(field);
  // A 16-bit value never needs more characters; longer text cannot hold
  // one and is not worth converting.
  if (t.size() > 64 || !isDecimalText(t))
    return std::nullopt;
  bool ok = false;
  const double v = t.toDouble(&ok);
  if (!ok)
    return std::nullopt;
  return lab::toInt16(v);
}

Reading readAnswers(const QString &buffer, int answersDue) {
  Reading r;
  r.answersDue = answersDue;
  const QStringView all(buffer);
  const qsizetype end0 = all.indexOf(LineEnd);
  if (end0 < 0)
    return r; // not a complete buffer: nothing to read
  const QStringView first = all.left(end0);
  const QStringView rest = all.mid(end0 + 2);
  if (!rest.isEmpty()) {
    // Both answers of a poll, speed first.
    qsizetype end1 = rest.indexOf(LineEnd);
    if (end1 < 0)
      end1 = rest.size();
    if (!first.isEmpty())
      r.speed = fieldValue(first);
    const QStringView second = rest.left(end1);
    if (!second.isEmpty())
      r.current = fieldValue(second);
    r.answersDue = 0;
    return r;
  }
  // One answer on its own.
  if (answersDue == 1) {
    if (!first.isEmpty())
      r.current = fieldValue(first);
    r.answersDue = 0;
  } else {
    if (!first.isEmpty())
      r.speed = fieldValue(first);
    r.answersDue = answersDue >= AnswersPerPoll ? AnswersPerPoll - 1 : 0;
  }
  return r;
}

QString speedCommand(const QString &richtung, int speed) {
  return QLatin1Char('V') + richtung + QString::number(speed) +
         QLatin1Char('\r');
}

RampStep rampStep(std::uint8_t stufe, std::optional<double> waageMasse) {
  int next = stufe + 1;
  bool ended = false;
  if (waageMasse.value_or(0.0) <= RampStopMass || next >= RampSteps) {
    next = 0;
    ended = true;
  }
  return {static_cast<std::uint8_t>(next), ended, next * RampIncrement};
}

} // namespace links::hnp
