#pragma once

#include <ctime>
#include <string>

namespace tarrowin {

// A time of day in the time representation of the current LC_TIME locale (strftime's "%X").
// The front ends adopt the user's locale once at start with setlocale(LC_ALL, "").
std::u16string FormatLongTime(const std::tm& time);

// The local time of day, now, formatted as above.
std::u16string LocalTimeText();

} // namespace tarrowin
