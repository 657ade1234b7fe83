#include "common/ErrorText.h"

#include "common/Exception.h"

#include <exception>

namespace tarrowin {

QString CurrentExceptionText() {
    try {
        throw;
    } catch (const Exception& error) {
        return error.message();
    } catch (const std::exception& error) {
        return QString::fromLocal8Bit(error.what());
    } catch (...) {
        return QStringLiteral("Unknown error");
    }
}

} // namespace tarrowin
