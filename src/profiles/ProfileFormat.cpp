#include "profiles/ProfileFormat.h"

#include "common/Ascii.h"
#include "common/SecureWipe.h"
#include "profiles/ProfileList.h"
#include "profiles/crypto/Base64Coding.h"

#include <nettle/md5.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <string_view>

namespace tarrowin {

namespace {

// The text of an empty list's file: the check value, CR LF, an empty line, CR LF. Anything this
// short holds no entries and counts as no file at all.
constexpr std::size_t kEmptyListFileLength = 36;
constexpr std::size_t kCheckValueLength = 32;

// UTF-16 code units from bytes, two a unit, in the given order; a dangling odd byte is no code
// unit and is dropped.
std::u16string DecodeUtf16(std::string_view bytes, bool bigEndian) {
    std::u16string text(bytes.size() / 2, u'\0');
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto a = static_cast<unsigned char>(bytes[2 * i]);
        const auto b = static_cast<unsigned char>(bytes[2 * i + 1]);
        text[i] = static_cast<char16_t>(bigEndian ? a << 8 | b : b << 8 | a);
    }
    return text;
}

// The text of a file that is not plain ASCII: after a byte-order mark in its encoding, otherwise
// in the system's code page, which here is the locale's encoding (UTF-8 on Linux). A second mark
// right after the first is a mark too, and dropped.
std::u16string DecodeFileText(std::string_view bytes) {
    std::u16string text;
    if (bytes.starts_with("\xEF\xBB\xBF"))
        text = Utf16(bytes.substr(3));
    else if (bytes.starts_with("\xFF\xFE"))
        text = DecodeUtf16(bytes.substr(2), false);
    else if (bytes.starts_with("\xFE\xFF"))
        text = DecodeUtf16(bytes.substr(2), true);
    else
        return Utf16(bytes);
    if (!text.empty() && text.front() == u'\uFEFF')
        text.erase(0, 1);
    return text;
}

// Which ASCII characters may appear in each line of a profile file.
struct CharacterClass {
    std::array<bool, 128> member{};
    constexpr CharacterClass(std::string_view characters) {
        for (char c : characters)
            member[static_cast<unsigned char>(c)] = true;
    }
    template <typename Char> bool all(std::basic_string_view<Char> text) const {
        return std::all_of(text.begin(), text.end(), [this](Char c) {
            const auto unit = static_cast<std::make_unsigned_t<Char>>(c);
            return unit < 0x80 && member[unit];
        });
    }
};
constexpr CharacterClass kLowerHex("0123456789abcdef");
constexpr CharacterClass kBase64("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=");

// The shape of a profile file: the check value, then Base64 lines.
template <typename View> bool HasProfileShape(const std::vector<View>& lines) {
    if (lines.empty())
        return true;
    if (lines.front().size() != kCheckValueLength || !kLowerHex.all(lines.front()))
        return false;
    return std::all_of(lines.begin() + 1, lines.end(), [](View line) { return kBase64.all(line); });
}

// The check value of a text given in pieces: MD5 over one byte per UTF-16 code unit (the unit if
// below 0x80, otherwise '?'), taken through a small buffer rather than a byte copy of the whole
// text. The buffer and the digest's state held plain profile text, and are wiped.
class CheckValueHash {
public:
    CheckValueHash() { md5_init(&md5_); }
    CheckValueHash(const CheckValueHash&) = delete;
    CheckValueHash& operator=(const CheckValueHash&) = delete;
    ~CheckValueHash() {
        SecureFill(buffer_, sizeof buffer_, 0);
        SecureFill(&md5_, sizeof md5_, 0);
    }

