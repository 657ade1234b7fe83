#pragma once

#include <QString>

#include <ctime>

namespace tarrowin {

// A time of day in the time representation of the current LC_TIME locale (strftime's "%X").
// The front ends adopt the user's locale once at start with setlocale(LC_ALL, "").
QString FormatLongTime(const std::tm& time);

// The local time of day, now, formatted as above.
QString LocalTimeText();

} // namespace tarrowin
