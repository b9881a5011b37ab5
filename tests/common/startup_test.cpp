// The window programs' shared start-up: whether a display is there to
// show the windows on, and Qt's own texts in the user's language.
#include "common/startup.h"
#include "skiprule.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QKeySequence>
#include <QLabel>
#include <QLibraryInfo>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTranslator>
#include <gtest/gtest.h>
#include <ostream>
#include <utility>
#include <vector>

namespace {

// ---- a display to show the windows on ----

struct DisplayCase {
  const char *what;
  lab::DisplaySetting setting;
  bool reachable; // what the X server, if asked, answers
  bool asksX;
  std::optional<QString> problem;
};

TEST(DisplayProblem, OnlyAMissingOrSilentXDisplayForTheXPlatformStopsTheStart) {
  const auto s = [](const char *platform, const char *display,
                    const char *wayland = "", const char *session = "",
                    bool fromArgument = false) {
    return lab::DisplaySetting{QString::fromLatin1(platform),
                               QString::fromLatin1(display), fromArgument,
                               QString::fromLatin1(wayland),
                               QString::fromLatin1(session)};
  };
  const QString neither =
      QStringLiteral("weder DISPLAY noch WAYLAND_DISPLAY gesetzt");
  const std::vector<DisplayCase> cases = {
      {"nothing set", s("", ""), true, false, neither},
      {"an X display that answers", s("", ":0"), true, true, std::nullopt},
      {"an X display that does not answer", s("", ":987"), false, true,
       QStringLiteral("DISPLAY=:987 nicht erreichbar")},
      {"-display names one that does not answer", s("", ":987", "", "", true),
       false, true, QStringLiteral("-display :987 nicht erreichbar")},
      {"xcb chosen, no X display", s("xcb", "", "wayland-0"), true, false,
       QStringLiteral("DISPLAY nicht gesetzt")},
      {"xcb with options, silent display", s("xcb:nomitshm", ":987"), false,
       true, QStringLiteral("DISPLAY=:987 nicht erreichbar")},
      {"offscreen chosen", s("offscreen", ""), false, false, std::nullopt},
      {"wayland chosen", s("wayland", ""), false, false, std::nullopt},
      {"a list for Qt to try", s("wayland;xcb", ""), false, false,
       std::nullopt},
      {"a Wayland display, no X", s("", "", "wayland-0"), false, false,
       std::nullopt},
      {"a Wayland session, silent X", s("", ":987", "", "wayland"), false,
       false, std::nullopt},
      {"an X session, no display", s("", "", "", "x11"), true, false, neither},
  };
  for (const DisplayCase &c : cases) {
    bool asked = false;
    const auto problem =
        lab::displayProblem(c.setting, [&](const QString &display) {
          asked = true;
          EXPECT_EQ(display, c.setting.display) << c.what;
          return c.reachable;
        });
    EXPECT_EQ(problem, c.problem) << c.what;
    EXPECT_EQ(asked, c.asksX) << c.what;
  }
}

TEST(DisplayProblem, ArgumentsGoBeforeTheEnvironmentAsQtReadsThem) {
  const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
  const QByteArray display = qgetenv("DISPLAY");
  qputenv("QT_QPA_PLATFORM", "offscreen");
  qputenv("DISPLAY", ":5");
  std::vector<QByteArray> words = {"prog",     "--platform", "xcb",
                                   "-display", ":7",         "file"};
  std::vector<char *> argv;
  for (QByteArray &w : words)
    argv.push_back(w.data());
  lab::DisplaySetting s =
      lab::displaySetting(static_cast<int>(argv.size()), argv.data());
  EXPECT_EQ(s.platform, QStringLiteral("xcb"));
  EXPECT_EQ(s.display, QStringLiteral(":7"));
  EXPECT_TRUE(s.displayFromArgument);

  s = lab::displaySetting(1, argv.data());
  EXPECT_EQ(s.platform, QStringLiteral("offscreen"));
  EXPECT_EQ(s.display, QStringLiteral(":5"));
  EXPECT_FALSE(s.displayFromArgument);
  for (const auto &[name, value] :
       {std::pair{"QT_QPA_PLATFORM", platform}, std::pair{"DISPLAY", display}})
    value.isNull() ? qunsetenv(name) : qputenv(name, value);
}

TEST(DisplayProblem, AnXDisplayNobodyServesIsNotReachable) {
  // A display number no server on this machine uses.
  int n = 987;
  while (QFileInfo::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(n)))
    ++n;
  EXPECT_FALSE(lab::xDisplayReachable(QStringLiteral(":%1").arg(n)));
  EXPECT_FALSE(lab::xDisplayReachable(QStringLiteral("not a display")));
}

// ---- Qt's own texts ----

struct QtTexts {
  QString cancel, yes, open, lookIn, fileName, fileType;
  bool operator==(const QtTexts &) const = default;
};

void PrintTo(const QtTexts &t, std::ostream *os) {
  *os << QStringList{t.cancel, t.yes, t.open, t.lookIn, t.fileName, t.fileType}
             .join(QStringLiteral(" | "))
             .toStdString();
}

