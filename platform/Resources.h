// SPDX-License-Identifier: MIT
// The resources a shell registers by id and the platform looks up: dialog layouts, icons and
// strings, all in one registry.
#pragma once

#include <QString>
#include <QStringList>

#include "platform/Win.h"

struct DialogTemplate;

namespace platform {
// The layout is kept by address, not copied: it must outlive its use.
void RegisterDialogTemplate(const DialogTemplate* dialogTemplate);
void RegisterIcon(int id, const QStringList& files);
void RegisterString(UINT id, const QString& text);

// The layout registered under `id`, or null.
const DialogTemplate* FindDialogTemplate(UINT id);
}  // namespace platform

// The icon registered under `resourceId`, loaded once; null when none is or it has no image.
HICON LoadIcon(int resourceId);
// The string resource, or an empty text when there is none.
QString LoadString(UINT id);

// The size an icon is drawn at.
constexpr int SM_CXICON = 11;
constexpr int SM_CYICON = 12;
int GetSystemMetrics(int index);
