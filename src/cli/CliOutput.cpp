#include "cli/CliMode.h"
#include "cli/ExitCodes.h"
#include "common/LineBreaks.h"

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

namespace tarrowin::cli {

namespace {

// The first failed write to standard output, as its errno.
int outputError = 0;

void Write(std::FILE* stream, const char* data, qsizetype size) {
    if (std::fwrite(data, 1, static_cast<size_t>(size), stream) != static_cast<size_t>(size) &&
        stream == stdout && outputError == 0)
        outputError = errno;
}

void Flush(std::FILE* stream) {
    if (std::fflush(stream) != 0 && stream == stdout && outputError == 0)
        outputError = errno;
}

} // namespace

void PrintLine(std::FILE* stream, const QString& line) {
    QByteArray bytes = FoldLineBreaks(line).toLocal8Bit();
    bytes += '\n';
    Write(stream, bytes.constData(), bytes.size());
    Flush(stream);
}

void GuardStandardDescriptors() {
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        // The lowest free descriptor: this one, as those below it are open by now.
        if (::open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY) == STDOUT_FILENO &&
            outputError == 0)
            outputError = EBADF;
    }
}

int StandardOutputError() {
    Flush(stdout);
    return outputError;
}

void PrintError(const QString& text) {
    PrintLine(stderr, QStringLiteral("tarrowin-knock: ") + text);
}

int UsageError(const QString& problem) {
    PrintError(problem);
    PrintLine(stderr, QStringLiteral("Try 'tarrowin-knock --help'."));
    return Usage;
}

void PrintLines(std::FILE* stream, const QStringList& lines) {
    // Through a buffer of about 64 KiB: few writes, and no copy of the whole list.
    constexpr qsizetype kChunk = 64 * 1024;
    QByteArray chunk;
    chunk.reserve(kChunk + 1024);
    for (const QString& line : lines) {
        chunk += line.toLocal8Bit();
        chunk += '\n';
        if (chunk.size() >= kChunk) {
            Write(stream, chunk.constData(), chunk.size());
            chunk.resize(0);
        }
    }
    Write(stream, chunk.constData(), chunk.size());
    Flush(stream);
}

} // namespace tarrowin::cli
