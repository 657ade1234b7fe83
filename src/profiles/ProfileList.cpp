#include "profiles/ProfileList.h"

namespace tarrowin {

TProfileEntry ParseProfileEntry(const QString& line) {
    TProfileEntry entry;
    const qsizetype first = line.indexOf(QLatin1Char(';'));
    if (first < 0)
        return entry;
    entry.Name = line.left(first);
    const qsizetype second = line.indexOf(QLatin1Char(';'), first + 1);
    if (second < 0)
        return entry;
    entry.Host = line.mid(first + 1, second - first - 1);
    entry.Command = line.mid(second + 1);
    return entry;
}

QString MakeProfileEntry(const QString& name, const QString& host, const QString& command) {
    return name + QLatin1Char(';') + host + QLatin1Char(';') + command;
}

namespace {

qsizetype FirstLineBreak(const QString& text) {
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == u'\r' || c == u'\n' || c == u'\0')
            return i;
    }
    return -1;
}

} // namespace

bool HoldsLineBreak(const QString& text) {
    return FirstLineBreak(text) >= 0;
}

QString SingleLinePart(const QString& text) {
    const qsizetype end = FirstLineBreak(text);
    return end < 0 ? text : text.left(end);
}

QString ProfileText(const QStringList& lines) {
    QString text;
    qsizetype size = 0;
    for (const QString& line : lines)
        size += line.size() + 2;
    text.reserve(size);
    for (const QString& line : lines) {
        text += line;
        text += QLatin1String("\r\n");
    }
    return text;
}

QList<QStringView> SplitProfileTextViews(QStringView text) {
    QList<QStringView> lines;
    const qsizetype nul = text.indexOf(QChar(u'\0'));
    const QStringView body = nul < 0 ? text : text.first(nul);
    qsizetype start = 0;
    for (qsizetype i = 0; i < body.size(); ++i) {
        const QChar c = body[i];
        if (c == u'\r' || c == u'\n') {
            lines.append(body.sliced(start, i - start));
            if (c == u'\r' && i + 1 < body.size() && body[i + 1] == u'\n')
                ++i;
            start = i + 1;
        }
    }
    if (start < body.size())
        lines.append(body.sliced(start));
    return lines;
}

QStringList SplitProfileText(const QString& text) {
    const QList<QStringView> views = SplitProfileTextViews(text);
    QStringList lines;
    lines.reserve(views.size());
    for (QStringView view : views)
        lines.append(view.toString());
    return lines;
}

} // namespace tarrowin
