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

// The secrets a stanza may hold in plain text; a stanza with any of them that did not come over
// keeps the rc file's secrets needed.
constexpr std::u16string_view kKeyVariables[] = {u"KEY",          u"KEY_BASE64",     u"HMAC_KEY",
                                                 u"HMAC_KEY_BASE64", u"GPG_SIGNING_PW", u"GPG_SIGNING_PW_BASE64"};

// The variables that go into the command, or that say what the "SP" strategy does anyway.
constexpr std::u16string_view kCarried[] = {
    u"SPA_SERVER",       u"SPA_SERVER_PORT", u"SPA_SERVER_PROTO", u"ACCESS",     u"ALLOW_IP",
    u"KEY",              u"KEY_BASE64",      u"HMAC_KEY",         u"HMAC_KEY_BASE64",
    u"USE_HMAC",         u"HMAC_DIGEST_TYPE", u"DIGEST_TYPE",     u"ENCRYPTION_MODE", u"USE_GPG",
    u"FW_TIMEOUT",       u"NAT_ACCESS",      u"NAT_LOCAL",        u"NAT_PORT",   u"NAT_RAND_PORT"};

// The variables that change nothing in the packet or where it goes, with the value they must have
// for that (empty: any). The two RESOLVE_ switches only choose how a web service is asked for
// the allow address when one is: set to N, they ask for nothing.
struct PassedOver {
    std::u16string_view name;
    std::u16string_view value;
};
constexpr PassedOver kPassedOver[] = {{u"VERBOSE", u""}, {u"RESOLVE_IP_HTTPS", u"N"}, {u"RESOLVE_HTTP_ONLY", u"N"}};

bool Contains(const auto& list, std::u16string_view name) {
    return std::find(std::begin(list), std::end(list), name) != std::end(list);
}

// "A", "A and B", "A, B and C".
std::u16string Listed(const std::vector<std::u16string>& names) {
    std::u16string text;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0)
            text += i + 1 == names.size() ? u" and " : u", ";
        text += names[i];
    }
    return text;
}

// A Y/N switch: nothing when it is absent or has the value the "SP" strategy takes.
void CheckSwitch(const Settings& s, std::u16string_view name, bool taken, std::u16string_view whyNot) {
    if (!s.has(name))
        return;
    const std::u16string value = s.value(name);
    if (!IsYes(value) && !IsNo(value))
        throw Skip{std::u16string(name) + u" " + value + u" is neither Y nor N"};
    if (IsYes(value) != taken)
        throw Skip{std::u16string(whyNot)};
}

// The key in Base64: a *_BASE64 setting as it stands, a plain one encoded.
std::u16string KeySetting(const Settings& s, std::u16string_view base64Name, std::u16string_view plainName) {
    if (s.has(base64Name) && s.has(plainName))
        throw Skip{u"it gives both " + std::u16string(base64Name) + u" and " + std::u16string(plainName)};
    if (s.has(base64Name))
        return s.value(base64Name);
    if (s.has(plainName))
        return Latin1(Base64Encode(Utf8(s.value(plainName)), true));
    return {};
}

// The command of a stanza, built field by field, each field's variable noted for the messages.
class CommandBuilder {
public:
    explicit CommandBuilder(std::u16string start) : command_(std::move(start)) {}
    void add(char16_t field, std::u16string_view variable, std::u16string_view value) {
        // A value of one word is one field; more would be read as other fields.
        if (std::any_of(value.begin(), value.end(), [](char16_t c) { return c == u' ' || c == u'\t'; }))
            throw Skip{std::u16string(variable) + u" holds a blank"};
        command_ += u' ';
        command_ += field;
        command_ += u':';
        command_ += value;
        variables_.insert_or_assign(field, std::u16string(variable));
    }
    // The command once it reads as an "SP" command; else the skip names the variable.
    const std::u16string& checked() const {
        try {
            ParseSpaCommand(std::u16string_view(command_).substr(2));
        } catch (const SpaFieldError& e) {
            const std::u16string& message = e.message();
            const auto variable = variables_.find(message.size() > 9 ? message[9] : u'\0');
            if (message.starts_with(u"SP field ") && variable != variables_.end())
                throw Skip{variable->second + u": " + message};
            throw Skip{message};
        }
        return command_;
    }

private:
    std::u16string command_;
    std::unordered_map<char16_t, std::u16string> variables_;
};

