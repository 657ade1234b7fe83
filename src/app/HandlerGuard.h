#pragma once

#include "common/UserDialogs.h"

#include <QString>
#include <functional>

namespace tarrowin {

// The error box's text: the error text with a full stop appended, unless the text is empty or its
// last character is a full stop or any character below it.
QString ErrorBoxText(const QString& errorText);

// Runs one event handler. An error that escapes it ends the handler and is shown in the error box;
// nothing ever reaches the event loop. Returns true when the handler ran to its end.
bool RunGuarded(UserDialogs& dialogs, const std::function<void()>& handler) noexcept;

} // namespace tarrowin
