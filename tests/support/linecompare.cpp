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
  return ::testing::AssertionFailure()
         << writtenExpr << " differs from " << expectedExpr << " in line "
         << i + 1 << " (of " << w.size() << " written, " << e.size()
         << " expected):\n  expected: " << shown(e, i)
         << "\n  written:  " << shown(w, i);
}

} // namespace testsupport
