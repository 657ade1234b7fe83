#include "spa/SpaCommand.h"

#include <QByteArray>
#include <QStringList>

#include <algorithm>

#include <arpa/inet.h>

namespace tarrowin {

namespace {

bool IsBlank(QChar c) {
    return c == u' ' || c == u'\t';
}

bool IsDecimal(const QString& text) {
    if (text.isEmpty())
        return false;
    for (const QChar c : text)
        if (c < u'0' || c > u'9')
            return false;
    return true;
}

// A port number 1..65535 in decimal, or nothing.
std::optional<quint16> PortNumber(const QString& text) {
    if (!IsDecimal(text) || text.size() > 5)
        return std::nullopt;
    const int value = text.toInt();
    if (value < 1 || value > 65535)
        return std::nullopt;
    return static_cast<quint16>(value);
}

void CheckAccess(const QString& value) {
    if (value.isEmpty())
        throw SpaFieldError(
            SpaFieldProblem(QStringLiteral("A"), QStringLiteral("empty; give proto/port, e.g. A:tcp/22")));
    for (const QString& item : value.split(QLatin1Char(','))) {
        const qsizetype slash = item.indexOf(QLatin1Char('/'));
        const QString proto = item.left(slash);
        if (slash < 0 || (proto != u"tcp" && proto != u"udp") || !PortNumber(item.mid(slash + 1)))
            throw SpaFieldError(SpaFieldProblem(
                QStringLiteral("A"),
                QStringLiteral("'%1' is not tcp/PORT or udp/PORT with a port from 1 to 65535").arg(item)));
    }
}

SecretBytes DecodeKey(const QString& field, const QString& value, int maxBytes, const char* what) {
    if (value.isEmpty())
        throw SpaFieldError(
            SpaFieldProblem(field, QStringLiteral("empty; give the %1 in Base64").arg(QLatin1String(what))));
    QByteArray text = value.toLatin1();
    auto decoded = QByteArray::fromBase64Encoding(text, QByteArray::AbortOnBase64DecodingErrors);
    WipeBuffer(text);
    // Qt also takes the URL alphabet's "-" and "_" as errors in this mode; a key holds only the
    // standard alphabet.
    bool isBase64 = decoded.decodingStatus == QByteArray::Base64DecodingStatus::Ok;
    for (const QChar c : value)
        isBase64 =
            isBase64 && (c.isLetterOrNumber() && c.unicode() < 0x80 || c == u'+' || c == u'/' || c == u'=');
    SecretBytes key = SecretBytes::TakeFrom(decoded.decoded);
    if (!isBase64)
        throw SpaFieldError(
            SpaFieldProblem(field, QStringLiteral("the %1 is not Base64").arg(QLatin1String(what))));
    if (key.empty() || key.size() > static_cast<std::size_t>(maxBytes))
        throw SpaFieldError(SpaFieldProblem(field, QStringLiteral("the %1 has %2 bytes; it may have 1 to %3")
                                                       .arg(QLatin1String(what))
                                                       .arg(key.size())
                                                       .arg(maxBytes)));
    return key;
}

} // namespace

QString SpaFieldProblem(const QString& field, const QString& problem) {
    return QStringLiteral("SP field %1: %2").arg(field, problem);
}

SpaCommand ParseSpaCommand(const QString& body) {
    SpaCommand command;
    QStringList seen;
    bool haveAccess = false;
    for (qsizetype i = 0; i < body.size();) {
        if (IsBlank(body[i])) {
            ++i;
            continue;
        }
        qsizetype end = i;
        while (end < body.size() && !IsBlank(body[end]))
            ++end;
        const QString word = body.mid(i, end - i);
        i = end;
        // A word is never echoed whole: it may be a key that lost its field name.
        if (word.size() < 2 || word[1] != u':')
            throw SpaFieldError(QStringLiteral(
                "SP fields are A:, K:, H:, P: and S: each followed by its value; one word has no such name"));
        const QString field = word.left(1);
        const QString value = word.mid(2);
        if (!QStringList{"A", "K", "H", "P", "S"}.contains(field))
            throw SpaFieldError(
                SpaFieldProblem(field, QStringLiteral("unknown; the fields are A:, K:, H:, P: and S:")));
        if (seen.contains(field))
            throw SpaFieldError(SpaFieldProblem(field, QStringLiteral("given twice")));
        seen << field;
        if (field == u"A") {
            CheckAccess(value);
            command.access = value;
            haveAccess = true;
        } else if (field == u"K") {
            command.rijndaelKey = DecodeKey(field, value, MaxRijndaelKeyBytes, "Rijndael key");
        } else if (field == u"H") {
            command.hmacKey = DecodeKey(field, value, MaxHmacKeyBytes, "HMAC key");
        } else if (field == u"P") {
            const std::optional<quint16> port = PortNumber(value);
            if (!port)
                throw SpaFieldError(SpaFieldProblem(
                    field, QStringLiteral("'%1' is not a UDP port from 1 to 65535").arg(value)));
            command.port = *port;
        } else {
            in_addr address{};
            const bool dotsAndDigits =
                value.size() <= 15 && std::all_of(value.begin(), value.end(), [](QChar c) {
                    return c == u'.' || (c >= u'0' && c <= u'9');
                });
            if (!dotsAndDigits || ::inet_pton(AF_INET, value.toLatin1().constData(), &address) != 1)
                throw SpaFieldError(SpaFieldProblem(
                    field, QStringLiteral("'%1' is not an IPv4 address (a.b.c.d) to allow").arg(value)));
            command.allowAddress = value;
        }
    }
    if (!haveAccess)
        throw SpaFieldError(SpaFieldProblem(
            QStringLiteral("A"), QStringLiteral("missing; give the ports to open, e.g. A:tcp/22")));
    if (command.rijndaelKey.empty())
        throw SpaFieldError(SpaFieldProblem(
            QStringLiteral("K"),
            QStringLiteral("missing; give the Rijndael key in Base64 (KEY_BASE64 of access.conf)")));
    if (command.hmacKey.empty())
        throw SpaFieldError(SpaFieldProblem(
            QStringLiteral("H"),
            QStringLiteral("missing; give the HMAC key in Base64 (HMAC_KEY_BASE64 of access.conf)")));
    return command;
}

} // namespace tarrowin
