#pragma once
// The regional settings a test process runs under, told from the
// environment (as the C library and Qt take them at start), never from the
// code under test.

#include <QChar>
#include <QString>
#include <string>

namespace testsupport {

// The locale name the environment selects: LC_ALL, else LC_NUMERIC, else
// LANG; "C" when none is set.
QString environmentLocale();

// The decimal separator that locale writes, as a table here knows it:
// ',' for the German and French settings the lab uses, '.' for C, POSIX
// and English. Any other locale is an error of the test set-up.
QChar expectedDecimal();

// Empty when the C library really took the environment's locale (the
// application object exists); otherwise what is wrong, e.g. a locale that
// is not installed. A test registered for a locale must not run silently
// under "C".
std::string localeProblem();

} // namespace testsupport
