#include "graph/GraphBas.h"
#include "graph/location.h"
#include "graphtestsupport.h"
#include "programenv.h"
#include "testlocale.h"

#include <QApplication>
#include <QFile>
#include <QLocale>
#include <cstdio>
#include <gtest/gtest.h>

namespace graphtest {

namespace {
QStringList &messages() {
  static QStringList m;
  return m;
}
QString &mainFolder() {
  static QString f;
  return f;
}
} // namespace

QStringList takeMessages() {
  QStringList m = messages();
  messages().clear();
  return m;
}

QByteArray readFile(const QString &path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly))
    return QByteArray();
  return f.readAll();
}

void writeFile(const QString &path, const QByteArray &bytes) {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate))
      << path.toStdString();
  f.write(bytes);
}

SettingsFolder::SettingsFolder() { kurvolin::setSettingsFolder(dir_.path()); }
SettingsFolder::~SettingsFolder() { kurvolin::setSettingsFolder(mainFolder()); }

QString defaultSettingsFolder() { return mainFolder(); }

} // namespace graphtest

int main(int argc, char **argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
    qputenv("QT_QPA_PLATFORM", "offscreen");
  // A home, settings and working folder of its own, as every test program.
  static const testsupport::ProgramFolders own;
  if (!testsupport::keepToOwnFolders(own)) {
    std::fprintf(stderr, "no temporary folders of its own for the test\n");
    return 1;
  }
  QTemporaryDir scratch;
  qputenv("XDG_DATA_HOME", QFile::encodeName(scratch.path() + "/data"));
  graphtest::mainFolder() = scratch.path();
  kurvolin::setSettingsFolder(scratch.path());
  QApplication app(argc, argv);
  if (const std::string problem = testsupport::localeProblem();
      !problem.empty()) {
    std::fprintf(stderr, "%s\n", problem.c_str());
    return 1;
  }
  QLocale::setDefault(QLocale::c());
  kurvolin::setMessageFunction(
      [](QWidget *, const QString &, const QString &text) {
        graphtest::messages() << text;
      });
  // No test may open the real colour dialog.
  kurvolin::setChooseColorFunction(
      [](kurvolin::ChooseColorRecord &) { return false; });
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
