// SPDX-License-Identifier: MIT
// Where Save and `dromlet --json --output` write: a regular or new file is replaced whole,
// keeping its permissions; whatever else is at the path (a device, a FIFO, a descriptor named
// through /proc, the target of a symlink) is written into and is still what it was afterwards.
// The lines of `dromlet --watch --output` are appended as they come.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <future>
#include <string>

#include "discovery/OutputFile.h"
#include "discovery/SweepJson.h"

using namespace Qt::StringLiterals;
using discovery::OutputFile;

namespace {

// More than a pipe holds, so that a writer has to wait for its reader.
QByteArray Sweep() {
    // Appends numbered lines until the total reaches at least 300 KiB; the output depends only on
    // the loop, so two calls give equal bytes and a fresh call can serve as the expected value.
    QByteArray bytes;
    for (int i = 0; bytes.size() < 300 * 1024; ++i)
        bytes += "{\"name\": \"printer " + QByteArray::number(i) + "\"}\n";
    return bytes;
}

// A path that cannot be opened yields the marker text instead of an empty array, so a missing file
// is not mistaken for an empty one.
QByteArray Contents(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(unreadable)");
}

// lstat does not follow symlinks, so callers see the link itself. A failure is recorded but not
// fatal, and a zeroed struct is returned.
struct stat Lstat(const QString& path) {
    struct stat status {};
    EXPECT_EQ(lstat(QFile::encodeName(path).constData(), &status), 0) << path.toStdString();
    return status;
}

// Loops until read returns 0 (end of file) or -1. On a pipe or socket it returns only once every
// write end is closed.
QByteArray ReadToEnd(int fd) {
    QByteArray bytes;
    char buffer[4096];
    ssize_t got = 0;
    while ((got = read(fd, buffer, sizeof buffer)) > 0) bytes.append(buffer, got);
    return bytes;
}

class OutputFileTest : public testing::Test {
protected:
    // Fixing the umask at 022 makes a newly created file's mode predictable as 0644; TearDown puts
    // the process's previous umask back.
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        previousUmask = umask(022);
    }
    void TearDown() override { umask(previousUmask); }

    QString At(const char* name) const { return dir.filePath(QString::fromUtf8(name)); }
    // The target is stored as given, so a relative target such as "real.json" resolves against the
    // temporary directory the link sits in.
    void Link(const char* name, const char* target) const {
        ASSERT_EQ(symlink(target, QFile::encodeName(At(name)).constData()), 0);
    }
    // Returns std::nullopt on success; otherwise it returns the reason as text.
    std::optional<QString> Save(const QString& path, const QByteArray& bytes) const {
        return discovery::SaveWhole(path, bytes);
    }
    // QDir::System makes FIFOs, sockets, device nodes and dangling symlinks show up, so a stray or
    // replaced entry fails the comparison.
    QStringList Entries() const {
        return QDir(dir.path()).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);
    }

    QTemporaryDir dir;
    mode_t previousUmask = 0;
};

TEST_F(OutputFileTest, ARegularFileIsReplacedWholeAndKeepsItsPermissions) {
    const QString path = At("sweep.json");
    ASSERT_EQ(Save(path, "old"), std::nullopt);
    EXPECT_EQ(Lstat(path).st_mode & 07777, 0644u) << "a new file: 0666 less the umask";
    // The mode is changed between the two saves, so the second save has to carry 0600 over instead
    // of getting 0644 from the umask.
    ASSERT_EQ(chmod(QFile::encodeName(path).constData(), 0600), 0);
    const ino_t before = Lstat(path).st_ino;

    ASSERT_EQ(Save(path, Sweep()), std::nullopt);
    EXPECT_EQ(Contents(path), Sweep());
    EXPECT_EQ(Lstat(path).st_mode & 07777, 0600u) << "kept, not the umask's";
    EXPECT_NE(Lstat(path).st_ino, before) << "renamed into place, not written over";
    EXPECT_EQ(Entries(), QStringList{u"sweep.json"_s}) << "no temporary file left";
}

