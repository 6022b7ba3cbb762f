// SPDX-License-Identifier: MIT
// Whether the window can open at all, found before anything else starts: with no display, or
// one that cannot be reached, the program says so in one line and ends with kExitNoDisplay,
// having started no multicast DNS, instead of Qt's abort.
#pragma once

#include <QString>
#include <QStringList>
#include <optional>

namespace app {

// What decides where Qt opens the window.
struct DisplayEnvironment {
    QString display;         // DISPLAY
    QString waylandDisplay;  // WAYLAND_DISPLAY
    QString platform;        // QT_QPA_PLATFORM

    static DisplayEnvironment OfProcess();
};

// The platform plugins Qt is asked for, by -platform NAME on the command line or else by
// QT_QPA_PLATFORM ("wayland;xcb" lists fallbacks); empty when Qt picks its own, which needs a
// display.
QStringList AskedPlatforms(const QStringList& arguments, const DisplayEnvironment& environment);

// Before trying: the line saying no window can open, when every platform asked for needs a
// display and neither display variable is set.
std::optional<QString> NoDisplayLine(const QStringList& arguments,
                                     const DisplayEnvironment& environment);

// After Qt could start none of the platforms asked for: the line saying why.
QString PlatformFailedLine(const QStringList& arguments, const DisplayEnvironment& environment);

// Runs `then` once the Qt application made next (the window's) has a platform, before the rest
// of the application is set up. Until then Qt's messages are held back; if no platform starts,
// Qt's fatal error is replaced by PlatformFailedLine on standard error and the program ends
// with kExitNoDisplay. The messages held back are passed on once the platform works.
void WhenThePlatformStarts(const QStringList& arguments, void (*then)());

}  // namespace app
