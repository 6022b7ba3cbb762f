// SPDX-License-Identifier: MIT
#include "app/HeadlessSweep.h"

#include <fcntl.h>
#include <unistd.h>

#include <QEventLoop>
#include <QSocketNotifier>
#include <QTimer>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>

#include "discovery/DiscoveryEngine.h"
#include "discovery/DiscoveryView.h"
#include "discovery/OutputFile.h"
#include "discovery/SweepJson.h"
#include "discovery/SweepModel.h"
#include "dnssd/Backend.h"
#include "platform/OneLine.h"

using namespace Qt::StringLiterals;

namespace app {

namespace {

// A line on standard error, on one line whatever the text holds (it may come from the network
// or from a file).
void Say(const QString& text) {
    std::fprintf(stderr, "dromlet: %s\n", platform::OnOneLine(text).toUtf8().constData());
}

// The engine's view with no window: the sweep's model, which no widget shows. Alerts are lines
// on standard error and return at once.
class HeadlessView final : public discovery::ModelView {
public:
    std::function<void(UINT_PTR)> onTick;
    std::function<void()> onDone;

    HeadlessView() {
        QObject::connect(&m_timer, &QTimer::timeout, [this] { onTick(m_timerId); });
    }

    void SetStatus(const QString&) override {}
    void ShowAlert(const QString& text) override { Say(text); }
    void RepaintTree() override {}
    void SetPollTimer(UINT_PTR id, UINT periodMs) override {
        m_timerId = id;
        m_timer.start(int(periodMs));
    }
    void KillPollTimer(UINT_PTR) override { m_timer.stop(); }
    void SweepDone(const std::shared_ptr<const discovery::SweepRecord>& sweep,
                   const QString& status) override {
        ModelView::SweepDone(sweep, status);
        onDone();
    }

private:
    QTimer m_timer;
    UINT_PTR m_timerId = 0;
};

// SIGINT and SIGTERM end the sweep as the timeout does. The handler only writes the signal's
// number into a pipe that the event loop reads; the first one read puts the default action
// back, so that a second Ctrl+C ends a program stuck writing to a reader that does not read.
class StopSignals {
public:
    explicit StopSignals(std::function<void()> onStop) : m_onStop(std::move(onStop)) {
        if (pipe2(m_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
        s_writeEnd = m_pipe[1];
        struct sigaction action {};
        action.sa_handler = OnSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        sigaction(SIGINT, &action, &m_previous[0]);
        sigaction(SIGTERM, &action, &m_previous[1]);
        m_installed = true;
        m_notifier = std::make_unique<QSocketNotifier>(m_pipe[0], QSocketNotifier::Read);
        QObject::connect(m_notifier.get(), &QSocketNotifier::activated, [this] {
            char signal = 0;
            while (read(m_pipe[0], &signal, 1) == 1) {
            }
            Restore();
            m_onStop();
        });
    }
    ~StopSignals() {
        Restore();
        m_notifier.reset();
        if (m_pipe[0] >= 0) {
            s_writeEnd = -1;
            close(m_pipe[0]);
            close(m_pipe[1]);
        }
    }
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

private:
    static inline volatile sig_atomic_t s_writeEnd = -1;

    static void OnSignal(int signal) {
        const int saved = errno;
        const char byte = char(signal);
        if (s_writeEnd >= 0) {
            [[maybe_unused]] const ssize_t written = write(s_writeEnd, &byte, 1);
        }
        errno = saved;
    }

    void Restore() {
        if (!m_installed) return;
        m_installed = false;
        sigaction(SIGINT, &m_previous[0], nullptr);
        sigaction(SIGTERM, &m_previous[1], nullptr);
    }

    std::function<void()> m_onStop;
    int m_pipe[2] = {-1, -1};
    struct sigaction m_previous[2] = {};
    bool m_installed = false;
    std::unique_ptr<QSocketNotifier> m_notifier;
};

}  // namespace

int RunHeadlessSweep(const JsonOptions& options) {
    // A reader that goes away is seen as EPIPE or on the next tick, never as a death by signal.
    std::signal(SIGPIPE, SIG_IGN);
    std::optional<discovery::SweepRecord> earlier;
    if (!options.compare.isEmpty()) {
        const bool standardInput = options.compare == u"-"_s;
        discovery::SweepReading reading = standardInput ? discovery::LoadSweepFromStandardInput()
                                                        : discovery::LoadSweep(options.compare);
        if (!reading.sweep) {
            Say((standardInput ? u"standard input"_s : options.compare) + u": "_s + reading.error);
            return kExitNoInput;
        }
        earlier = std::move(reading.sweep);
    }
    discovery::OutputFile output(options.output);
    if (const auto problem = output.Open()) {
        Say(options.output + u": "_s + *problem);
        return kExitIoError;
    }

    QEventLoop loop;
    // From here on a stop ends the sweep, however soon: also while the service is chosen.
    const StopSignals stop([&loop] { loop.exit(kExitNotDone); });
    dnssd::Choose();
    HeadlessView view;
    CDiscoveryEngine engine(view);
    view.onTick = [&](UINT_PTR id) {
        if (output.ReaderGone()) return loop.exit(kExitIoError);
        engine.OnTimer(id);
    };
    view.onDone = [&loop] { loop.exit(kExitDone); };
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, [&loop] { loop.exit(kExitNotDone); });

    deadline.start(options.timeoutMs);
    engine.AskIpv6(options.ipv6);
    engine.AskTypes(options.types);
    engine.StartBrowsing();
    const int status = engine.Record().startFailed ? int(kExitStartFailed) : loop.exec();
    if (status == kExitIoError) return status;

    const QByteArray json = earlier ? discovery::ChangesToJson(*earlier, engine.Record())
                                    : discovery::SweepToJson(engine.Record());
    if (const auto problem = output.Write(json)) {
        // Nobody reads a closed pipe: nothing to say.
        if (!output.ReaderGone())
            Say((options.output.isEmpty() ? u"standard output"_s : options.output) + u": "_s +
                *problem);
        return kExitIoError;
    }
    return status;
}

}  // namespace app
