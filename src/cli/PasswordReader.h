#pragma once

#include "common/Secret.h"

#include <string_view>

namespace tarrowin::cli {

enum class PasswordStatus {
    Read,       // a password was read
    NoInput,    // standard input ended before any character
    NotText,    // the bytes are not valid text in the locale's encoding
    TooLong,    // longer than kMaxPasswordBytes
    NoTerminal, // the password was to come from the terminal, and the program has none
    Unreadable, // the descriptor is not open, or reading it failed (error tells why)
};

struct PasswordResult {
    PasswordStatus status;
    SecretText password; // set when status is Read
    int error = 0;       // the errno of NoTerminal and Unreadable
    bool typed = false;  // read from a terminal, where someone typed it and may try again
};

// Where a password comes from.
struct PasswordSource {
    enum Kind {
        StandardInput, // a terminal on standard input, else its first line
        Terminal,      // the controlling terminal (standard input carries other data)
        Descriptor,    // one line of the descriptor fd (a terminal there is read as one)
    };
    Kind kind = StandardInput;
    int fd = -1;
};

inline constexpr int kMaxPasswordBytes = 4096;

// Notes the descriptors the program was started with, before it opens any of its own, so that a
// descriptor given for the password is never one the program opened itself in place of a closed one.
// Without it, any open descriptor is read.
void NoteInheritedDescriptors();

// Reads one password from the source. On a terminal the prompt goes to that terminal and the typed
// text is not echoed (also after the program was stopped and continued at the prompt); otherwise
// one line is taken without any prompt. The line break is not part of the password. The
// bytes are read from the descriptor itself, never through a stdio buffer, and every buffer that
// held them is wiped. From the first call on, the process is not dumpable (no core file, no
// ptrace by other users), since it holds a password.
PasswordResult ReadPassword(std::u16string_view prompt, PasswordSource source = {});

} // namespace tarrowin::cli
