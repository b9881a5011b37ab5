#pragma once
// Comparing a written file with the file it should be: a failure names the
// first line that differs, with both versions of it, instead of two dumps of
// the whole file.

#include <QByteArray>
#include <gtest/gtest.h>

namespace testsupport {

// For EXPECT_PRED_FORMAT2(testsupport::sameLines, written, expected). Lines
// keep their line ends, so a CR LF against a LF shows as such.
::testing::AssertionResult sameLines(const char *writtenExpr,
                                     const char *expectedExpr,
                                     const QByteArray &written,
                                     const QByteArray &expected);

} // namespace testsupport
