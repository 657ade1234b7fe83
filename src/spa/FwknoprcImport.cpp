/*
 * Turns the text of a fwknop client rc file into a list with one entry for each stanza not called
 * "default". The text is first read into stanzas of named settings; those of the "default" stanzas
 * are then merged and each other stanza's own settings laid over them. From the result an "SP"
 * command is built, or a reason given why there can be none. Reasons are thrown as QString and
 * caught stanza by stanza, so one that can't be used doesn't stop the rest.
 */
#include "spa/FwknoprcImport.h"

#include "common/QtText.h"
#include "spa/SpaCommand.h"

#include <QHash>
#include <QRegularExpression>

namespace tarrowin {

namespace {

using Settings = QHash<QString, QString>;

struct Stanza {
    QString name;
    Settings settings;
};

bool IsYes(const QString& value) {
    return value.compare(QLatin1String("Y"), Qt::CaseInsensitive) == 0 ||
           value.compare(QLatin1String("yes"), Qt::CaseInsensitive) == 0;
}

bool IsNo(const QString& value) {
    return value.compare(QLatin1String("N"), Qt::CaseInsensitive) == 0 ||
           value.compare(QLatin1String("no"), Qt::CaseInsensitive) == 0;
}

// The key in Base64: a *_BASE64 setting as it stands, a plain one encoded.
QString KeySetting(const Settings& s, const QString& base64Name, const QString& plainName) {
    // The Base64 setting wins when both are present, even when it is empty: the plain one is then
    // not looked at.
    if (s.contains(base64Name))
        return s.value(base64Name);
    // The UTF-8 bytes of the text are the key: "abc" becomes "YWJj".
    if (s.contains(plainName))
        return QString::fromLatin1(s.value(plainName).toUtf8().toBase64());
    return {};
}

// The "SP" command of a stanza, or throws the reason it has none (as a QString).
QString SpaCommandOf(const Settings& s) {
    if (IsYes(s.value(QStringLiteral("USE_GPG"))))
        throw QStringLiteral("it encrypts with GPG (USE_GPG)");
    const QString proto = s.value(QStringLiteral("SPA_SERVER_PROTO"), QStringLiteral("udp"));
    if (proto.compare(QLatin1String("udp"), Qt::CaseInsensitive) != 0)
        throw QStringLiteral("it sends over %1, not UDP (SPA_SERVER_PROTO)").arg(proto);
    // An absent type counts as SHA256, so only a stanza that names another one is refused.
    for (const char* digest : {"HMAC_DIGEST_TYPE", "DIGEST_TYPE"}) {
        const QString type = s.value(QLatin1String(digest), QStringLiteral("SHA256"));
        if (type.compare(QLatin1String("SHA256"), Qt::CaseInsensitive) != 0)
            throw QStringLiteral("its %1 is %2, not SHA256").arg(QLatin1String(digest), type);
    }
    const QString mode = s.value(QStringLiteral("ENCRYPTION_MODE"), QStringLiteral("CBC"));
    if (mode.compare(QLatin1String("CBC"), Qt::CaseInsensitive) != 0)
        throw QStringLiteral("its ENCRYPTION_MODE is %1, not CBC").arg(mode);
    if (s.contains(QStringLiteral("USE_HMAC")) && IsNo(s.value(QStringLiteral("USE_HMAC"))))
        throw QStringLiteral("it sends without HMAC (USE_HMAC N)");
    const QString key = KeySetting(s, QStringLiteral("KEY_BASE64"), QStringLiteral("KEY"));
    if (key.isEmpty())
        throw QStringLiteral("it has no KEY_BASE64 or KEY");
    const QString hmacKey = KeySetting(s, QStringLiteral("HMAC_KEY_BASE64"), QStringLiteral("HMAC_KEY"));
    if (hmacKey.isEmpty())
        throw QStringLiteral("it has no HMAC key (HMAC_KEY_BASE64 or HMAC_KEY)");
    QString access = s.value(QStringLiteral("ACCESS"));
    // Blanks separate the fields of the command, so "tcp/22, udp/53" would break into two words;
    // it becomes "tcp/22,udp/53".
    access.remove(QLatin1Char(' ')).remove(QLatin1Char('\t'));
    if (access.isEmpty())
        throw QStringLiteral("it has no ACCESS");

    QString command = QStringLiteral("SP A:%1 K:%2 H:%3").arg(access, key, hmacKey);
    if (s.contains(QStringLiteral("SPA_SERVER_PORT")))
        command += QStringLiteral(" P:") + s.value(QStringLiteral("SPA_SERVER_PORT"));
    // Without ALLOW_IP no S: field is written, and the parsed command then has no allowAddress.
    if (s.contains(QStringLiteral("ALLOW_IP"))) {
        const QString allow = s.value(QStringLiteral("ALLOW_IP"));
        if (allow.compare(QLatin1String("source"), Qt::CaseInsensitive) == 0)
            command += QStringLiteral(" S:0.0.0.0");
        else if (allow.compare(QLatin1String("resolve"), Qt::CaseInsensitive) == 0)
            throw QStringLiteral("its ALLOW_IP asks a web service for the address (resolve)");
        else
            command += QStringLiteral(" S:") + allow;
    }
    // A trial parse whose result is dropped: it applies the field rules of the command to the
    // values copied in above. mid(2) cuts off "SP", since the parser takes only the body. The
    // error is rethrown as a QString because that is what ImportFwknoprc catches.
    try {
        ParseSpaCommand(CoreText(command.mid(2)));
    } catch (const SpaFieldError& e) {
        throw QtText(e.message());
    }
    return command;
}

QList<Stanza> ReadStanzas(const QString& text) {
    static const QRegularExpression header(QStringLiteral("^\\[(.*)\\]$"));
    // A name, then "=" or blanks, then the value without a closing semicolon: "SPA_SERVER = host;"
    // and "SPA_SERVER host" both give "host".
    static const QRegularExpression setting(
        QStringLiteral("^([A-Za-z0-9_]+)\\s*(?:=\\s*|\\s+)(.*?)\\s*;?\\s*$"));
    QList<Stanza> stanzas;
    for (QString line : text.split(QLatin1Char('\n'))) {
        // Trimming also removes the "\r" of a CRLF line end, which would keep the header pattern
        // from matching.
        line = line.trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        if (const QRegularExpressionMatch m = header.match(line); m.hasMatch()) {
            stanzas.append({m.captured(1).trimmed(), {}});
        } else if (const QRegularExpressionMatch m = setting.match(line);
                   m.hasMatch() && !stanzas.isEmpty()) {
            // Names are stored in upper case, as the lookups spell them. A repeated name replaces
            // the earlier value, and a setting before the first header is dropped, having no
            // stanza.
            stanzas.last().settings.insert(m.captured(1).toUpper(), m.captured(2));
        }
    }
    return stanzas;
}

} // namespace

QList<FwknopStanza> ImportFwknoprc(const QString& rcText, const QString& host) {
    const QList<Stanza> stanzas = ReadStanzas(rcText);
    Settings defaults;
    // Collected in a pass of its own, so a "default" stanza also applies to stanzas that stand
    // before it.
    for (const Stanza& stanza : stanzas)
        if (stanza.name == QLatin1String("default"))
            defaults.insert(stanza.settings);
    QList<FwknopStanza> result;
    for (const Stanza& stanza : stanzas) {
        if (stanza.name == QLatin1String("default"))
            continue;
        Settings settings = defaults;
        settings.insert(stanza.settings);
        FwknopStanza out{stanza.name, std::nullopt, {}};
        // The host argument steps in only when SPA_SERVER is absent; one that is present but empty
        // is refused below.
        const QString server = settings.value(QStringLiteral("SPA_SERVER"), host);
        try {
            if (server.isEmpty())
                throw QStringLiteral("it names no SPA_SERVER and no --host was given");
            out.entry = TProfileEntry{stanza.name, server, SpaCommandOf(settings)};
        } catch (const QString& why) {
            out.skipped = why;
        }
        result.append(out);
    }
    return result;
}

} // namespace tarrowin
