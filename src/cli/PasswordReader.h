#pragma once

#include <QString>

namespace tarrowin::cli {

enum class PasswordStatus {
    Read,    // a password was read
    NoInput, // standard input ended before any character
    NotText, // the bytes are not valid text in the locale's encoding
    TooLong, // longer than kMaxPasswordBytes
};

struct PasswordResult {
    PasswordStatus status;
    QString password; // set when status is Read
};

inline constexpr int kMaxPasswordBytes = 4096;

// Reads one password. On a terminal the prompt goes to standard error and the typed text is not
// echoed (also after the program was stopped and continued at the prompt); otherwise one line is
// taken from standard input without any prompt. The line break is not part of the password. The
// bytes are read from the descriptor itself, never through a stdio buffer, and every buffer that
// held them is wiped. From the first call on, the process is not dumpable (no core file, no
// ptrace by other users), since it holds a password.
PasswordResult ReadPassword(const QString& prompt);

} // namespace tarrowin::cli
