/*
 * Turns the exception being handled into text by rethrowing it and catching it by type.
 */
#include "common/ErrorText.h"

#include "common/Exception.h"
#include "common/Text.h"

#include <exception>

namespace tarrowin {

std::u16string CurrentExceptionText() {
    try {
        // With no exception being handled, this ends the program through std::terminate.
        throw;
    } catch (const Exception& error) {
        return error.message();
    } catch (const std::exception& error) {
        return Utf16(error.what());
    } catch (...) {
        return u"Unknown error";
    }
}

} // namespace tarrowin
