#pragma once

#include <exception>
#include <string>

namespace tarrowin {

// Every error of the system carries one message text, the text the user is shown.
class Exception : public std::exception {
public:
    explicit Exception(std::u16string message);

    const std::u16string& message() const noexcept { return message_; }
    const char* what() const noexcept override { return utf8_.c_str(); }

private:
    std::u16string message_;
    std::string utf8_;
};

// Text that is not a decimal integer in range: "'%s' is not a valid integer value".
class EConvertError : public Exception {
public:
    using Exception::Exception;
};

} // namespace tarrowin
