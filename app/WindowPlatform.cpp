// SPDX-License-Identifier: MIT
#include "app/WindowPlatform.h"

#include <QCoreApplication>
#include <QList>
#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "app/CommandLine.h"

using namespace Qt::StringLiterals;

namespace app {

namespace {

constexpr auto kWithoutWindow = "for a sweep without a window: dromlet --json"_L1;

// xcb and the Wayland plugins (wayland, wayland-egl, ...) open windows on a display; the others
// (offscreen, minimal, vnc, linuxfb, eglfs, ...) need none.
bool NeedsDisplay(const QString& platform) {
    const QString name = platform.section(u':', 0, 0);
    return name == u"xcb"_s || name.startsWith(u"wayland"_s);
}

// A variable's value as the line shows it, control characters made visible.
QString Shown(const QString& value) {
    QString shown;
    for (const QChar c : value) shown += c.unicode() < 0x20 || c.unicode() == 0x7F ? u'?' : c;
    return shown;
}

}  // namespace

DisplayEnvironment DisplayEnvironment::OfProcess() {
    return {qEnvironmentVariable("DISPLAY"), qEnvironmentVariable("WAYLAND_DISPLAY"),
            qEnvironmentVariable("QT_QPA_PLATFORM")};
}

QStringList AskedPlatforms(const QStringList& arguments, const DisplayEnvironment& environment) {
    // Qt takes its options with one dash or two; the last -platform counts.
    QString asked = environment.platform;
    for (qsizetype i = 0; i + 1 < arguments.size(); ++i)
        if (arguments[i] == u"-platform"_s || arguments[i] == u"--platform"_s)
            asked = arguments[i + 1];
    return asked.split(u';', Qt::SkipEmptyParts);
}

std::optional<QString> NoDisplayLine(const QStringList& arguments,
                                     const DisplayEnvironment& environment) {
    if (!environment.display.isEmpty() || !environment.waylandDisplay.isEmpty()) return {};
    const QStringList asked = AskedPlatforms(arguments, environment);
    if (!std::all_of(asked.begin(), asked.end(), NeedsDisplay)) return {};
    return u"dromlet: no display (DISPLAY and WAYLAND_DISPLAY unset); "_s + kWithoutWindow;
}

QString PlatformFailedLine(const QStringList& arguments, const DisplayEnvironment& environment) {
    const QStringList asked = AskedPlatforms(arguments, environment);
    if (!std::all_of(asked.begin(), asked.end(), NeedsDisplay))
        return u"dromlet: cannot open the window: Qt has no platform plugin \""_s +
               Shown(asked.join(u';')) + u"\" that starts here; "_s + kWithoutWindow;
    if (const auto line = NoDisplayLine(arguments, environment)) return *line;
    QStringList set;
    if (!environment.display.isEmpty()) set << u"DISPLAY="_s + Shown(environment.display);
    if (!environment.waylandDisplay.isEmpty())
        set << u"WAYLAND_DISPLAY="_s + Shown(environment.waylandDisplay);
    // Qt reaches Wayland only through a plugin of its own, a package apart.
    if (environment.display.isEmpty())
        set.last() += u"; Qt's Wayland plugin is in the package qt6-wayland"_s;
    return u"dromlet: cannot connect to the display ("_s + set.join(u", "_s) + u"); "_s +
           kWithoutWindow;
}

namespace {

struct HeldMessage {
    QtMsgType type;
    QByteArray file, function, category;
    int line;
    QString text;
};

struct PlatformWatch {
    QStringList arguments;
    void (*then)() = nullptr;
    bool started = false;
    QtMessageHandler previous = nullptr;
    QList<HeldMessage> held;
};

PlatformWatch& Watch() {
    static PlatformWatch watch;
    return watch;
}

void HoldMessage(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (type == QtFatalMsg) {
        // Nothing was started that needs an orderly end: the platform comes first.
        std::fprintf(stderr, "%s\n",
                     PlatformFailedLine(Watch().arguments, DisplayEnvironment::OfProcess())
                         .toLocal8Bit()
                         .constData());
        std::fflush(stderr);
        std::_Exit(kExitNoDisplay);
    }
    Watch().held.append(
        {type, context.file, context.function, context.category, context.line, text});
}

// A pre-routine: Qt runs it in the application's constructor once the platform exists.
void PlatformStarted() {
    PlatformWatch& watch = Watch();
    if (watch.started) return;
    watch.started = true;
    qInstallMessageHandler(watch.previous);
    for (const HeldMessage& m : std::as_const(watch.held)) {
        const QMessageLogContext context(m.file.isNull() ? nullptr : m.file.constData(), m.line,
                                         m.function.isNull() ? nullptr : m.function.constData(),
                                         m.category.isNull() ? nullptr : m.category.constData());
        watch.previous(m.type, context, m.text);
    }
    watch.held.clear();
    if (watch.then) watch.then();
}

}  // namespace

void WhenThePlatformStarts(const QStringList& arguments, void (*then)()) {
    PlatformWatch& watch = Watch();
    watch.arguments = arguments;
    watch.then = then;
    watch.previous = qInstallMessageHandler(HoldMessage);
    qAddPreRoutine(PlatformStarted);
}

}  // namespace app
