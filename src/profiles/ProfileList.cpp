#include "profiles/ProfileList.h"

#include <type_traits>

namespace tarrowin {

namespace {

// Where the first two ";" of an entry line are; -1 for one that is missing.
struct EntryDelimiters {
    qsizetype first;
    qsizetype second;
};

EntryDelimiters FindEntryDelimiters(QStringView line) {
    const qsizetype first = line.indexOf(u';');
    return {first, first < 0 ? -1 : line.indexOf(u';', first + 1)};
}

} // namespace

TProfileEntry ParseProfileEntry(const QString& line) {
    TProfileEntry entry;
    const auto [first, second] = FindEntryDelimiters(line);
    if (first < 0)
        return entry;
    entry.Name = line.first(first);
    if (second < 0)
        return entry;
    entry.Host = line.sliced(first + 1, second - first - 1);
    entry.Command = line.sliced(second + 1);
    return entry;
}

QStringView ProfileEntryName(QStringView line) {
    const qsizetype first = FindEntryDelimiters(line).first;
    return first < 0 ? QStringView() : line.first(first);
}

QStringView ProfileEntryHost(QStringView line) {
    const auto [first, second] = FindEntryDelimiters(line);
    return second < 0 ? QStringView() : line.sliced(first + 1, second - first - 1);
}

QStringView ProfileEntryCommand(QStringView line) {
    const qsizetype second = FindEntryDelimiters(line).second;
    return second < 0 ? QStringView() : line.sliced(second + 1);
}

QString MakeProfileEntry(const QString& name, const QString& host, const QString& command) {
    return name + QLatin1Char(';') + host + QLatin1Char(';') + command;
}

namespace {

qsizetype FirstLineBreak(QStringView text) {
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

QStringView SingleLinePartView(QStringView text) {
    const qsizetype end = FirstLineBreak(text);
    return end < 0 ? text : text.first(end);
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

namespace {

template <typename View> QList<View> SplitLines(View text) {
    using Char = std::remove_cv_t<std::remove_pointer_t<decltype(text.data())>>;
    QList<View> lines;
    qsizetype end = 0;
    while (end < text.size() && text[end] != Char(0))
        ++end;
    const View body = text.first(end);
    qsizetype start = 0;
    for (qsizetype i = 0; i < body.size(); ++i) {
        const Char c = body[i];
        if (c == Char('\r') || c == Char('\n')) {
            lines.append(body.sliced(start, i - start));
            if (c == Char('\r') && i + 1 < body.size() && body[i + 1] == Char('\n'))
                ++i;
            start = i + 1;
        }
    }
    if (start < body.size())
        lines.append(body.sliced(start));
    return lines;
}

} // namespace

QList<QStringView> SplitProfileTextViews(QStringView text) {
    return SplitLines(text);
}

QList<QByteArrayView> SplitProfileTextViews(QByteArrayView text) {
    return SplitLines(text);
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
