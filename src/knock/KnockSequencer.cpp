#include "knock/KnockSequencer.h"

#include "common/Exception.h"
#include "common/Text.h"
#include "knock/OneTimeSequences.h"
#include "spa/SpaCommand.h"

#include <limits>

namespace tarrowin {

namespace {

constexpr std::int32_t kAutoDelayMs = 500;

bool IsAsciiDigit(char16_t c) {
    return c >= u'0' && c <= u'9';
}

// Decimal digits to a signed 32-bit value; an empty run or one above the maximum is refused with
// the runtime's conversion text.
std::int32_t DigitsToInt32(std::u16string_view digits) {
    std::int64_t value = 0;
    for (const char16_t c : digits) {
        value = value * 10 + (c - u'0');
        if (value > std::numeric_limits<std::int32_t>::max()) {
            break;
        }
    }
    if (digits.empty() || value > std::numeric_limits<std::int32_t>::max()) {
        throw EConvertError(u"'" + std::u16string(digits) + u"' is not a valid integer value");
    }
    return static_cast<std::int32_t>(value);
}

void CarryOutKnock(char16_t letter, std::u16string_view digits, bool last, KnockEnvironment& env) {
    const bool tcp = letter == u'T';
    env.appendLog((tcp ? u">>tcp:" : u">>udp:") + std::u16string(digits));
    const std::int32_t port = DigitsToInt32(digits);
    if (tcp) {
        env.knockTcp(port);
    } else {
        env.knockUdp(port);
    }
    if (env.autoDelay() && (!last || env.autoDelayAfterLastKnock())) {
        env.appendLog(u">>AutoDelay:500ms");
        env.sleepMs(kAutoDelayMs);
    }
}

void CarryOutPause(std::u16string_view digits, KnockEnvironment& env) {
    env.appendLog(u">>Delay:" + std::u16string(digits) + u"ms");
    env.sleepMs(DigitsToInt32(digits));
}

// The one packet of an "SP" command: the fields are read before anything is sent.
void RunSpaCommand(std::u16string_view prefix, std::u16string_view body, KnockEnvironment& env) {
    env.appendLog(u"Send to Host:" + env.hostText() + u" Strategy:Single Packet Authorization(" +
                  std::u16string(prefix) + u") ");
    SpaCommand command = ParseSpaCommand(body);
    env.appendLog(u">>spa:" + Number(command.port) + u' ' + command.access);
    env.sendSpa(command);
}

} // namespace

void KnockEnvironment::sendSpa(SpaCommand&) {}

void CheckKnockCommand(std::u16string_view command) {
    if (!NeedsMoreParams(command) && command.starts_with(u"SP"))
        ParseSpaCommand(command.substr(2));
    if (IsOneTimeCommand(command))
        ParseOneTimeCommand(command);
}

void RunKnockCommand(std::u16string_view command, KnockEnvironment& env) {
    if (NeedsMoreParams(command)) {
        env.showMessage(std::u16string(NeedMoreParamsMessage));
        return;
    }
    if (!HasKnownStrategy(command)) {
        return;
    }
    if (IsOneTimeCommand(command)) {
        // Sent without recording it, a sequence would be sent again by the next knock.
        ParseOneTimeCommand(command);
        throw OneTimeCommandError(u"a one-time command is knocked through its profile, which records the "
                                  u"sequence each knock takes");
    }
    const std::u16string_view prefix = command.substr(0, 2);
    if (prefix == u"SP") {
        RunSpaCommand(prefix, command.substr(2), env);
        return;
    }
    env.appendLog(u"Send to Host:" + env.hostText() + u" Strategy:Port Knocking(" + std::u16string(prefix) +
                  u") ");

    const std::u16string_view body = command.substr(2);
    const std::size_t size = body.size();
    // Where the last knock starts: a "T" or "U" anywhere but at the end.
    std::size_t lastKnock = size;
    for (std::size_t p = 0; p + 1 < size; ++p) {
        if (body[p] == u'T' || body[p] == u'U')
            lastKnock = p;
    }
    // Every position is visited, the digits of a token included: digits are never tokens, and a
    // letter that ended the previous token's digits starts a token of its own. The last character
    // never starts a token.
    for (std::size_t p = 0; p + 1 < size; ++p) {
        const char16_t letter = body[p];
        if (letter != u'T' && letter != u'U' && letter != u'D') {
            continue;
        }
        std::size_t q = p + 1;
        while (q < size && IsAsciiDigit(body[q])) {
            ++q;
        }
        const std::u16string_view digits = body.substr(p + 1, q - p - 1);
        if (letter == u'D') {
            // A pause whose digits run to the end of the command is not carried out.
            if (q < size) {
                CarryOutPause(digits, env);
            }
        } else {
            CarryOutKnock(letter, digits, p == lastKnock, env);
        }
    }
}

} // namespace tarrowin
