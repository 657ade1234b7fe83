#include "profiles/KnockdImport.h"

#include <QMap>

#include <algorithm>

namespace tarrowin {

namespace {

// The settings of one section that matter for a knock, keys in lower case.
struct Section {
    QString name;
    QMap<QString, QString> settings;
};

QList<Section> ParseSections(const QString& text) {
    QList<Section> sections;
    for (const QString& rawLine : SplitProfileText(text)) {
        const QString line = rawLine.trimmed();
        if (line.isEmpty() || line.startsWith(u'#')) {
            continue;
        }
        if (line.startsWith(u'[') && line.endsWith(u']')) {
            sections.append(Section{line.mid(1, line.size() - 2).trimmed(), {}});
            continue;
        }
        const qsizetype equals = line.indexOf(u'=');
        if (equals < 0 || sections.isEmpty()) {
            continue; // a flag such as UseSyslog, or a line before any section
        }
        sections.last().settings.insert(line.left(equals).trimmed().toLower(),
                                        line.mid(equals + 1).trimmed());
    }
    return sections;
}

// The tokens of a sequence "7000,8000:udp,9000:tcp" (blanks allowed), or nothing when a port or
// protocol is not one the daemon takes.
std::optional<QString> SequenceTokens(const QString& sequence, bool& hasTcp) {
    QString tokens;
    for (const QString& rawPort : sequence.split(u',')) {
        const QStringList parts = rawPort.split(u':');
        if (parts.size() > 2) {
            return std::nullopt;
        }
        bool ok = false;
        const QString digits = parts.first().trimmed();
        const uint port = digits.toUInt(&ok, 10);
        const bool decimal = !digits.isEmpty() && std::all_of(digits.begin(), digits.end(),
                                                              [](QChar c) { return c >= u'0' && c <= u'9'; });
        if (!ok || !decimal || port == 0 || port > 65535) {
            return std::nullopt;
        }
        const QString protocol = parts.size() == 2 ? parts.last().trimmed().toLower() : QStringLiteral("tcp");
        if (protocol != QLatin1String("tcp") && protocol != QLatin1String("udp")) {
            return std::nullopt;
        }
        hasTcp = hasTcp || protocol == QLatin1String("tcp");
        tokens += (protocol == QLatin1String("tcp") ? u'T' : u'U') + QString::number(port);
    }
    return tokens;
}

// Whether a TCP packet with only SYN set passes the daemon's TCPFlags filter: every flag it asks
// for is SYN, and SYN is not among the ones it excludes with "!".
bool SynAloneSatisfies(const QString& tcpFlags) {
    for (const QString& rawFlag : tcpFlags.split(u',', Qt::SkipEmptyParts)) {
        const QString flag = rawFlag.trimmed().toLower();
        if (flag.startsWith(u'!') ? flag.mid(1).trimmed() == QLatin1String("syn")
                                  : flag != QLatin1String("syn")) {
            return false;
        }
    }
    return true;
}

KnockdDoor ImportDoor(const Section& section, const QString& host) {
    KnockdDoor door{section.name, std::nullopt, {}};
    const auto setting = [&section](const char* key) { return section.settings.value(QLatin1String(key)); };
    if (section.settings.contains(QStringLiteral("one_time_sequences"))) {
        door.skipped = QStringLiteral("it uses one-time sequences (%1)").arg(setting("one_time_sequences"));
        return door;
    }
    if (!section.settings.contains(QStringLiteral("sequence"))) {
        door.skipped = QStringLiteral("it has no sequence");
        return door;
    }
    bool hasTcp = false;
    const std::optional<QString> tokens = SequenceTokens(setting("sequence"), hasTcp);
    if (!tokens) {
        door.skipped = QStringLiteral("its sequence \"%1\" is not ports 1 to 65535 with tcp or udp")
                           .arg(setting("sequence"));
        return door;
    }
    if (hasTcp && !SynAloneSatisfies(setting("tcpflags"))) {
        door.skipped = QStringLiteral("its TCPFlags \"%1\" are not met by the SYN of a connection attempt")
                           .arg(setting("tcpflags"));
        return door;
    }
    const QString target = setting("target");
    door.entry =
        TProfileEntry{section.name, target.isEmpty() ? host : target, QStringLiteral("PK") + *tokens};
    return door;
}

} // namespace

QList<KnockdDoor> ImportKnockdDoors(const QString& configText, const QString& host) {
    QList<KnockdDoor> doors;
    for (const Section& section : ParseSections(configText)) {
        if (section.name.compare(QLatin1String("options"), Qt::CaseInsensitive) != 0) {
            doors.append(ImportDoor(section, host));
        }
    }
    return doors;
}

} // namespace tarrowin
