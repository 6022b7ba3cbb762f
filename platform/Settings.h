// SPDX-License-Identifier: MIT
// Where the program keeps what it remembers (the window's size): one file where Linux users look
// for it, $XDG_CONFIG_HOME/dromlet/dromlet.conf (~/.config/dromlet/dromlet.conf).
#pragma once

#include <QSettings>
#include <QString>
#include <memory>

namespace platform {

// The settings file's path.
QString SettingsPath();
// The settings, read from and written to that file. A file an earlier version left in
// "$XDG_CONFIG_HOME/Local AppWizard-Generated Applications/dromlet.conf" is moved there first,
// once, if there is none yet.
std::unique_ptr<QSettings> AppSettings();

}  // namespace platform