// The standard buttons, a shortcut's name and the file dialog's labels as
// Qt makes them now.
QtTexts qtTexts() {
  QtTexts t;
  QDialogButtonBox buttons(QDialogButtonBox::Cancel);
  t.cancel = buttons.button(QDialogButtonBox::Cancel)->text();
  QMessageBox box(QMessageBox::Question, QString(), QString(),
                  QMessageBox::Yes | QMessageBox::No);
  t.yes = box.button(QMessageBox::Yes)->text();
  t.open = QKeySequence(QKeySequence::Open).toString(QKeySequence::NativeText);
  QFileDialog dialog;
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  const auto label = [&dialog](const char *name) {
    const auto *l = dialog.findChild<QLabel *>(QLatin1String(name));
    return l ? l->text() : QStringLiteral("(no %1)").arg(QLatin1String(name));
  };
  t.lookIn = label("lookInLabel");
  t.fileName = label("fileNameLabel");
  t.fileType = label("fileTypeLabel");
  return t;
}

const QtTexts English{
    QStringLiteral("Cancel"),      QStringLiteral("&Yes"),
    QStringLiteral("Ctrl+O"),      QStringLiteral("Look in:"),
    QStringLiteral("File &name:"), QStringLiteral("Files of type:")};
const QtTexts German{
    QStringLiteral("Abbrechen"),   QStringLiteral("&Ja"),
    QStringLiteral("Strg+O"),      QStringLiteral("Suchen in:"),
    QStringLiteral("Datei&name:"), QStringLiteral("Dateien des Typs:")};

// Qt's texts with the program's translation for the locale installed, and
// whether there was one; the application is left as it was.
QtTexts textsWith(const QLocale &locale, bool *installed,
                  const QString &folder = QString()) {
  QTranslator *t = lab::installQtTranslation(*qApp, locale, folder);
  *installed = t != nullptr;
  const QtTexts texts = qtTexts();
  if (t) {
    QCoreApplication::removeTranslator(t);
    delete t;
  }
  return texts;
}

TEST(QtTranslation, GermanTextsUnderGermanSettingsEnglishOtherwise) {
  const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
  if (!QFileInfo::exists(folder + QStringLiteral("/qtbase_de.qm")))
    CANNOT_RUN_HERE("no qtbase_de.qm in "
                    << folder.toStdString()
                    << " (Debian: qt6-translations-l10n)");
  ASSERT_EQ(qtTexts(), English) << "a translation installed before the test";
  bool installed = false;
  EXPECT_EQ(textsWith(QLocale(QLocale::German, QLocale::Germany), &installed),
            German);
  EXPECT_TRUE(installed);
  EXPECT_EQ(textsWith(QLocale(QLocale::German, QLocale::Austria), &installed),
            German);
  EXPECT_TRUE(installed);
  EXPECT_EQ(qtTexts(), English) << "the translation stayed installed";

  // The programs pass the user's settings (the default locale).
  const QLocale before;
  QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
  QTranslator *t = lab::installQtTranslation(*qApp);
  EXPECT_EQ(qtTexts(), German);
  QCoreApplication::removeTranslator(t);
  delete t;
  QLocale::setDefault(QLocale::c());
  EXPECT_EQ(textsWith(QLocale(), &installed), English);
  EXPECT_FALSE(installed);
  QLocale::setDefault(before);
}

TEST(QtTranslation, WithoutTheFileQtsTextsStayEnglish) {
  // Under German settings on a machine without Qt's translations, and for
  // a language Qt has no translation for.
  QTemporaryDir empty;
  ASSERT_TRUE(empty.isValid());
  bool installed = true;
  EXPECT_EQ(textsWith(QLocale(QLocale::German, QLocale::Germany), &installed,
                      empty.path()),
            English);
  EXPECT_FALSE(installed);
  EXPECT_EQ(textsWith(QLocale(QLocale::Swahili, QLocale::Kenya), &installed),
            English);
  EXPECT_FALSE(installed);
}

} // namespace

// ---- another program of the suite ----

TEST(FindProgram, BesideTheCallerOrInTheBuildTreesFolderOfItsName) {
  QTemporaryDir root;
  ASSERT_TRUE(root.isValid());
  const auto make = [&](const QString &rel, bool executable) {
    const QString path = root.filePath(rel);
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.setPermissions(executable
                         ? QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                               QFileDevice::ExeOwner
                         : QFileDevice::ReadOwner | QFileDevice::WriteOwner);
  };
  make(QStringLiteral("usr/bin/logview"), true);       // installed
  make(QStringLiteral("build/logview/logview"), true); // a build tree
  make(QStringLiteral("plain/bin/logview"), false);    // not executable
  QDir().mkpath(root.filePath(QStringLiteral("build/kalvostation")));
  QDir().mkpath(root.filePath(QStringLiteral("empty/bin")));
  const struct {
    const char *appFolder;
    const char *found; // relative to root, empty: none
  } cases[] = {
      {"usr/bin", "usr/bin/logview"},
      {"build/kalvostation", "build/logview/logview"},
      {"plain/bin", ""},
      {"empty/bin", ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.appFolder);
    const QString folder = root.filePath(QString::fromLatin1(c.appFolder));
    EXPECT_EQ(lab::findProgram(QStringLiteral("logview"), folder),
              *c.found ? root.filePath(QString::fromLatin1(c.found))
                       : QString());
  }
  EXPECT_EQ(lab::programPlaces(QStringLiteral("logview"),
                               QStringLiteral("/opt/lab/kalvostation")),
            (QStringList{QStringLiteral("/opt/lab/kalvostation/logview"),
                         QStringLiteral("/opt/lab/logview/logview")}));
}
