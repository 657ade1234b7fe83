// Cuts arbitrary UTF-16 text into profile lines and checks the cutting rules' promises.
#include "profiles/ProfileList.h"

#include <QString>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

using namespace tarrowin;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Two bytes per code unit, so that every unit (CR, LF, U+0000, lone surrogates) can occur.
    const QString text = QString::fromUtf16(reinterpret_cast<const char16_t*>(data), static_cast<qsizetype>(size / 2));
    const QStringList lines = SplitProfileText(text);
    for (const QString& line : lines) {
        if (line.contains(u'\r') || line.contains(u'\n') || line.contains(QChar(u'\0')))
            std::abort();
    }
    // Joining and cutting again gives the same lines, and the joined text is stable.
    const QString joined = ProfileText(lines);
    if (SplitProfileText(joined) != lines || ProfileText(SplitProfileText(joined)) != joined)
        std::abort();
    // The lines are pieces of the text: together never longer than it.
    qsizetype total = 0;
    for (const QString& line : lines)
        total += line.size();
    if (total > text.size())
        std::abort();
    return 0;
}
