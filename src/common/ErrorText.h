#pragma once

#include <string>

namespace tarrowin {

// The text of the exception being handled: the message of an Exception, what() of any other
// standard exception, "Unknown error" for anything else. Call it only inside a catch block.
std::u16string CurrentExceptionText();

} // namespace tarrowin
