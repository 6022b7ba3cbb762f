// SPDX-License-Identifier: MIT
// Where the program writes a file: Save in the window and `dromlet --json --output`. Only a
// regular file, or one that does not exist yet, is written whole or not at all (a temporary file
// beside it, then renamed, with the old file's permissions); anything else at the path is written
// straight into and never replaced: a device, a FIFO, a stream socket (connected to), or a
// descriptor of this process named through /proc (/dev/stdout, /dev/fd/N). A symlink stays a
// symlink: its target is written. A stream of lines (`dromlet --watch --output`) is never whole:
// a regular file is appended to instead.
#pragma once

#include <QByteArray>
#include <QSaveFile>
#include <QString>
#include <optional>

namespace discovery {

class OutputFile {
public:
    // What Open does with a FIFO that no program reads from yet: wait for one, as a shell's
    // redirection does, or fail at once (where nobody could interrupt the wait).
    enum class Fifo { WaitForReader, NeedReader };

    // `path` empty: standard output.
    explicit OutputFile(QString path);
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // None, or the system's reason why the path cannot be written. Called before the bytes
    // exist, so that a path that cannot be written fails before the work that makes them.
    std::optional<QString> Open(Fifo fifo = Fifo::WaitForReader);
    // The same for a stream of lines, written as they come: a regular or new file is appended
    // to, so that a watch started again goes on in the same file, and nothing there is lost.
    std::optional<QString> OpenToAppend();

    // Writes all of `bytes` and ends the file (a whole file is renamed into place). None, or the
    // system's reason.
    std::optional<QString> Write(const QByteArray& bytes);
    // Writes all of `bytes` to an output opened to append, and keeps it open.
    std::optional<QString> Append(const QByteArray& bytes);

    // The output is a pipe, FIFO or socket whose reader has gone: nobody will read what is
    // written.
    bool ReaderGone() const;

    // Written straight into rather than replaced.
    bool InPlace() const { return m_inPlace; }

private:
    std::optional<QString> OpenPath(Fifo fifo, bool append);
    std::optional<QString> ConnectTo(const QByteArray& local);
    std::optional<QString> Opened();
    std::optional<QString> WriteInPlace(const QByteArray& bytes);
    std::optional<QString> WriteAll(const QByteArray& bytes);

    QString m_path;
    std::optional<QSaveFile> m_whole;
    int m_fd = -1;
    bool m_inPlace = false;
    bool m_stream = false;  // a pipe, FIFO or socket
    bool m_readerGone = false;
};

}  // namespace discovery
