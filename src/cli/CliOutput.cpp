/*
 * Encodes the command-line program's text as UTF-8, writes it to C streams and remembers the errno
 * of the first failure on standard output, which later ones do not replace. The printing functions
 * return nothing and go on after a failure; Finish, called last, reads the stored errno and
 * settles the exit status.
 */
#include "cli/CliMode.h"
#include "cli/ExitCodes.h"
#include "common/Text.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace tarrowin::cli {

namespace {

// The first failed write to standard output, as its errno.
int outputError = 0;

} // namespace

void WriteOutput(std::FILE* stream, std::string_view bytes) {
    if (std::fwrite(bytes.data(), 1, bytes.size(), stream) != bytes.size() && stream == stdout &&
        outputError == 0)
        outputError = errno;
}

void FlushOutput(std::FILE* stream) {
    // Bytes that fitted the stream's buffer counted as written in WriteOutput, so a full disk may
    // show only here.
    if (std::fflush(stream) != 0 && stream == stdout && outputError == 0)
        outputError = errno;
}

void PrintLine(std::FILE* stream, std::u16string_view line) {
    std::string bytes = Utf8(FoldLineBreaks(line));
    bytes += '\n';
    WriteOutput(stream, bytes);
    FlushOutput(stream);
}

void PrintLines(std::FILE* stream, const std::vector<std::u16string>& lines) {
    // Through a buffer of about 64 KiB: few writes, and no copy of the whole list.
    constexpr std::size_t kChunk = 64 * 1024;
    std::string chunk;
    // The size is checked after a line is added: 65,500 bytes plus a 99-byte line and its break
    // make 65,600, within the 66,560 reserved.
    chunk.reserve(kChunk + 1024);
    for (const std::u16string& line : lines) {
        chunk += Utf8(line);
        chunk += '\n';
        if (chunk.size() >= kChunk) {
            WriteOutput(stream, chunk);
            chunk.clear();
        }
    }
    WriteOutput(stream, chunk);
    FlushOutput(stream);
}

void GuardStandardDescriptors() {
    // Upward order matters: with 0 and 2 closed, the first open gets 0, so the second gets 2.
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
    FlushOutput(stdout);
    return outputError;
}

void PrintError(std::u16string_view text) {
    PrintLine(stderr, u"tarrowin-knock: " + std::u16string(text));
}

int UsageError(std::u16string_view problem) {
    PrintError(problem);
    PrintLine(stderr, u"Try 'tarrowin-knock --help'.");
    return Usage;
}

int Finish(int code) {
    const int error = StandardOutputError();
    if (error == 0 || error == EPIPE)
        return code;
    PrintError(u"cannot write to standard output: " + Utf16(std::strerror(error)));
    // A mode that failed keeps its own status, which says more than the lost output.
    return code == Success ? OutputFailed : code;
}

} // namespace tarrowin::cli
