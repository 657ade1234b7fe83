#pragma once

#include <QByteArray>
#include <QString>
#include <exception>

namespace tarrowin {

// Every error of the system carries one message text, the text the user is shown.
class Exception : public std::exception {
public:
    explicit Exception(QString message) : message_(std::move(message)), utf8_(message_.toUtf8()) {}
    const QString& message() const noexcept { return message_; }
    const char* what() const noexcept override { return utf8_.constData(); }

private:
    QString message_;
    QByteArray utf8_;
};

// Text that is not a decimal integer in range: "'%s' is not a valid integer value".
class EConvertError : public Exception {
public:
    using Exception::Exception;
};

} // namespace tarrowin
