#pragma once

#include "common/SocketHandle.h"

#include <optional>
#include <string>

#include <sys/stat.h>

namespace tarrowin {

// The user id of the process at the other end of a connected Unix socket, as the kernel tells it
// (SO_PEERCRED); nothing when it cannot tell.
std::optional<unsigned> PeerUserId(int fd);

// A listening Unix stream socket at path, mode 0600, in place of whatever socket was there (made
// under another name and renamed over it, so that a client never finds a socket nobody listens
// on). Throws Exception saying why it cannot be made.
// `bound`, when given, gets the socket file's identity as bound, before it took its name.
SocketHandle ListenForClients(const std::string& path, struct stat* bound = nullptr);

// A connection to the agent listening at path, when one does and runs as this user: another
// user's socket is no agent of ours. Nothing when there is none (no socket, nobody listening,
// another user); `why` tells the errno of a failed connect then (0 for another user).
std::optional<SocketHandle> ConnectToAgent(const std::string& path, int* why = nullptr);

// Gives the socket a time limit for each send and receive, so that a peer that stops answering
// cannot hold the other side.
void LimitSocketWaits(int fd, int milliseconds);

} // namespace tarrowin