TEST_F(OutputFileTest, ASymlinkStaysOneAndItsTargetGetsTheBytes) {
    ASSERT_EQ(Save(At("real.json"), "old"), std::nullopt);
    Link("link.json", "real.json");
    // The target does not exist yet, so saving through this link must create made.json next to it.
    Link("dangling.json", "made.json");

    for (const char* name : {"link.json", "dangling.json"}) {
        SCOPED_TRACE(name);
        ASSERT_EQ(Save(At(name), Sweep()), std::nullopt);
        EXPECT_TRUE(S_ISLNK(Lstat(At(name)).st_mode));
        EXPECT_EQ(Contents(At(name)), Sweep());
    }
    EXPECT_EQ(Contents(At("real.json")), Sweep());
    EXPECT_EQ(Contents(At("made.json")), Sweep());
    // Four entries are real.json, made.json and the two links. Neither link was replaced by a
    // regular file, and no temporary file is left.
    EXPECT_EQ(Entries().size(), 4);
}

TEST_F(OutputFileTest, AFifoIsWrittenIntoForItsReader) {
    const QString fifo = At("fifo");
    ASSERT_EQ(mkfifo(QFile::encodeName(fifo).constData(), 0644), 0);
    Link("to-fifo", "fifo");

    for (const char* name : {"fifo", "to-fifo"}) {
        SCOPED_TRACE(name);
        // Opening a FIFO blocks until its other end is opened, so the reader must run on its own
        // thread while Open waits for it. std::launch::async guarantees that thread.
        auto reader = std::async(std::launch::async, [&fifo] {
            const int fd = open(QFile::encodeName(fifo).constData(), O_RDONLY | O_CLOEXEC);
            QByteArray bytes = ReadToEnd(fd);
            close(fd);
            return bytes;
        });
        OutputFile output(At(name));
        ASSERT_EQ(output.Open(OutputFile::Fifo::WaitForReader), std::nullopt);
        EXPECT_TRUE(output.InPlace());
        // Sweep() is larger than a pipe's buffer, so this write can only finish while the reader
        // keeps draining.
        ASSERT_EQ(output.Write(Sweep()), std::nullopt);
        EXPECT_EQ(reader.get(), Sweep()) << "the reader got every byte";
        EXPECT_TRUE(S_ISFIFO(Lstat(fifo).st_mode));
    }

    // The window cannot wait for a reader that may never come: it is told at once.
    EXPECT_EQ(Save(fifo, Sweep()), u"no program reads from this FIFO"_s);
    EXPECT_TRUE(S_ISFIFO(Lstat(fifo).st_mode));
}

