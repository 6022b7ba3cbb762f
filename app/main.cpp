// SPDX-License-Identifier: MIT
#include <QCoreApplication>
#include <cstdio>
#include <cstdlib>

#include "app/CommandLine.h"
#include "app/DromletApp.h"
#include "app/HeadlessSweep.h"
#include "dnssd/Backend.h"

CDromletApp theApp;

namespace {
// At start-up, and again when the user browses again after no service could start discovery.
std::unique_ptr<dnssd::Backend> ChooseAndName() {
    auto backend = dnssd::ChooseBackend();
    std::fprintf(stderr, "dromlet: DNS-SD through %s\n",
                 backend ? backend->Name() : "nothing: no DNS-SD service answers");
    return backend;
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
            std::printf("dromlet %s\n", DROMLET_VERSION);
            return app::kExitDone;
        case app::CommandLine::Action::BadUsage:
            std::fprintf(stderr, "dromlet: %s\nTry 'dromlet --help'.\n",
                         line.problem.toLocal8Bit().constData());
            return app::kExitUsage;
        case app::CommandLine::Action::Json: {
            dnssd::InstallChooser(ChooseAndName);
            const QCoreApplication application(argc, argv);
            return app::RunHeadlessSweep(line.json);
        }
        case app::CommandLine::Action::Window:
            break;
    }
    dnssd::InstallChooser(ChooseAndName);
    dnssd::Choose();
    return theApp.Run(argc, argv);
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
