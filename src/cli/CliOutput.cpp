#include "cli/CliMode.h"
#include "cli/ExitCodes.h"

namespace tarrowin::cli {

void PrintLine(std::FILE* stream, const QString& line) {
    const QByteArray bytes = line.toLocal8Bit();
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
    if (lines.isEmpty())
        return;
    const QByteArray bytes = (lines.join(QLatin1Char('\n')) + QLatin1Char('\n')).toLocal8Bit();
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stream);
    std::fflush(stream);
}

} // namespace tarrowin::cli