TEST_F(OutputFileTest, AReaderThatGoesAwayIsAReasonNotAnEnd) {
    const QString fifo = At("fifo");
    ASSERT_EQ(mkfifo(QFile::encodeName(fifo).constData(), 0644), 0);
    // O_NONBLOCK lets a read end be opened before any writer exists, which gives Open(NeedReader)
    // a reader to find.
    const int reader = open(QFile::encodeName(fifo).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    OutputFile output(fifo);
    ASSERT_EQ(output.Open(OutputFile::Fifo::NeedReader), std::nullopt);
    EXPECT_FALSE(output.ReaderGone());
    // Closing the only read end is what ReaderGone must notice, before any byte is written.
    close(reader);
    EXPECT_TRUE(output.ReaderGone());
    // SIGPIPE's default action would end this test program here.
    EXPECT_EQ(output.Write(Sweep()), QString::fromLocal8Bit(strerror(EPIPE)));
    EXPECT_TRUE(output.ReaderGone());
}

TEST_F(OutputFileTest, ADeviceIsWrittenIntoNeverReplaced) {
    // Creating a character device node needs privileges, so unprivileged runs skip this test.
    if (geteuid() != 0) GTEST_SKIP() << "making a device node needs root";
    // The numbers of /dev/null: what is written goes nowhere.
    const QString device = At("null");
    ASSERT_EQ(mknod(QFile::encodeName(device).constData(), S_IFCHR | 0666, makedev(1, 3)), 0);
    Link("to-null", "null");
    for (const char* name : {"null", "to-null"}) {
        SCOPED_TRACE(name);
        ASSERT_EQ(Save(At(name), Sweep()), std::nullopt);
        const struct stat status = Lstat(device);
        EXPECT_TRUE(S_ISCHR(status.st_mode));
        // The same device numbers afterwards show the node itself was written into and not
        // replaced by a file.
        EXPECT_EQ(status.st_rdev, makedev(1, 3));
    }
    EXPECT_TRUE(S_ISLNK(Lstat(At("to-null")).st_mode));
    EXPECT_EQ(Entries(), (QStringList{u"null"_s, u"to-null"_s}));
}

// /dev/stdout, /dev/fd/N and /proc/self/fd/N name a descriptor the caller redirected: the
// bytes go through it, as with "-", whatever it is, a regular file opened to append included.
TEST_F(OutputFileTest, ADescriptorNamedThroughProcIsWrittenThrough) {
    int pipeEnds[2];
    ASSERT_EQ(pipe2(pipeEnds, O_CLOEXEC), 0);
    // ReadToEnd returns only at end of file, so the reader runs concurrently while the output
    // fills the pipe.
    auto reader = std::async(std::launch::async, [fd = pipeEnds[0]] { return ReadToEnd(fd); });
    {
        OutputFile output(u"/dev/fd/"_s + QString::number(pipeEnds[1]));
        ASSERT_EQ(output.Open(), std::nullopt);
        ASSERT_EQ(output.Write(Sweep()), std::nullopt);
    }
    // The output is destroyed when its block ends, before this close. End of file reaches the
    // reader only once every write end is closed.
    close(pipeEnds[1]);
    EXPECT_EQ(reader.get(), Sweep());
    close(pipeEnds[0]);

    const QString log = At("log");
    ASSERT_EQ(Save(log, "first line\n"), std::nullopt);
    const ino_t inode = Lstat(log).st_ino;
    // O_APPEND makes writes through this descriptor land after "first line\n". The /proc/self/fd
    // symlink below leads Save to this descriptor.
    const int appending = open(QFile::encodeName(log).constData(), O_WRONLY | O_APPEND | O_CLOEXEC);
    ASSERT_GE(appending, 0);
    Link("stdout", ("/proc/self/fd/" + std::to_string(appending)).c_str());
    ASSERT_EQ(Save(At("stdout"), Sweep()), std::nullopt);
    close(appending);
    EXPECT_EQ(Contents(log), "first line\n" + Sweep());
    EXPECT_EQ(Lstat(log).st_ino, inode) << "the file the descriptor holds, not a new one";
}

// A stream socket is connected to, as `nc -U` would.
TEST_F(OutputFileTest, ASocketIsConnectedToAndTakesTheBytes) {
    const QString path = At("socket");
    const int listening = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray local = QFile::encodeName(path);
    // The address was zero-initialised, so a path strictly shorter than sun_path keeps a
    // terminating NUL after the copy.
    ASSERT_LT(size_t(local.size()), sizeof address.sun_path);
    std::copy(local.begin(), local.end(), address.sun_path);
    // bind creates the socket file at the path; that file is what Save is given.
    ASSERT_EQ(bind(listening, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // Bound, but nobody listens yet.
    EXPECT_EQ(Save(path, Sweep()), QString::fromLocal8Bit(strerror(ECONNREFUSED)));

    // A backlog of 1 is enough for the single connection Save makes.
    ASSERT_EQ(listen(listening, 1), 0);
    // accept blocks until Save connects. The bytes are read until Save's side closes the
    // connection.
    auto reader = std::async(std::launch::async, [listening] {
        const int connection = accept4(listening, nullptr, nullptr, SOCK_CLOEXEC);
        QByteArray bytes = ReadToEnd(connection);
        close(connection);
        return bytes;
    });
    ASSERT_EQ(Save(path, Sweep()), std::nullopt);
    EXPECT_EQ(reader.get(), Sweep());
    close(listening);
    EXPECT_TRUE(S_ISSOCK(Lstat(path).st_mode));
    // The socket file is left as it was, and nothing is created beside it.
    EXPECT_EQ(Entries(), QStringList{u"socket"_s});
}

TEST_F(OutputFileTest, WhatCannotBeWrittenToFailsWithTheReason) {
    // A reason of "..." means the exact text is not pinned down; only a non-empty reason is
    // required for that case.
    const struct Case {
        QString path, reason;
    } cases[] = {
        {dir.path(), QString::fromLocal8Bit(strerror(EISDIR))},
        {At("no/such/dir/sweep.json"), u"..."_s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        const std::optional<QString> reason = Save(c.path, Sweep());
        ASSERT_TRUE(reason);
        if (c.reason != u"..."_s) {
            EXPECT_EQ(*reason, c.reason);
        }
        EXPECT_FALSE(reason->isEmpty());
    }
    // Failed saves leave the directory empty, so no temporary file survives a failure.
    EXPECT_EQ(Entries(), QStringList{});
}

// A stream of lines: a regular file is appended to, line by line, each there as soon as it is
// written; a new one (a symlink's target too) is made; a pipe's reader gets each line at once.
TEST_F(OutputFileTest, AStreamIsAppendedLineByLine) {
    const QString log = At("watch.jsonl");
    ASSERT_EQ(Save(log, "an earlier watch\n"), std::nullopt);
    ASSERT_EQ(chmod(QFile::encodeName(log).constData(), 0600), 0);
    const ino_t inode = Lstat(log).st_ino;
    Link("link.jsonl", "made.jsonl");
    for (const char* name : {"watch.jsonl", "link.jsonl"}) {
        SCOPED_TRACE(name);
        const QString path = At(name);
        // For link.jsonl the target does not exist yet, so Contents returns the marker and the
        // expected prefix is empty.
        const QByteArray before = Contents(path) == "(unreadable)" ? QByteArray() : Contents(path);
        OutputFile output(path);
        ASSERT_EQ(output.OpenToAppend(), std::nullopt);
        EXPECT_TRUE(output.InPlace());
        ASSERT_EQ(output.Append("{\"line\": 1}\n"), std::nullopt);
        // Reading back after each Append shows that each line is already in the file before the
        // next one is written.
        EXPECT_EQ(Contents(path), before + "{\"line\": 1}\n") << "there before the next";
        ASSERT_EQ(output.Append("{\"line\": 2}\n"), std::nullopt);
        EXPECT_EQ(Contents(path), before + "{\"line\": 1}\n{\"line\": 2}\n");
    }
    EXPECT_EQ(Lstat(log).st_ino, inode) << "the same file, not a new one";
    EXPECT_EQ(Lstat(log).st_mode & 07777, 0600u);
    // made.jsonl was created through the link, so it gets 0666 less the umask. watch.jsonl keeps
    // the 0600 set earlier.
    EXPECT_EQ(Lstat(At("made.jsonl")).st_mode & 07777, 0644u) << "a new file: 0666 less the umask";
    EXPECT_TRUE(S_ISLNK(Lstat(At("link.jsonl")).st_mode));
    EXPECT_EQ(Entries(), (QStringList{u"link.jsonl"_s, u"made.jsonl"_s, u"watch.jsonl"_s}));

    int pipeEnds[2];
    ASSERT_EQ(pipe2(pipeEnds, O_CLOEXEC), 0);
    OutputFile output(u"/dev/fd/"_s + QString::number(pipeEnds[1]));
    ASSERT_EQ(output.OpenToAppend(), std::nullopt);
    // Closing the test's own write end leaves the output as the only writer, which the ReaderGone
    // check at the end relies on.
    close(pipeEnds[1]);
    for (const QByteArray& line : {QByteArray("{\"a\": 1}\n"), QByteArray("{\"b\": 2}\n")}) {
        ASSERT_EQ(output.Append(line), std::nullopt);
        // The zeroed 64-byte buffer is larger than each line, so QByteArray(buffer) stops at the
        // first NUL and holds just what was read.
        char buffer[64] = {};
        EXPECT_EQ(read(pipeEnds[0], buffer, sizeof buffer), line.size());
        EXPECT_EQ(QByteArray(buffer), line);
    }
    close(pipeEnds[0]);
    // With the read end closed, ReaderGone reports it, and the next Append fails with EPIPE's text
    // instead of ending the process.
    EXPECT_TRUE(output.ReaderGone());
    EXPECT_EQ(output.Append("{}\n"), QString::fromLocal8Bit(strerror(EPIPE)));
}

}  // namespace
