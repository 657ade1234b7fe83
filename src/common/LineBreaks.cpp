/*
 * Folds line breaks in two passes.
 */
#include "common/LineBreaks.h"

namespace tarrowin {

QString FoldLineBreaks(QString text) {
    // Pairs go first; otherwise "\r\n" would end up as two LFs.
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return text;
}

} // namespace tarrowin
