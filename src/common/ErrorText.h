#pragma once

#include <QString>

namespace tarrowin {

// The text of the exception being handled: the message of an Exception, what() of any other
// standard exception, "Unknown error" for anything else. Call it only inside a catch block.
QString CurrentExceptionText();

} // namespace tarrowin
