#pragma once

namespace tarrowin {

// Hands the descriptor fd to the process at the other end of the Unix socket `over`: one byte of
// data carrying it as SCM_RIGHTS, which is what ssh's ProxyUseFdpass receives from its
// ProxyCommand (a socketpair as the command's standard output). The caller's fd stays open; the
// receiver gets its own, in blocking mode as a plain connect leaves a socket (the door wait's
// connection is non-blocking, and the mode goes with the descriptor). Throws Exception with a
// short text when `over` is not a Unix socket (ssh was not asked for ProxyUseFdpass) or the send
// fails.
void PassDescriptor(int over, int fd);

// Throws the Exception PassDescriptor would when `over` is not a Unix socket, for a check before
// anything is sent.
void CheckCanPassOver(int over);

} // namespace tarrowin