    void add(std::u16string_view text) {
        while (!text.empty()) {
            if (used_ == kBufferSize)
                flush();
            const std::size_t n = std::min(text.size(), kBufferSize - used_);
            FoldToAscii(text.substr(0, n), buffer_ + used_);
            used_ += n;
            text.remove_prefix(n);
        }
    }
    // 32 lower-case hexadecimal digits.
    std::u16string result() {
        flush();
        std::uint8_t digest[MD5_DIGEST_SIZE];
        md5_digest(&md5_, sizeof digest, digest);
        std::u16string hex;
        for (const std::uint8_t b : digest)
            hex += Digits(b, 16, 2);
        return hex;
    }

private:
    void flush() {
        md5_update(&md5_, used_, reinterpret_cast<const std::uint8_t*>(buffer_));
        used_ = 0;
    }
    static constexpr std::size_t kBufferSize = 16384;
    md5_ctx md5_;
    char buffer_[kBufferSize];
    std::size_t used_ = 0;
};

// The bytes of an ASCII text.
std::string Latin1Bytes(std::u16string_view text) {
    return std::string(text.begin(), text.end());
}
std::string Latin1Bytes(std::string_view text) {
    return std::string(text);
}

// The parse of a file's text, as 8-bit or as UTF-16 units. takeRest(start) gives the text from
// start on as bytes; it is called last, so it may take the storage the views look into.
template <typename Char, typename TakeRest>
std::optional<TProfileFileContent> ParseProfileText(std::basic_string_view<Char> text,
                                                    std::u16string_view path, TakeRest takeRest) {
    using View = std::basic_string_view<Char>;
    const std::vector<View> lines = SplitProfileTextViews(text);
    // A text that U+0000 cuts to nothing (a file of zero bytes, UTF-16 without its mark) is no
    // empty profile file.
    if (!HasProfileShape(lines) || (lines.empty() && !text.empty()))
        throw NotProfileFile(path);
    if (ProfileTextLength(lines) <= kEmptyListFileLength)
        return std::nullopt;

    // Both are ASCII, as the shape says.
    TProfileFileContent content;
    content.CheckValue = std::u16string(lines.front().begin(), lines.front().end());
    // The cipher text is the further lines, each followed by CR LF. In a file written as it should
    // be, that is the rest of the text as it stands, taken in one piece.
    const std::vector<View> rest(lines.begin() + 1, lines.end());
    const std::size_t restStart =
        rest.empty() ? text.size() : static_cast<std::size_t>(rest.front().data() - text.data());
    const auto followedByCrLf = [&](View line) {
        const auto end = static_cast<std::size_t>(line.data() + line.size() - text.data());
        return end + 2 <= text.size() && text[end] == Char('\r') && text[end + 1] == Char('\n');
    };
    const bool restAsWritten = ProfileTextLength(rest) == text.size() - restStart &&
                               std::all_of(rest.begin(), rest.end(), followedByCrLf);
    if (restAsWritten) {
        content.CipherText = takeRest(restStart);
    } else {
        content.CipherText.reserve(ProfileTextLength(rest));
        for (View line : rest) {
            content.CipherText += Latin1Bytes(line);
            content.CipherText += "\r\n";
        }
    }
    return content;
}

// A file as this program writes it is ASCII, and is parsed as it stands; takeRest(start) gives its
// bytes from start on.
template <typename TakeRest>
std::optional<TProfileFileContent> ParseFileBytes(const std::string& bytes, std::u16string_view path,
                                                  TakeRest takeRest) {
    if (IsAsciiBytes(bytes))
        return ParseProfileText(std::string_view(bytes), path, takeRest);
    const std::u16string text = DecodeFileText(bytes);
    return ParseProfileText(std::u16string_view(text), path, [&text](std::size_t start) {
        return Latin1Bytes(std::u16string_view(text).substr(start));
    });
}

} // namespace

ProfileFileError NotProfileFile(std::u16string_view path, std::u16string_view why) {
    std::u16string message = u"\"" + std::u16string(path) + u"\" is not a profile file";
    if (!why.empty())
        message += u" (" + std::u16string(why) + u")";
    return ProfileFileError(ProfileFileProblem::NotProfileFile, message + u".");
}

std::u16string TooLargeReason() {
    return u"it is larger than " + Number(kMaxProfileFileSize >> 20) + u" MiB";
}

std::u16string HashTextMd5(std::u16string_view text) {
    CheckValueHash hash;
    hash.add(text);
    return hash.result();
}

std::u16string ProfileCheckValue(const TextList& lines) {
    CheckValueHash hash;
    for (const std::u16string& line : lines) {
        hash.add(line);
        hash.add(u"\r\n");
    }
    return hash.result();
}

bool ProfileLinesMatch(const TextList& lines, std::u16string_view checkValue) {
    return ProfileCheckValue(lines) == checkValue;
}

std::optional<TProfileFileContent> ParseProfileFile(const std::string& bytes, std::u16string_view path) {
    return ParseFileBytes(bytes, path, [&bytes](std::size_t start) { return bytes.substr(start); });
}

std::optional<TProfileFileContent> ParseProfileFile(std::string&& bytes, std::u16string_view path) {
    // The cipher text is cut from the bytes in place.
    return ParseFileBytes(bytes, path, [&bytes](std::size_t start) {
        std::string rest = std::move(bytes);
        rest.erase(0, start);
        return rest;
    });
}

std::string JoinProfileFile(std::u16string_view checkValue, const std::uint8_t* cipherBytes,
                            std::size_t size) {
    const std::size_t encodedSize = Base64TextLength(size);
    std::string bytes;
    bytes.reserve(checkValue.size() + 2 + encodedSize + 2);
    bytes.append(checkValue.begin(), checkValue.end());
    bytes += "\r\n";
    const std::size_t at = bytes.size();
    bytes.resize(at + encodedSize);
    Base64EncodeTo(cipherBytes, size, bytes.data() + at);
    bytes += "\r\n";
    return bytes;
}

} // namespace tarrowin
