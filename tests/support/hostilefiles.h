#pragma once
// Names under which no readable file stands, for every reader of the
// suite: a FIFO without a writer (would block an open for good), a device
// and an endless file under a file's name (would fill all memory), a
// folder, and a link to nothing. Each reader must refuse each at once and
// say which file and why.

#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>
#include <sys/stat.h>
#include <vector>

namespace testsupport {

struct HostileName {
  const char *what;   // for failure messages
  QString path;       // the name as a reader gets it
  QString reasonPart; // a part of the reason every reader gives
};

// Makes the names in `dir`, all called `name` in a folder of their own, so
// a reader that looks up a fixed name finds each in turn.
inline std::vector<HostileName> hostileNames(const QTemporaryDir &dir,
                                             const QString &name) {
  const auto place = [&](const char *what) {
    const QString folder = dir.filePath(QString::fromLatin1(what));
    QDir().mkpath(folder);
    return folder + QLatin1Char('/') + name;
  };
  std::vector<HostileName> names;
  const QString fifo = place("fifo");
  ::mkfifo(QFile::encodeName(fifo).constData(), 0600);
  names.push_back({"fifo", fifo, QStringLiteral("ist ein FIFO")});
  const QString zero = place("zero");
  QFile::link(QStringLiteral("/dev/zero"), zero);
  names.push_back({"link to /dev/zero", zero, QStringLiteral("ist ein Gerät")});
  const QString random = place("urandom");
  QFile::link(QStringLiteral("/dev/urandom"), random);
  names.push_back(
      {"link to /dev/urandom", random, QStringLiteral("ist ein Gerät")});
  const QString folder = place("folder");
  QDir().mkpath(folder);
  names.push_back({"folder", folder, QStringLiteral("ist ein Ordner")});
  const QString dangling = place("dangling");
  QFile::link(dir.filePath(QStringLiteral("nowhere/none")), dangling);
  names.push_back({"dangling link", dangling,
                   QStringLiteral("symbolischer Link auf eine fehlende")});
  names.push_back(
      {"device", QStringLiteral("/dev/zero"), QStringLiteral("ist ein Gerät")});
  return names;
}

} // namespace testsupport
