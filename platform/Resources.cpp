// SPDX-License-Identifier: MIT
#include "platform/Resources.h"

#include <QApplication>
#include <QIcon>
#include <QStyle>
#include <map>

#include "platform/DialogTemplate.h"

namespace platform {
namespace {
// Each registry is a function-local static, so registrations made from other static initialisers
// find it already constructed. Registering an id again replaces the earlier entry.
std::map<UINT, const DialogTemplate*>& Templates() {
    static std::map<UINT, const DialogTemplate*> templates;
    return templates;
}
std::map<int, QStringList>& IconPaths() {
    static std::map<int, QStringList> paths;
    return paths;
}
std::map<UINT, QString>& Strings() {
    static std::map<UINT, QString> strings;
    return strings;
}
}  // namespace

// Only the pointer is stored, so the caller keeps ownership of the layout.
void RegisterDialogTemplate(const DialogTemplate* dialogTemplate) {
    Templates()[dialogTemplate->id] = dialogTemplate;
}

void RegisterIcon(int id, const QStringList& files) {
    IconPaths()[id] = files;
}

void RegisterString(UINT id, const QString& text) {
    Strings()[id] = text;
}

const DialogTemplate* FindDialogTemplate(UINT id) {
    const auto it = Templates().find(id);
    return it == Templates().end() ? nullptr : it->second;
}
}  // namespace platform

// Handles point into `loaded`. A std::map keeps node addresses stable across later inserts, so
// earlier handles stay valid. An id whose files give a null icon is not cached, so each later call
// tries loading again.
HICON LoadIcon(int resourceId) {
    static std::map<int, QIcon> loaded;
    if (const auto it = loaded.find(resourceId); it != loaded.end()) return &it->second;
    const auto path = platform::IconPaths().find(resourceId);
    if (path == platform::IconPaths().end()) return nullptr;
    QIcon icon;
    for (const QString& file : path->second) icon.addFile(file);
    // A null icon here means none of the registered files gave an image.
    if (icon.isNull()) return nullptr;
    return &loaded.emplace(resourceId, std::move(icon)).first->second;
}

QString LoadString(UINT id) {
    const auto it = platform::Strings().find(id);
    return it == platform::Strings().end() ? QString() : it->second;
}

// Only the icon sizes are answered, and any other index gives 0. With no application style, the
// size is taken as 32 pixels.
int GetSystemMetrics(int index) {
    if (index != SM_CXICON && index != SM_CYICON) return 0;
    return QApplication::style() ? QApplication::style()->pixelMetric(QStyle::PM_LargeIconSize)
                                 : 32;
}
