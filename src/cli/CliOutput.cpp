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

} // namespace tarrowin::cli
