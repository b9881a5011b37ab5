#pragma once
// Helpers shared by the chart control's tests.

// The control's parts, which the tests reach through its members (its
// public header only declares them).
#include "common/clock.h"
#include "graph/controls.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace graphtest {

// Messages the control showed since the last call (the test main records
// them instead of opening message boxes).
QStringList takeMessages();

QByteArray readFile(const QString &path);
void writeFile(const QString &path, const QByteArray &bytes);

// A settings folder of its own for one test; the folder of the test main
// comes back afterwards.
class SettingsFolder {
public:
  SettingsFolder();
  ~SettingsFolder();
  QString path() const { return dir_.path(); }
  QString ini() const { return dir_.path() + QStringLiteral("/Graph.ini"); }

private:
  QTemporaryDir dir_;
};

// The temporary settings folder of the whole test program.
QString defaultSettingsFolder();

} // namespace graphtest
