/*
 * Converts byte strings, argument lists and UTF-16 text lines between standard library and Qt
 * types. Program arguments travel as UTF-8 and text lines as UTF-16, and NamespaceExec() chains
 * the two argument conversions around NetworkNamespace::exec().
 */
#pragma once

#include "support/NetworkNamespace.h"
#include "support/ProfileFiles.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Where the helpers without Qt meet the suites that run processes with Qt.
namespace tarrowin::test {

// Copies by length, so embedded zero bytes survive and the result doesn't depend on the view's
// storage.
inline QByteArray QtBytes(std::string_view bytes) {
    return QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

inline std::vector<std::string> StdArgs(const QStringList& args) {
    std::vector<std::string> out;
    for (const QString& arg : args)
        out.push_back(arg.toStdString());
    return out;
}

inline QStringList QtArgs(const std::vector<std::string>& args) {
    QStringList out;
    for (const std::string& arg : args)
        out << QString::fromStdString(arg);
    return out;
}

inline QStringList QtLines(const std::vector<std::u16string>& lines) {
    QStringList out;
    for (const std::u16string& line : lines)
        out << QString::fromStdU16String(line);
    return out;
}
// Keeps "no lines" (nullopt) distinct from an empty list.
inline std::optional<QStringList> QtLines(const std::optional<std::vector<std::u16string>>& lines) {
    if (!lines)
        return std::nullopt;
    // The dereferenced vector selects the overload above, so this doesn't recurse.
    return QtLines(*lines);
}
// The size is passed along because a view need not end in a zero.
inline QString QtString(std::u16string_view text) {
    return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
}

inline TextList CoreLines(const QStringList& lines) {
    TextList out;
    for (const QString& line : lines)
        out.push_back(line.toStdU16String());
    return out;
}

// The arguments of "ip" that run a program inside the namespace.
inline QStringList NamespaceExec(const NetworkNamespace& network, const QString& program,
                                 const QStringList& args) {
    // Arguments stay separate list items throughout, so spaces in them need no quoting here.
    return QtArgs(network.exec(program.toStdString(), StdArgs(args)));
}

} // namespace tarrowin::test
