/*
 * Reads the body of an "SP" command into an SpaCommand. The text is split at blanks, the letter
 * before each colon picks the field, and the value goes to the check or decoder for that field;
 * the first one refused ends the parse with an SpaFieldError. Keys pass from Base64 straight into
 * SecretBytes. What depends on more than one word is checked after the last: that A:, K: and H:
 * were given, and that N: comes with a single port.
 */
#include "spa/SpaCommand.h"

#include "common/Text.h"
#include "spa/SpaBase64.h"

#include <algorithm>

#include <arpa/inet.h>

namespace tarrowin {

namespace {

bool IsBlank(char16_t c) {
    return c == u' ' || c == u'\t';
}

bool IsDecimal(std::u16string_view text) {
    // all_of is true for an empty range, so emptiness needs its own test.
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char16_t c) { return c >= u'0' && c <= u'9'; });
}

// A port number 1..65535 in decimal, or nothing.
std::optional<std::uint16_t> PortNumber(std::u16string_view text) {
    // At most five digits keep the sum below 100000, well inside an int. Leading zeros count as
    // digits: "00022" is port 22, "000022" is refused.
    if (!IsDecimal(text) || text.size() > 5)
        return std::nullopt;
    int value = 0;
    for (const char16_t c : text)
        value = value * 10 + (c - u'0');
    if (value < 1 || value > 65535)
        return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

bool IsIPv4Address(std::u16string_view value) {
    in_addr address{};
    const bool dotsAndDigits = value.size() <= 15 && std::all_of(value.begin(), value.end(), [](char16_t c) {
                                   return c == u'.' || (c >= u'0' && c <= u'9');
                               });
    return dotsAndDigits && ::inet_pton(AF_INET, AsciiBytes(value).c_str(), &address) == 1;
}

// "address,port" or "port". Neither part is echoed: a mistyped one may be a key.
SpaNat NatOf(std::u16string_view value) {
    SpaNat nat;
    const std::size_t comma = value.find(u',');
    const std::optional<std::uint16_t> port = PortNumber(comma == value.npos ? value : value.substr(comma + 1));
    if (comma != value.npos && IsIPv4Address(value.substr(0, comma)))
        nat.address = std::u16string(value.substr(0, comma));
    // After a comma a valid address is required; otherwise a mistyped one would pass for the form
    // without address, which means the server itself.
    if (!port || (comma != value.npos && !nat.address))
        throw SpaFieldError(SpaFieldProblem(
            u"N", u"not ADDRESS,PORT (an internal IPv4 host) or PORT (the server itself), with a port from 1 "
                  u"to 65535"));
    nat.port = *port;
    return nat;
}

// Names match in lower case only: "SHA256" gives nothing.
std::optional<DigestKind> DigestNamed(std::u16string_view name) {
    if (name == u"sha256")
        return DigestKind::Sha256;
    if (name == u"sha384")
        return DigestKind::Sha384;
    if (name == u"sha512")
        return DigestKind::Sha512;
    return std::nullopt;
}

void CheckAccess(std::u16string_view value) {
    if (value.empty())
        throw SpaFieldError(SpaFieldProblem(u"A", u"empty; give proto/port, e.g. A:tcp/22"));
    // An item is named by its place, never shown: a key typed after a comma instead of a blank
    // would be one.
    int place = 1;
    // Walks the items between commas: "tcp/22,udp/53" gives place 1 and place 2. A comma at the
    // end leaves an empty last item, which is refused for lack of a slash.
    for (std::size_t start = 0;; ++place) {
        const std::size_t comma = value.find(u',', start);
        const std::u16string_view item =
            value.substr(start, comma == value.npos ? value.npos : comma - start);
        const std::size_t slash = item.find(u'/');
        const std::u16string_view proto = item.substr(0, slash);
        // The slash test must come first: without a slash, slash + 1 wraps to 0 and the port would
        // be read from the start of the item.
        if (slash == item.npos || (proto != u"tcp" && proto != u"udp") || !PortNumber(item.substr(slash + 1)))
            throw SpaFieldError(SpaFieldProblem(u"A", u"item " + Number(place) +
                                                          u" is not tcp/PORT or udp/PORT with a port from 1 "
                                                          u"to 65535"));
        if (comma == value.npos)
            break;
        start = comma + 1;
    }
}

SecretBytes DecodeKey(std::u16string_view field, std::u16string_view value, int maxBytes,
                      std::u16string_view what) {
    if (value.empty())
        throw SpaFieldError(
            SpaFieldProblem(field, u"empty; give the " + std::u16string(what) + u" in Base64"));
    std::optional<std::string> decoded = DecodeKeyBase64(value);
    if (!decoded)
        throw SpaFieldError(SpaFieldProblem(field, u"the " + std::u16string(what) + u" is not Base64"));
    // From here the key is held by SecretBytes alone, the decoded string being wiped, so a key
    // refused for its length is overwritten too when the throw unwinds.
    SecretBytes key = SecretBytes::TakeFrom(*decoded);
    // Text that isn't empty can still give no byte: a single "A" carries only six bits.
    if (key.empty() || key.size() > static_cast<std::size_t>(maxBytes))
        throw SpaFieldError(SpaFieldProblem(field, u"the " + std::u16string(what) + u" has " +
                                                       Number(static_cast<std::int64_t>(key.size())) +
                                                       u" bytes; it may have 1 to " + Number(maxBytes)));
    return key;
}

} // namespace

