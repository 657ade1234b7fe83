#pragma once

#include <QByteArrayView>
#include <QString>
#include <QStringList>

namespace tarrowin {

// One parsed entry line: name ";" host ";" command. Only the first two ";" delimit.
struct TProfileEntry {
    QString Name;
    QString Host;
    QString Command;
};

TProfileEntry ParseProfileEntry(const QString& line);
// The name and the host of an entry line as ParseProfileEntry cuts them, as views into the line,
// for a reader that needs no copy of the rest (the command above all).
QStringView ProfileEntryName(QStringView line);
QStringView ProfileEntryHost(QStringView line);
// The command the same way, for a reader that keeps it in an owner of its own (it may hold keys).
QStringView ProfileEntryCommand(QStringView line);

// The stored form of a new entry.
QString MakeProfileEntry(const QString& name, const QString& host, const QString& command);

// Whether a text holds CR, LF or U+0000, which no entry line may hold.
bool HoldsLineBreak(const QString& text);
// The text before its first CR, LF or U+0000: what a single-line input keeps.
QString SingleLinePart(const QString& text);
// The same as a view into the text, for a text that is not to be copied.
QStringView SingleLinePartView(QStringView text);

// The text of a list: every line followed by CR LF; the empty list has the empty text.
QString ProfileText(const QStringList& lines);

// Cuts a text into lines: CR LF, a lone CR and a lone LF each end a line (LF CR is two breaks);
// no empty line after a final break; a last line without a break is kept; U+0000 ends the text.
QStringList SplitProfileText(const QString& text);
// The same cut as views into the text, which must outlive them.
QList<QStringView> SplitProfileTextViews(QStringView text);
// The same cut of an 8-bit text.
QList<QByteArrayView> SplitProfileTextViews(QByteArrayView text);

} // namespace tarrowin
