#include "app/HandlerGuard.h"

#include "common/Exception.h"

#include <QtDebug>
#include <exception>

namespace tarrowin {

namespace {

void ShowErrorBox(UserDialogs& dialogs, const QString& errorText) noexcept {
    try {
        dialogs.showError(ErrorBoxText(errorText));
    } catch (...) {
        // The box itself failed: the error can only go to the console now.
        qCritical().noquote() << errorText;
    }
}

} // namespace

QString ErrorBoxText(const QString& errorText) {
    if (errorText.isEmpty() || errorText.back().unicode() <= u'.')
        return errorText;
    return errorText + QLatin1Char('.');
}

bool RunGuarded(UserDialogs& dialogs, const std::function<void()>& handler) noexcept {
    try {
        handler();
        return true;
    } catch (const Exception& error) {
        ShowErrorBox(dialogs, error.message());
    } catch (const std::exception& error) {
        ShowErrorBox(dialogs, QString::fromLocal8Bit(error.what()));
    } catch (...) {
        ShowErrorBox(dialogs, QStringLiteral("Unknown error"));
    }
    return false;
}

} // namespace tarrowin
