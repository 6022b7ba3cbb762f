// SPDX-License-Identifier: MIT
#include "discovery/OutputFile.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QFile>
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

namespace discovery {

namespace {

QString SystemReason(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

std::string RealPath(const std::string& path) {
    char resolved[PATH_MAX];
    return realpath(path.c_str(), resolved) ? std::string(resolved) : std::string();
}

// The descriptor of this process that `path` names through /proc (/dev/stdout, /dev/fd/1,
// /proc/self/fd/1), found by following the path's links one at a time. Opening such a link
// anew would give a socket ENXIO and a file an offset of its own; the descriptor itself is
// what the caller redirected.
std::optional<int> OwnDescriptor(const QString& path) {
    const std::string ownFds[] = {RealPath("/proc/self/fd"), RealPath("/proc/thread-self/fd")};
    std::string hop = QFile::encodeName(path).toStdString();
    for (int links = 0; links < 40; ++links) {
        const size_t slash = hop.rfind('/');
        const std::string dir = slash == std::string::npos ? "." : hop.substr(0, slash + 1);
        const std::string name = slash == std::string::npos ? hop : hop.substr(slash + 1);
        const std::string realDir = RealPath(dir);
        if (!realDir.empty() && (realDir == ownFds[0] || realDir == ownFds[1]) && !name.empty() &&
            name.size() < 10 && name.find_first_not_of("0123456789") == std::string::npos)
            return std::atoi(name.c_str());
        struct stat status {};
        if (lstat(hop.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) return std::nullopt;
        char target[PATH_MAX];
        const ssize_t size = readlink(hop.c_str(), target, sizeof target);
        if (size <= 0 || size_t(size) >= sizeof target) return std::nullopt;
        const std::string next(target, size_t(size));
        hop = next.front() == '/' ? next : dir + next;
    }
    return std::nullopt;
}

}  // namespace

OutputFile::OutputFile(QString path) : m_path(std::move(path)) {}

OutputFile::~OutputFile() {
    if (m_fd >= 0) close(m_fd);
}

std::optional<QString> OutputFile::Open(Fifo fifo) {
    return OpenPath(fifo, false);
}

std::optional<QString> OutputFile::OpenToAppend() {
    return OpenPath(Fifo::WaitForReader, true);
}

std::optional<QString> OutputFile::OpenPath(Fifo fifo, bool append) {
    const std::optional<int> own =
        m_path.isEmpty() ? std::optional<int>(STDOUT_FILENO) : OwnDescriptor(m_path);
    if (own) {
        m_fd = fcntl(*own, F_DUPFD_CLOEXEC, 3);
        if (m_fd < 0) return SystemReason(errno);
        return Opened();
    }
    const QByteArray local = QFile::encodeName(m_path);
    struct stat status {};
    // A path that does not exist (or whose directory cannot be read) is a new file: the
    // temporary file's creation then gives the reason when it cannot be made.
    const bool regular = stat(local.constData(), &status) != 0 || S_ISREG(status.st_mode);
    if (regular && append) {
        do {
            m_fd =
                open(local.constData(), O_WRONLY | O_APPEND | O_CREAT | O_NOCTTY | O_CLOEXEC, 0666);
        } while (m_fd < 0 && errno == EINTR);
        if (m_fd < 0) return SystemReason(errno);
        return Opened();
    }
    if (regular) {
        m_whole.emplace(m_path);
        if (m_whole->open(QIODevice::WriteOnly)) return std::nullopt;
        const QString reason = m_whole->errorString();
        m_whole.reset();
        return reason;
    }
    if (S_ISSOCK(status.st_mode)) return ConnectTo(local);
    int flags = O_WRONLY | O_NOCTTY | O_CLOEXEC;
    if (S_ISFIFO(status.st_mode) && fifo == Fifo::NeedReader) flags |= O_NONBLOCK;
    do {
        m_fd = open(local.constData(), flags);
    } while (m_fd < 0 && errno == EINTR);
    if (m_fd < 0) {
        if (errno == ENXIO && S_ISFIFO(status.st_mode))
            return QStringLiteral("no program reads from this FIFO");
        return SystemReason(errno);
    }
    return Opened();
}

// A socket cannot be opened: a stream socket is connected to instead, and takes the bytes.
std::optional<QString> OutputFile::ConnectTo(const QByteArray& local) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (size_t(local.size()) >= sizeof address.sun_path) return SystemReason(ENAMETOOLONG);
    std::copy(local.begin(), local.end(), address.sun_path);
    m_fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_fd < 0) return SystemReason(errno);
    if (connect(m_fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        const int error = errno;
        close(m_fd);
        m_fd = -1;
        return SystemReason(error);
    }
    return Opened();
}

std::optional<QString> OutputFile::Opened() {
    m_inPlace = true;
    struct stat status {};
    m_stream = fstat(m_fd, &status) == 0 && (S_ISFIFO(status.st_mode) || S_ISSOCK(status.st_mode));
    return std::nullopt;
}

std::optional<QString> OutputFile::Write(const QByteArray& bytes) {
    if (m_whole) {
        if (m_whole->write(bytes) != bytes.size()) {
            const QString reason = m_whole->errorString();
            m_whole->cancelWriting();
            return reason;
        }
        if (!m_whole->commit()) return m_whole->errorString();
        return std::nullopt;
    }
    if (const auto reason = WriteInPlace(bytes)) return reason;
    const int fd = m_fd;
    m_fd = -1;
    if (close(fd) != 0 && errno != EINTR) return SystemReason(errno);
    return std::nullopt;
}

std::optional<QString> OutputFile::Append(const QByteArray& bytes) {
    return WriteInPlace(bytes);
}

std::optional<QString> OutputFile::WriteInPlace(const QByteArray& bytes) {
    if (m_fd < 0) return SystemReason(EBADF);
    // A reader that goes away mid-write must not end the program (the window) by SIGPIPE: the
    // signal is held back while writing, and one this write caused is taken away afterwards.
    sigset_t sigpipe, pending, previous;
    sigemptyset(&sigpipe);
    sigaddset(&sigpipe, SIGPIPE);
    sigpending(&pending);
    const bool pendingBefore = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &sigpipe, &previous);
    const std::optional<QString> reason = WriteAll(bytes);
    if (m_readerGone && !pendingBefore) {
        const timespec now{};
        sigtimedwait(&sigpipe, nullptr, &now);
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return reason;
}

std::optional<QString> OutputFile::WriteAll(const QByteArray& bytes) {
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t written = write(m_fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (written > 0) {
            done += written;
        } else if (written < 0 && errno == EAGAIN) {
            // A descriptor shared with others may be non-blocking.
            pollfd out{m_fd, POLLOUT, 0};
            poll(&out, 1, -1);
        } else if (written < 0 && errno != EINTR) {
            m_readerGone = errno == EPIPE;
            return SystemReason(errno);
        }
    }
    return std::nullopt;
}

bool OutputFile::ReaderGone() const {
    if (m_readerGone) return true;
    if (!m_stream || m_fd < 0) return false;
    pollfd out{m_fd, 0, 0};
    return poll(&out, 1, 0) == 1 && (out.revents & (POLLERR | POLLHUP));
}

}  // namespace discovery
