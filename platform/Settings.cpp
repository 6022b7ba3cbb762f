// SPDX-License-Identifier: MIT
#include "platform/Settings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

namespace platform {

namespace {
QString ConfigHome() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
}
}  // namespace

QString SettingsPath() {
    return ConfigHome() + QStringLiteral("/dromlet/dromlet.conf");
}

std::unique_ptr<QSettings> AppSettings() {
    const QString path = SettingsPath();
    if (!QFileInfo::exists(path)) {
        // The settings' first home: the registry key name the start-up sets, taken for a folder.
        const QString old =
            ConfigHome() + QStringLiteral("/Local AppWizard-Generated Applications/dromlet.conf");
        if (QFileInfo(old).isFile() && QDir().mkpath(QFileInfo(path).path()))
            QFile::rename(old, path);
    }
    return std::make_unique<QSettings>(path, QSettings::IniFormat);
}

}  // namespace platform
