// Cuts arbitrary UTF-16 text into profile lines and checks the cutting rules' promises.
#include "profiles/ProfileList.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

using namespace tarrowin;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Two bytes per code unit, so that every unit (CR, LF, U+0000, lone surrogates) can occur.
    std::u16string text(size / 2, u'\0');
    std::memcpy(text.data(), data, 2 * text.size());
    const TextList lines = SplitProfileText(text);
    for (const std::u16string& line : lines) {
        if (line.find_first_of(std::u16string_view(u"\r\n\0", 3)) != std::u16string::npos)
            std::abort();
    }
    // Joining and cutting again gives the same lines, and the joined text is stable.
    const std::u16string joined = ProfileText(lines);
    if (SplitProfileText(joined) != lines || ProfileText(SplitProfileText(joined)) != joined)
        std::abort();
    // The lines are pieces of the text: together never longer than it.
    std::size_t total = 0;
    for (const std::u16string& line : lines)
        total += line.size();
    if (total > text.size())
        std::abort();
    return 0;
}
