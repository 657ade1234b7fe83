#include "profiles/FwknoprcImport.h"

#include "common/Text.h"
#include "spa/SpaBase64.h"
#include "spa/SpaCommand.h"

#include <algorithm>
#include <unordered_map>

namespace tarrowin {

namespace {

struct Settings {
    std::unordered_map<std::u16string, std::u16string> values;

    bool has(std::u16string_view key) const { return values.contains(std::u16string(key)); }
    std::u16string value(std::u16string_view key, std::u16string_view otherwise = {}) const {
        const auto found = values.find(std::u16string(key));
        return found == values.end() ? std::u16string(otherwise) : found->second;
    }
    // Every value of other, in place of this one's.
    void insert(const Settings& other) {
        for (const auto& [key, value] : other.values)
            values.insert_or_assign(key, value);
    }
};

struct Stanza {
    std::u16string name;
    Settings settings;
};

// Why a stanza gives no profile.
struct Skip {
    std::u16string why;
};

bool IsYes(std::u16string_view value) {
    return EqualsIgnoringCase(value, "Y") || EqualsIgnoringCase(value, "yes");
}

bool IsNo(std::u16string_view value) {
    return EqualsIgnoringCase(value, "N") || EqualsIgnoringCase(value, "no");
}

// The key in Base64: a *_BASE64 setting as it stands, a plain one encoded.
std::u16string KeySetting(const Settings& s, std::u16string_view base64Name, std::u16string_view plainName) {
    if (s.has(base64Name))
        return s.value(base64Name);
    if (s.has(plainName))
        return Latin1(Base64Encode(Utf8(s.value(plainName)), true));
    return {};
}

// The "SP" command of a stanza, or throws the reason it has none.
std::u16string SpaCommandOf(const Settings& s) {
    if (IsYes(s.value(u"USE_GPG")))
        throw Skip{u"it encrypts with GPG (USE_GPG)"};
    const std::u16string proto = s.value(u"SPA_SERVER_PROTO", u"udp");
    if (!EqualsIgnoringCase(proto, "udp"))
        throw Skip{u"it sends over " + proto + u", not UDP (SPA_SERVER_PROTO)"};
    for (const char16_t* digest : {u"HMAC_DIGEST_TYPE", u"DIGEST_TYPE"}) {
        const std::u16string type = s.value(digest, u"SHA256");
        if (!EqualsIgnoringCase(type, "SHA256"))
            throw Skip{u"its " + std::u16string(digest) + u" is " + type + u", not SHA256"};
    }
    const std::u16string mode = s.value(u"ENCRYPTION_MODE", u"CBC");
    if (!EqualsIgnoringCase(mode, "CBC"))
        throw Skip{u"its ENCRYPTION_MODE is " + mode + u", not CBC"};
    if (s.has(u"USE_HMAC") && IsNo(s.value(u"USE_HMAC")))
        throw Skip{u"it sends without HMAC (USE_HMAC N)"};
    const std::u16string key = KeySetting(s, u"KEY_BASE64", u"KEY");
    if (key.empty())
        throw Skip{u"it has no KEY_BASE64 or KEY"};
    const std::u16string hmacKey = KeySetting(s, u"HMAC_KEY_BASE64", u"HMAC_KEY");
    if (hmacKey.empty())
        throw Skip{u"it has no HMAC key (HMAC_KEY_BASE64 or HMAC_KEY)"};
    std::u16string access = s.value(u"ACCESS");
    std::erase_if(access, [](char16_t c) { return c == u' ' || c == u'\t'; });
    if (access.empty())
        throw Skip{u"it has no ACCESS"};

    std::u16string command = u"SP A:" + access + u" K:" + key + u" H:" + hmacKey;
    if (s.has(u"SPA_SERVER_PORT"))
        command += u" P:" + s.value(u"SPA_SERVER_PORT");
    if (s.has(u"ALLOW_IP")) {
        const std::u16string allow = s.value(u"ALLOW_IP");
        if (EqualsIgnoringCase(allow, "source"))
            command += u" S:0.0.0.0";
        else if (EqualsIgnoringCase(allow, "resolve"))
            throw Skip{u"its ALLOW_IP asks a web service for the address (resolve)"};
        else
            command += u" S:" + allow;
    }
    try {
        ParseSpaCommand(std::u16string_view(command).substr(2));
    } catch (const SpaFieldError& e) {
        throw Skip{e.message()};
    }
    return command;
}

// Whitespace as the setting pattern's "\s" takes it: Unicode's separators and tab to CR.
bool IsPatternSpace(char16_t c) {
    return c != 0x85 && IsSpace(c);
}

bool IsNameCharacter(char16_t c) {
    return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') || c == u'_';
}

// "NAME value", "NAME = value" or "NAME=value", the value without blanks around it or one ";"
// at its end; nothing for a line of another shape.
std::optional<std::pair<std::u16string_view, std::u16string_view>> ParseSetting(std::u16string_view line) {
    std::size_t i = 0;
    while (i < line.size() && IsNameCharacter(line[i]))
        ++i;
    if (i == 0)
        return std::nullopt;
    const std::u16string_view name = line.substr(0, i);
    const std::size_t blanks = i;
    while (i < line.size() && IsPatternSpace(line[i]))
        ++i;
    if (i < line.size() && line[i] == u'=') {
        ++i;
        while (i < line.size() && IsPatternSpace(line[i]))
            ++i;
    } else if (i == blanks) {
        return std::nullopt;
    }
    std::u16string_view value = line.substr(i);
    while (!value.empty() && IsPatternSpace(value.back()))
        value.remove_suffix(1);
    if (value.ends_with(u';'))
        value.remove_suffix(1);
    while (!value.empty() && IsPatternSpace(value.back()))
        value.remove_suffix(1);
    return std::pair{name, value};
}

std::u16string UpperAscii(std::u16string_view text) {
    std::u16string out(text);
    for (char16_t& c : out)
        if (c >= u'a' && c <= u'z')
            c = static_cast<char16_t>(c - u'a' + u'A');
    return out;
}

std::vector<Stanza> ReadStanzas(std::u16string_view text) {
    std::vector<Stanza> stanzas;
    for (const std::u16string& rawLine : Split(text, u'\n')) {
        const std::u16string_view line = Trimmed(rawLine);
        if (line.empty() || line.starts_with(u'#'))
            continue;
        if (line.size() >= 2 && line.front() == u'[' && line.back() == u']' &&
            line.find(u'\n') == line.npos) {
            stanzas.push_back({std::u16string(Trimmed(line.substr(1, line.size() - 2))), {}});
        } else if (const auto setting = ParseSetting(line); setting && !stanzas.empty()) {
            stanzas.back().settings.values.insert_or_assign(UpperAscii(setting->first),
                                                            std::u16string(setting->second));
        }
    }
    return stanzas;
}

} // namespace

std::vector<FwknopStanza> ImportFwknoprc(std::u16string_view rcText, std::u16string_view host) {
    const std::vector<Stanza> stanzas = ReadStanzas(rcText);
    Settings defaults;
    for (const Stanza& stanza : stanzas)
        if (stanza.name == u"default")
            defaults.insert(stanza.settings);
    std::vector<FwknopStanza> result;
    for (const Stanza& stanza : stanzas) {
        if (stanza.name == u"default")
            continue;
        Settings settings = defaults;
        settings.insert(stanza.settings);
        FwknopStanza out{stanza.name, std::nullopt, {}};
        const std::u16string server = settings.value(u"SPA_SERVER", host);
        try {
            if (server.empty())
                throw Skip{u"it names no SPA_SERVER and no --host was given"};
            out.entry = TProfileEntry{stanza.name, server, SpaCommandOf(settings)};
        } catch (const Skip& skip) {
            out.skipped = skip.why;
        }
        result.push_back(out);
    }
    return result;
}

} // namespace tarrowin