std::u16string SpaFieldProblem(std::u16string_view field, std::u16string_view problem) {
    return u"SP field " + std::u16string(field) + u": " + std::u16string(problem);
}

SpaCommand ParseSpaCommand(std::u16string_view body) {
    SpaCommand command;
    // The letters of the fields met so far; a second one is refused even when its value is the
    // same.
    std::u16string seen;
    bool haveAccess = false;
    for (std::size_t i = 0; i < body.size();) {
        if (IsBlank(body[i])) {
            ++i;
            continue;
        }
        std::size_t end = i;
        while (end < body.size() && !IsBlank(body[end]))
            ++end;
        const std::u16string_view word = body.substr(i, end - i);
        i = end;
        // A word is never echoed whole: it may be a key that lost its field name.
        if (word.size() < 2 || word[1] != u':')
            throw SpaFieldError(u"SP fields are A:, K:, H:, P:, S:, T:, N: and D: each followed by its value; "
                                u"one word has no such name");
        // The length test above makes both substr calls valid. The value may be empty, as in "P:",
        // and each branch below refuses that.
        const std::u16string_view field = word.substr(0, 1);
        const std::u16string_view value = word.substr(2);
        if (std::u16string_view(u"AKHPSTND").find(field[0]) == std::u16string_view::npos)
            throw SpaFieldError(
                SpaFieldProblem(field, u"unknown; the fields are A:, K:, H:, P:, S:, T:, N: and D:"));
        if (seen.find(field[0]) != std::u16string::npos)
            throw SpaFieldError(SpaFieldProblem(field, u"given twice"));
        seen += field[0];
        if (field == u"A") {
            CheckAccess(value);
            command.access = value;
            haveAccess = true;
        } else if (field == u"K") {
            command.rijndaelKey = DecodeKey(field, value, MaxRijndaelKeyBytes, u"Rijndael key");
        } else if (field == u"H") {
            command.hmacKey = DecodeKey(field, value, MaxHmacKeyBytes, u"HMAC key");
        } else if (field == u"P") {
            const std::optional<std::uint16_t> port = PortNumber(value);
            if (!port)
                throw SpaFieldError(SpaFieldProblem(field, u"not a UDP port from 1 to 65535"));
            command.port = *port;
        } else if (field == u"S") {
            if (!IsIPv4Address(value))
                throw SpaFieldError(SpaFieldProblem(field, u"not an IPv4 address (a.b.c.d) to allow"));
            command.allowAddress = std::u16string(value);
        } else if (field == u"T") {
            // The server refuses a packet whose timeout is much above this; 0 would mean none.
            const std::optional<std::uint16_t> seconds = PortNumber(value);
            if (!seconds)
                throw SpaFieldError(SpaFieldProblem(field, u"not a number of seconds from 1 to 65535"));
            command.timeout = *seconds;
        } else if (field == u"N") {
            command.nat = NatOf(value);
        } else {
            // Only D is left here, as the letter has passed the list above and the other seven
            // have their branches.
            const std::optional<DigestKind> digest = DigestNamed(value);
            if (!digest)
                throw SpaFieldError(SpaFieldProblem(field, u"not sha256, sha384 or sha512"));
            command.hmacDigest = *digest;
        }
    }
    // Fields may come in any order, so what is missing is known only now.
    if (!haveAccess)
        throw SpaFieldError(SpaFieldProblem(u"A", u"missing; give the ports to open, e.g. A:tcp/22"));
    // DecodeKey doesn't return an empty key, so an empty one means that K: was not given; the same
    // holds for H: below.
    if (command.rijndaelKey.empty())
        throw SpaFieldError(
            SpaFieldProblem(u"K", u"missing; give the Rijndael key in Base64 (KEY_BASE64 of access.conf)"));
    if (command.hmacKey.empty())
        throw SpaFieldError(
            SpaFieldProblem(u"H", u"missing; give the HMAC key in Base64 (HMAC_KEY_BASE64 of access.conf)"));
    // The server forwards one port to one port.
    if (command.nat && command.access.find(u',') != std::u16string::npos)
        throw SpaFieldError(SpaFieldProblem(u"N", u"forwards one port; give A: one proto/port only"));
    return command;
}

} // namespace tarrowin
