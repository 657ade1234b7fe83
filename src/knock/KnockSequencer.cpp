#include "knock/KnockSequencer.h"

#include "common/Exception.h"
#include "spa/SpaCommand.h"

#include <limits>

namespace tarrowin {

namespace {

constexpr qint32 kAutoDelayMs = 500;

bool IsAsciiDigit(QChar c) {
    return c >= u'0' && c <= u'9';
}

// Decimal digits to a signed 32-bit value; an empty run or one above the maximum is refused with
// the runtime's conversion text.
qint32 DigitsToInt32(const QString& digits) {
    qint64 value = 0;
    for (const QChar c : digits) {
        value = value * 10 + (c.unicode() - u'0');
        if (value > std::numeric_limits<qint32>::max()) {
            break;
        }
    }
    if (digits.isEmpty() || value > std::numeric_limits<qint32>::max()) {
        throw EConvertError(QStringLiteral("'%1' is not a valid integer value").arg(digits));
    }
    return static_cast<qint32>(value);
}

void CarryOutKnock(QChar letter, const QString& digits, KnockEnvironment& env) {
    const bool tcp = letter == u'T';
    env.appendLog((tcp ? QStringLiteral(">>tcp:") : QStringLiteral(">>udp:")) + digits);
    const qint32 port = DigitsToInt32(digits);
    if (tcp) {
        env.knockTcp(port);
    } else {
        env.knockUdp(port);
    }
    if (env.autoDelay()) {
        env.appendLog(QStringLiteral(">>AutoDelay:500ms"));
        env.sleepMs(kAutoDelayMs);
    }
}

void CarryOutPause(const QString& digits, KnockEnvironment& env) {
    env.appendLog(QStringLiteral(">>Delay:") + digits + QStringLiteral("ms"));
    env.sleepMs(DigitsToInt32(digits));
}

// The one packet of an "SP" command: the fields are read before anything is sent.
void RunSpaCommand(const QString& prefix, const QString& body, KnockEnvironment& env) {
    env.appendLog(QStringLiteral("Send to Host:") + env.hostText() +
                  QStringLiteral(" Strategy:Single Packet Authorization(") + prefix + QStringLiteral(") "));
    SpaCommand command = ParseSpaCommand(body);
    env.appendLog(QStringLiteral(">>spa:%1 %2").arg(command.port).arg(command.access));
    env.sendSpa(command);
}

} // namespace

void KnockEnvironment::sendSpa(SpaCommand&) {}

void RunKnockCommand(const QString& command, KnockEnvironment& env) {
    if (NeedsMoreParams(command)) {
        env.showMessage(QString::fromLatin1(NeedMoreParamsMessage));
        return;
    }
    if (!HasKnownStrategy(command)) {
        return;
    }
    const QString prefix = command.left(2);
    if (prefix == u"SP") {
        RunSpaCommand(prefix, command.mid(2), env);
        return;
    }
    env.appendLog(QStringLiteral("Send to Host:") + env.hostText() +
                  QStringLiteral(" Strategy:Port Knocking(") + prefix + QStringLiteral(") "));

    const QString body = command.mid(2);
    const qsizetype last = body.size() - 1;
    // Every position is visited, the digits of a token included: digits are never tokens, and a
    // letter that ended the previous token's digits starts a token of its own.
    for (qsizetype p = 0; p < last; ++p) {
        const QChar letter = body[p];
        if (letter != u'T' && letter != u'U' && letter != u'D') {
            continue;
        }
        qsizetype q = p + 1;
        while (q <= last && IsAsciiDigit(body[q])) {
            ++q;
        }
        const QString digits = body.mid(p + 1, q - p - 1);
        if (letter == u'D') {
            // A pause whose digits run to the end of the command is not carried out.
            if (q <= last) {
                CarryOutPause(digits, env);
            }
        } else {
            CarryOutKnock(letter, digits, env);
        }
    }
}

} // namespace tarrowin
