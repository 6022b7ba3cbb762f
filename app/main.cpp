// SPDX-License-Identifier: MIT
#include <QCoreApplication>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "app/ChooseService.h"
#include "app/CommandLine.h"
#include "app/DromletApp.h"
#include "app/HeadlessSweep.h"
#include "app/WindowPlatform.h"
#include "dnssd/Backend.h"

CDromletApp theApp;

namespace {

int RunWindow(const app::CommandLine& line, char* programName) {
    const app::DisplayEnvironment environment = app::DisplayEnvironment::OfProcess();
    if (const auto noDisplay = app::NoDisplayLine(line.qtArguments, environment)) {
        std::fprintf(stderr, "%s\n", noDisplay->toLocal8Bit().constData());
        return app::kExitNoDisplay;
    }
    // Qt sees its own options and the plain arguments before "--"; the window ignores the rest.
    // Qt keeps argv for the application's life, which ends within this call.
    std::vector<QByteArray> kept;
    for (const QString& argument : line.qtArguments) kept.push_back(argument.toLocal8Bit());
    std::vector<char*> argv{programName};
    for (QByteArray& argument : kept) argv.push_back(argument.data());
    argv.push_back(nullptr);
    int argc = int(argv.size() - 1);
    // The DNS-SD service is chosen, and multicast DNS may start, only once a window can open.
    app::WhenThePlatformStarts(line.qtArguments, [] { dnssd::Choose(); });
    return theApp.Run(argc, argv.data());
}

int Run(int argc, char** argv) {
    QStringList arguments;
    for (int i = 1; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
    const app::CommandLine line = app::ParseCommandLine(arguments);
    switch (line.action) {
        case app::CommandLine::Action::Help:
            std::fputs(app::UsageText().toLocal8Bit().constData(), stdout);
            return app::kExitDone;
        case app::CommandLine::Action::Version:
            std::fputs(app::VersionText().toLocal8Bit().constData(), stdout);
            return app::kExitDone;
        case app::CommandLine::Action::BadUsage:
            std::fprintf(stderr, "dromlet: %s\nTry 'dromlet --help'.\n",
                         line.problem.toLocal8Bit().constData());
            return app::kExitUsage;
        case app::CommandLine::Action::Json: {
            dnssd::InstallChooser([quiet = line.quiet] { return app::ChooseAndSay(quiet); });
            const QCoreApplication application(argc, argv);
            return app::RunHeadlessSweep(line.json);
        }
        case app::CommandLine::Action::Window:
            break;
    }
    dnssd::InstallChooser([quiet = line.quiet] { return app::ChooseAndSay(quiet); });
    return RunWindow(line, argv[0]);
}

}  // namespace

int main(int argc, char** argv) {
    const int exitCode = Run(argc, argv);
    // Open requests end with the process, as the daemon drops a vanished client's objects by
    // itself. Closing them one by one could wait on a busy daemon or network, and the window
    // is gone: the user expects the program to be too.
    std::fflush(nullptr);
    std::_Exit(exitCode);
}
