#include "testlocale.h"

#include <clocale>
#include <gtest/gtest.h>

namespace testsupport {

QString environmentLocale() {
  for (const char *name : {"LC_ALL", "LC_NUMERIC", "LANG"}) {
    const QString v = qEnvironmentVariable(name);
    if (!v.isEmpty())
      return v;
  }
  return QStringLiteral("C");
}

QChar expectedDecimal() {
  const QString l = environmentLocale();
  if (l.startsWith(QLatin1String("de_")) || l.startsWith(QLatin1String("fr_")))
    return QLatin1Char(',');
  if (l == QLatin1String("C") || l.startsWith(QLatin1String("C.")) ||
      l == QLatin1String("POSIX") || l.startsWith(QLatin1String("en_")))
    return QLatin1Char('.');
  ADD_FAILURE() << "no decimal separator known for locale " << l.toStdString();
  return QLatin1Char('?');
}

std::string localeProblem() {
  const QString wanted = environmentLocale();
  const char *numeric = std::setlocale(LC_NUMERIC, nullptr);
  const std::string active = numeric ? numeric : "";
  const bool cWanted = wanted == QLatin1String("C") ||
                       wanted == QLatin1String("POSIX") ||
                       wanted.startsWith(QLatin1String("C."));
  if (cWanted || active == wanted.toStdString())
    return {};
  return "the environment asks for locale " + wanted.toStdString() +
         " but the C library runs under \"" + active +
         "\": is it generated? (scripts/deps.sh runs locale-gen)";
}

} // namespace testsupport
