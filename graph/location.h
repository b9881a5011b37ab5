#pragma once
// Where the control library lies, and the folder of its settings file.

#include <QString>

namespace kurvolin {

// The control library file and its folder.
QString libraryFile();
QString libraryFolder();

// The folder that holds Graph.ini: the folder given to setSettingsFolder,
// else the environment variable KURVOLIN_SETTINGS_DIR, else the folder of
// the control library. Hosts and tests that must not write beside the
// library point it elsewhere.
QString settingsFolder();
// An empty folder restores the default.
void setSettingsFolder(const QString &folder);

} // namespace kurvolin
