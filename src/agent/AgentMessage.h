#pragma once

#include "common/Exception.h"

#include <optional>
#include <string>
#include <vector>

namespace tarrowin {

// A failed exchange with the other side: code is the errno that tells why.
class AgentChannelError : public Exception {
public:
    explicit AgentChannelError(int code);
    int code() const noexcept { return code_; }

private:
    int code_;
};

// One message between a profile file's agent and a client: a list of fields of bytes. Fields may
// hold profile entries and their keys, so they are wiped when the message goes.
class AgentMessage {
public:
    AgentMessage() = default;
    AgentMessage(std::initializer_list<std::string> fields) : fields(fields) {}
    ~AgentMessage();
    AgentMessage(AgentMessage&&) noexcept = default;
    AgentMessage& operator=(AgentMessage&& other) noexcept;
    AgentMessage(const AgentMessage&) = delete;
    AgentMessage& operator=(const AgentMessage&) = delete;

    std::vector<std::string> fields;
};

// The largest message either side takes: a list of ten thousand long entries fits many times.
inline constexpr std::size_t kMaxAgentMessageBytes = 64u << 20;

// Sends one message on a connected stream socket (a field count, then each field's length and
// bytes, the numbers as 32-bit big-endian). Throws AgentChannelError when the peer went away.
void SendAgentMessage(int fd, const AgentMessage& message);

// Receives one message. Nothing when the peer closed before its first byte; throws AgentChannelError
// on a failure, a timeout of the socket, a message cut short or one past the limit.
std::optional<AgentMessage> ReceiveAgentMessage(int fd);

} // namespace tarrowin
