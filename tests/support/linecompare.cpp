#include "linecompare.h"

#include "qtprint.h"

#include <QList>
#include <algorithm>

namespace testsupport {

namespace {
// Lines with their line ends; a last line without one is a line too.
QList<QByteArray> linesOf(const QByteArray &bytes) {
  QList<QByteArray> lines;
  qsizetype start = 0;
  while (start < bytes.size()) {
    const qsizetype lf = bytes.indexOf('\n', start);
    const qsizetype end = lf < 0 ? bytes.size() : lf + 1;
    lines << bytes.mid(start, end - start);
    start = end;
  }
  return lines;
}

std::string shown(const QList<QByteArray> &lines, qsizetype i) {
  if (i >= lines.size())
    return "(none: the file ends after line " + std::to_string(lines.size()) +
           ")";
  return ::testing::PrintToString(lines[i]);
}
} // namespace

::testing::AssertionResult sameLines(const char *writtenExpr,
                                     const char *expectedExpr,
                                     const QByteArray &written,
                                     const QByteArray &expected) {
  if (written == expected)
    return ::testing::AssertionSuccess();
  const QList<QByteArray> w = linesOf(written);
  const QList<QByteArray> e = linesOf(expected);
  qsizetype i = 0;
  while (i < std::min(w.size(), e.size()) && w[i] == e[i])
    ++i;
  ::testing::AssertionResult r = ::testing::AssertionFailure();
  r << writtenExpr << " differs from " << expectedExpr << " in line " << i + 1
    << " (of " << w.size() << " written, " << e.size()
    << " expected):\n  expected: " << shown(e, i)
    << "\n  written:  " << shown(w, i);
  // Lines of ";"-separated fields: which field it is.
  if (i < w.size() && i < e.size() && e[i].contains(';')) {
    const QList<QByteArray> wf = w[i].split(';');
    const QList<QByteArray> ef = e[i].split(';');
    qsizetype f = 0;
    while (f < std::min(wf.size(), ef.size()) && wf[f] == ef[f])
      ++f;
    const auto field = [](const QList<QByteArray> &fields, qsizetype n) {
      return n < fields.size() ? ::testing::PrintToString(fields[n])
                               : "(none: the line has " +
                                     std::to_string(fields.size()) + " fields)";
    };
    r << "\n  field " << f + 1 << ": expected " << field(ef, f) << ", written "
      << field(wf, f);
  }
  return r;
}

} // namespace testsupport
