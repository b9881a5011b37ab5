#pragma once
// The environment a test starts a program binary in: no display needed,
// and the given port numbers mapped to devices.

#include <QProcessEnvironment>
#include <QString>
#include <initializer_list>
#include <utility>

namespace testsupport {

inline QProcessEnvironment
programEnvironment(std::initializer_list<std::pair<int, QString>> ports) {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
  for (const auto &[number, device] : ports)
    env.insert(QStringLiteral("COM%1").arg(number), device);
  return env;
}

} // namespace testsupport
