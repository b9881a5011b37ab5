#pragma once
// The folders and environment a test starts a program in: a home, the XDG
// settings, data, cache and state folders inside it, a runtime folder only
// its user may enter and a working folder, all in one temporary folder of
// its own. Nothing of the invoking user's comes along: no file under their
// home, no serial port they mapped with COM<n>, no session bus, no chart
// settings folder. The test program itself moves into such folders from
// its main on (keepToOwnFolders), so what it does in-process stays out of
// the user's files too.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QString>
#include <QTemporaryDir>
#include <initializer_list>
#include <utility>
#include <vector>

namespace testsupport {

using PortList = std::initializer_list<std::pair<int, QString>>;

class ProgramFolders {
public:
  ProgramFolders() {
    valid_ = dir_.isValid();
    for (const QString &f :
         {home(), config(), data(), cache(), state(), runtime(), work()})
      valid_ = valid_ && QDir().mkpath(f);
    valid_ =
        valid_ && QFile::setPermissions(runtime(), QFileDevice::ReadOwner |
                                                       QFileDevice::WriteOwner |
                                                       QFileDevice::ExeOwner);
  }
  ProgramFolders(const ProgramFolders &) = delete;
  ProgramFolders &operator=(const ProgramFolders &) = delete;

  bool isValid() const { return valid_; }
  QString root() const { return dir_.path(); }
  QString home() const { return dir_.filePath(QStringLiteral("home")); }
  QString config() const { return home() + QStringLiteral("/.config"); }
  QString data() const { return home() + QStringLiteral("/.local/share"); }
  QString cache() const { return home() + QStringLiteral("/.cache"); }
  QString state() const { return home() + QStringLiteral("/.local/state"); }
  QString runtime() const { return dir_.filePath(QStringLiteral("runtime")); }
  QString work() const { return dir_.filePath(QStringLiteral("work")); }
  // The program's own labsuite settings folder.
  QString labsuiteConfig() const {
    return config() + QStringLiteral("/labsuite");
  }

  // `base` with these folders, Qt's off-screen platform, and of the ports
  // just those given.
  QProcessEnvironment
  environment(PortList ports = {},
              QProcessEnvironment base =
                  QProcessEnvironment::systemEnvironment()) const {
    static const QRegularExpression comPort(QStringLiteral("^COM\\d+$"));
    for (const QString &name : base.keys())
      if (comPort.match(name).hasMatch())
        base.remove(name);
    for (const char *name : {"DBUS_SESSION_BUS_ADDRESS",
                             "KURVOLIN_SETTINGS_DIR", "XAUTHORITY", "OLDPWD"})
      base.remove(QLatin1String(name));
    base.insert(QStringLiteral("HOME"), home());
    base.insert(QStringLiteral("XDG_CONFIG_HOME"), config());
    base.insert(QStringLiteral("XDG_DATA_HOME"), data());
    base.insert(QStringLiteral("XDG_CACHE_HOME"), cache());
    base.insert(QStringLiteral("XDG_STATE_HOME"), state());
    base.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime());
    base.insert(QStringLiteral("PWD"), work());
    base.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    for (const auto &[number, device] : ports)
      base.insert(QStringLiteral("COM%1").arg(number), device);
    return base;
  }

  // A QProcess set up to start in these folders: the environment above
  // and the working folder.
  void prepare(QProcess &p, PortList ports = {}) const {
    p.setProcessEnvironment(environment(ports));
    p.setWorkingDirectory(work());
  }
  void prepare(QProcess &p, const QProcessEnvironment &env) const {
    p.setProcessEnvironment(env);
    p.setWorkingDirectory(work());
  }

private:
  QTemporaryDir dir_;
  bool valid_ = false;
};

// NAME=value lines for execve, made before a fork (after it only calls that
// are safe there); pointers() is the array to pass, ended by a null.
class ExecEnvironment {
public:
  explicit ExecEnvironment(const QProcessEnvironment &env) {
    for (const QString &line : env.toStringList())
      lines_.push_back(line.toLocal8Bit());
    for (QByteArray &l : lines_)
      pointers_.push_back(l.data());
    pointers_.push_back(nullptr);
  }
  char *const *pointers() const { return pointers_.data(); }

private:
  std::vector<QByteArray> lines_;
  std::vector<char *> pointers_;
};

// The test program itself into `folders`: its environment names them
// (what it starts inherits that unless started through a ProgramFolders of
// its own) and its working folder is theirs.
inline bool keepToOwnFolders(const ProgramFolders &folders) {
  if (!folders.isValid())
    return false;
  const QProcessEnvironment own =
      folders.environment({}, QProcessEnvironment::systemEnvironment());
  const QProcessEnvironment now = QProcessEnvironment::systemEnvironment();
  for (const QString &name : now.keys())
    if (!own.contains(name))
      qunsetenv(name.toLocal8Bit().constData());
  for (const QString &name : own.keys())
    if (name != QLatin1String("QT_QPA_PLATFORM") || !now.contains(name))
      qputenv(name.toLocal8Bit().constData(), own.value(name).toLocal8Bit());
  return QDir::setCurrent(folders.work());
}

} // namespace testsupport
