/*
 * Converts the message to UTF-8 once, at construction, so what() can return a stored pointer.
 */
#include "common/Exception.h"

#include "common/Text.h"

namespace tarrowin {

// message_ is declared first, so it is already filled when Utf8 reads it.
Exception::Exception(std::u16string message) : message_(std::move(message)), utf8_(Utf8(message_)) {}

} // namespace tarrowin
