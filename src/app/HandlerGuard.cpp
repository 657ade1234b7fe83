/*
 * Turns anything a handler throws into an error box and a false result, with the console as the
 * last resort when the box throws too.
 */
#include "app/HandlerGuard.h"

#include "app/QtText.h"
#include "common/ErrorText.h"

#include <QtDebug>

namespace tarrowin {

namespace {

void ShowErrorBox(UserDialogs& dialogs, const QString& errorText) noexcept {
    try {
        dialogs.showError(CoreView(ErrorBoxText(errorText)));
    } catch (...) {
        // The box itself failed: the error can only go to the console now.
        qCritical().noquote() << errorText;
    }
}

} // namespace

QString ErrorBoxText(const QString& errorText) {
    // The empty check comes first because back() needs a character; "Failed!" gets no full stop,
    // as '!' sorts below '.'.
    if (errorText.isEmpty() || errorText.back().unicode() <= u'.')
        return errorText;
    return errorText + QLatin1Char('.');
}

bool RunGuarded(UserDialogs& dialogs, const std::function<void()>& handler) noexcept {
    try {
        handler();
        return true;
    } catch (...) {
        ShowErrorBox(dialogs, QtText(CurrentExceptionText()));
    }
    return false;
}

} // namespace tarrowin