// The "SP" command of a stanza, or throws the reason it has none. Notes the variables passed over.
std::u16string SpaCommandOf(const Settings& s, std::vector<std::u16string>& passedOver) {
    CheckSwitch(s, u"USE_GPG", false, u"it encrypts with GPG (USE_GPG)");
    std::vector<std::u16string> names;
    for (const auto& [name, value] : s.values)
        names.push_back(name);
    std::sort(names.begin(), names.end());
    std::vector<std::u16string> unknown;
    for (const std::u16string& name : names) {
        const auto over = std::find_if(std::begin(kPassedOver), std::end(kPassedOver),
                                       [&](const PassedOver& p) { return p.name == name; });
        if (over != std::end(kPassedOver)) {
            if (!over->value.empty())
                CheckSwitch(s, name, false, name + u" Y: the allow address would come from a web service");
            passedOver.push_back(name);
        } else if (!Contains(kCarried, name)) {
            unknown.push_back(name);
        }
    }
    if (!unknown.empty())
        throw Skip{Listed(unknown) + (unknown.size() == 1 ? u" is" : u" are") + u" not supported"};
    const std::u16string proto = s.value(u"SPA_SERVER_PROTO", u"udp");
    if (!EqualsIgnoringCase(proto, "udp"))
        throw Skip{u"it sends over " + proto + u", not UDP (SPA_SERVER_PROTO)"};
    const std::u16string digestType = s.value(u"DIGEST_TYPE", u"SHA256");
    if (!EqualsIgnoringCase(digestType, "SHA256"))
        throw Skip{u"its DIGEST_TYPE is " + digestType + u", not SHA256"};
    const std::u16string mode = s.value(u"ENCRYPTION_MODE", u"CBC");
    if (!EqualsIgnoringCase(mode, "CBC"))
        throw Skip{u"its ENCRYPTION_MODE is " + mode + u", not CBC"};
    CheckSwitch(s, u"USE_HMAC", true, u"it sends without HMAC (USE_HMAC N)");
    CheckSwitch(s, u"NAT_RAND_PORT", false, u"NAT_RAND_PORT Y: the server's port would be picked at random");
    CheckSwitch(s, u"NAT_LOCAL", IsYes(s.value(u"NAT_LOCAL")), {}); // either, as long as it is Y or N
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

    CommandBuilder command(u"SP A:" + access);
    command.add(u'K', s.has(u"KEY") ? u"KEY" : u"KEY_BASE64", key);
    command.add(u'H', s.has(u"HMAC_KEY") ? u"HMAC_KEY" : u"HMAC_KEY_BASE64", hmacKey);
    if (s.has(u"SPA_SERVER_PORT"))
        command.add(u'P', u"SPA_SERVER_PORT", s.value(u"SPA_SERVER_PORT"));
    if (s.has(u"ALLOW_IP")) {
        const std::u16string allow = s.value(u"ALLOW_IP");
        if (EqualsIgnoringCase(allow, "source"))
            command.add(u'S', u"ALLOW_IP", u"0.0.0.0");
        else if (EqualsIgnoringCase(allow, "resolve"))
            throw Skip{u"its ALLOW_IP asks a web service for the address (resolve)"};
        else
            command.add(u'S', u"ALLOW_IP", allow);
    }
    if (s.has(u"FW_TIMEOUT"))
        command.add(u'T', u"FW_TIMEOUT", s.value(u"FW_TIMEOUT"));
    const bool localNat = IsYes(s.value(u"NAT_LOCAL"));
    if (s.has(u"NAT_ACCESS")) {
        if (localNat)
            throw Skip{u"it gives NAT_LOCAL Y beside NAT_ACCESS"};
        if (s.has(u"NAT_PORT"))
            throw Skip{u"it gives NAT_PORT beside NAT_ACCESS"};
        // "address,port" or "address:port".
        std::u16string nat = s.value(u"NAT_ACCESS");
        std::replace(nat.begin(), nat.end(), u':', u',');
        command.add(u'N', u"NAT_ACCESS", nat);
    } else if (localNat) {
        if (!s.has(u"NAT_PORT"))
            throw Skip{u"it gives NAT_LOCAL Y without NAT_PORT"};
        command.add(u'N', u"NAT_PORT", s.value(u"NAT_PORT"));
    } else if (s.has(u"NAT_PORT")) {
        throw Skip{u"it gives NAT_PORT without NAT_ACCESS or NAT_LOCAL Y"};
    }
    const std::u16string digest = s.value(u"HMAC_DIGEST_TYPE", u"SHA256");
    if (EqualsIgnoringCase(digest, "SHA384") || EqualsIgnoringCase(digest, "SHA512"))
        command.add(u'D', u"HMAC_DIGEST_TYPE", EqualsIgnoringCase(digest, "SHA384") ? u"sha384" : u"sha512");
    else if (!EqualsIgnoringCase(digest, "SHA256"))
        throw Skip{u"its HMAC_DIGEST_TYPE is " + digest + u"; SHA256, SHA384 or SHA512 only"};
    return command.checked();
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

FwknoprcImport ImportFwknoprc(std::u16string_view rcText, std::u16string_view host) {
    const std::vector<Stanza> stanzas = ReadStanzas(rcText);
    Settings defaults;
    for (const Stanza& stanza : stanzas)
        if (stanza.name == u"default")
            defaults.insert(stanza.settings);
    FwknoprcImport result;
    for (const std::u16string_view key : kKeyVariables)
        if (defaults.has(key))
            result.defaultKeys.emplace_back(key);
    for (const Stanza& stanza : stanzas) {
        if (stanza.name == u"default")
            continue;
        Settings settings = defaults;
        settings.insert(stanza.settings);
        FwknopStanza out{stanza.name, std::nullopt, {}, {}, false, {}};
        for (const std::u16string_view key : kKeyVariables) {
            out.holdsKeys = out.holdsKeys || settings.has(key);
            if (!stanza.settings.has(key) && defaults.has(key))
                out.keysFromDefault.emplace_back(key);
        }
        const std::u16string server = settings.value(u"SPA_SERVER", host);
        try {
            if (server.empty())
                throw Skip{u"it names no SPA_SERVER and no --host was given"};
            out.entry = TProfileEntry{stanza.name, server, SpaCommandOf(settings, out.passedOver)};
        } catch (const Skip& skip) {
            out.skipped = skip.why;
            out.passedOver.clear();
        }
        result.stanzas.push_back(out);
    }
    return result;
}

} // namespace tarrowin
