#include "cli/CliMode.h"
#include "cli/ExitCodes.h"
#include "common/LineBreaks.h"

namespace tarrowin::cli {

void PrintLine(std::FILE* stream, const QString& line) {
    const QByteArray bytes = FoldLineBreaks(line).toLocal8Bit();
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stream);
    std::fputc('\n', stream);
    std::fflush(stream);
}

int UsageError(const QString& problem) {
    PrintLine(stderr, QStringLiteral("tarrowin-knock: ") + problem);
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
            std::fwrite(chunk.constData(), 1, static_cast<size_t>(chunk.size()), stream);
            chunk.resize(0);
        }
    }
    std::fwrite(chunk.constData(), 1, static_cast<size_t>(chunk.size()), stream);
    std::fflush(stream);
}

} // namespace tarrowin::cli
