#pragma once

#include "agent/AgentMessage.h"
#include "common/SocketHandle.h"

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include <sys/stat.h>

namespace tarrowin {

// The request that ends an agent; it is answered {"0", ""} before the agent goes.
inline constexpr const char* kAgentLockRequest = "lock";

struct AgentServerSettings {
    std::string socketPath; // where listening is bound: when it is gone, so is the session
    // The socket file as it was bound (ListenForClients): another agent's socket put there in
    // the meantime is not this one's. Nothing: as it is when serving starts.
    std::optional<struct stat> socket;
    // How long the agent runs; nothing: until it is locked, signalled or its socket goes. Time
    // spent suspended counts.
    std::optional<std::chrono::seconds> lifetime;
    // The answer to a request other than the lock.
    std::function<AgentMessage(const AgentMessage& request)> answer;
};

enum class AgentEnd { Locked, TimedOut, Signalled, SocketGone };

// Serves one request per connection, one connection at a time, to peers with this process's user
// id only (SO_PEERCRED): another user's connection is closed unanswered. Runs until a lock
// request, the lifetime's end, SIGTERM, SIGINT or SIGHUP (blocked here and read in the loop), or
// until its socket is removed or replaced (the runtime folder goes at logout). Unlinks its socket
// when it is still the one it bound. A peer gets two seconds to send its request.
AgentEnd ServeAgent(SocketHandle listening, const AgentServerSettings& settings);

// Keeps the process's memory out of swap: all of it where the limit allows (RLIMIT_MEMLOCK), else
// every page it writes (the heap, the stack, what it maps from now on), which is where its secrets
// are. Returns 0, or the errno of the failure.
int LockProcessMemory();

} // namespace tarrowin
