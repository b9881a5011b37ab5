#pragma once
// Where the control library lies, and where its settings file Graph.ini is
// read, created and saved.
//
// Graph.ini stays beside the library where that folder is the user's to
// write (a build folder, a private installation), as it always was. A
// library in a system folder (below /usr) or in a folder this user cannot
// write keeps the user's own copy in $XDG_CONFIG_HOME/labsuite/ instead:
//
//   1. a folder given to setSettingsFolder, else KURVOLIN_SETTINGS_DIR:
//      Graph.ini there, for reading, creating and saving;
//   2. the library's folder is writable and no system folder: Graph.ini
//      beside the library, for everything;
//   3. otherwise, when anything stands under the user's name
//      $XDG_CONFIG_HOME/labsuite/Graph.ini: that one, for everything;
//   4. otherwise, when anything stands under Graph.ini beside the library:
//      that one is read, and the colours are saved into the user's copy,
//      which is read from then on;
//   5. otherwise the user's copy is created.
//
// Nothing is ever written below /usr by these rules, whoever runs them.

#include <QString>
#include <optional>

namespace kurvolin {

// The control library file and its folder.
QString libraryFile();
QString libraryFolder();

// What the choice of the settings file depends on.
struct SettingsFacts {
  QString explicitFolder; // setSettingsFolder or KURVOLIN_SETTINGS_DIR
  QString libraryFolder;
  QString userFolder; // $XDG_CONFIG_HOME/labsuite, empty when unknown
  // The library's folder may be written by this user and is no system
  // folder.
  bool libraryFolderWritable = false;
  // Something (a file, a link, anything) stands under Graph.ini there.
  bool userFileStands = false;
  bool libraryFileStands = false;
};

struct SettingsFiles {
  QString file;     // read, and created when missing
  QString saveFile; // where the colours go when the control ends
};

// The rules above, on the facts given.
SettingsFiles chooseSettingsFiles(const SettingsFacts &facts);
// The facts as this process finds them.
SettingsFacts currentSettingsFacts();
// chooseSettingsFiles(currentSettingsFacts()).
SettingsFiles settingsFiles();

// $XDG_CONFIG_HOME/labsuite (an XDG_CONFIG_HOME that is not absolute
// counts as unset: ~/.config/labsuite).
QString userSettingsFolder();
// Whether a folder is the system's: /usr or below it, after links are
// resolved (so /lib on a merged system counts too).
bool isSystemFolder(const QString &folder);

// Tests: the library's folder and whether it counts as writable, in place
// of what the system says (a system folder cannot be made in a test, and
// chmod does not stop root). std::nullopt restores the system's answer.
struct LibraryPlace {
  QString folder;
  bool writable = false;
};
void setLibraryPlace(std::optional<LibraryPlace> place);

// The folder of the file that Init reads now.
QString settingsFolder();
// A folder for Graph.ini that overrides every other rule (hosts and tests
// that keep their settings elsewhere); an empty folder restores the rules.
void setSettingsFolder(const QString &folder);

} // namespace kurvolin
