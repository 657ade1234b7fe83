/*
 * Lets code that holds Qt texts use the core command line functions, which take UTF-16 texts. The
 * short overloads convert with CoreText or CoreArguments and call the core function of the same
 * name. PrintLines does its own batching, and RunKnock passes views instead of copies.
 */
#include "cli/QtCli.h"

#include "common/QtText.h"

namespace tarrowin::cli {

Arguments CoreArguments(const QStringList& args) {
    Arguments result;
    result.reserve(static_cast<std::size_t>(args.size()));
    for (const QString& arg : args)
        result.push_back(CoreText(arg));
    return result;
}

void PrintLine(std::FILE* stream, const QString& line) {
    PrintLine(stream, CoreText(line));
}

void PrintError(const QString& text) {
    PrintError(CoreText(text));
}

int UsageError(const QString& problem) {
    return UsageError(CoreText(problem));
}

void PrintLines(std::FILE* stream, const QStringList& lines) {
    // Through a buffer of about 64 KiB: few writes, and no copy of the whole list.
    constexpr qsizetype kChunk = 64 * 1024;
    QByteArray chunk;
    chunk.reserve(kChunk + 1024);
    for (const QString& line : lines) {
        chunk += line.toUtf8();
        chunk += '\n';
        if (chunk.size() >= kChunk) {
            // Written only between lines, so a chunk may pass 64 KiB by the length of its last
            // line.
            WriteOutput(stream, {chunk.constData(), static_cast<std::size_t>(chunk.size())});
            // resize(0) keeps the reserved capacity for the next chunk, where clear() would give
            // it up.
            chunk.resize(0);
        }
    }
    // The rest that never filled a chunk; for an empty list this is zero bytes.
    WriteOutput(stream, {chunk.constData(), static_cast<std::size_t>(chunk.size())});
    FlushOutput(stream);
}

QStringList TakeKnockOptions(const QStringList& args, KnockOptions& options) {
    QStringList rest;
    for (const std::u16string& arg : TakeKnockOptions(CoreArguments(args), options))
        rest << QtText(arg);
    return rest;
}

int RunKnock(QStringView host, QStringView command, const KnockOptions& options) {
    const auto core = [](QStringView text) {
        // The view points into the caller's characters, which must stay alive until RunKnock
        // returns.
        return std::u16string_view(text.utf16(), static_cast<std::size_t>(text.size()));
    };
    return RunKnock(core(host), core(command), options);
}

} // namespace tarrowin::cli
