/*
 * Turns a message into one length-prefixed block of bytes and back over a stream socket. Sending
 * adds up the size, builds the whole block in one buffer and sends it in as many pieces as the
 * kernel takes; receiving reads the field count, then a length and that many bytes for each field.
 * Both directions hold to the same limit, which counts the four bytes of each number too.
 */
#include "agent/AgentMessage.h"

#include "common/Secret.h"
#include "common/Text.h"

#include <cerrno>
#include <cstdint>
#include <cstring>

#include <sys/socket.h>
#include <unistd.h>

namespace tarrowin {

namespace {

// Highest byte first: 258 goes out as 00 00 01 02.
void PutNumber(std::string& out, std::uint32_t n) {
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<char>((n >> shift) & 0xFF));
}

// Reads exactly size bytes; false when the peer closed before the first of them.
bool ReadExactly(int fd, char* data, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::recv(fd, data + done, size - done, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            throw AgentChannelError(errno);
        // End of stream. Before the first byte it may be a plain close between messages, so the
        // caller decides; after it, the data was cut short.
        if (n == 0) {
            if (done == 0)
                return false;
            throw AgentChannelError(ECONNRESET);
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// A number read here was promised by the field count, so even a close before its first byte is an
// error.
std::uint32_t ReadNumber(int fd) {
    unsigned char bytes[4];
    if (!ReadExactly(fd, reinterpret_cast<char*>(bytes), sizeof bytes))
        throw AgentChannelError(ECONNRESET);
    return (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) | (std::uint32_t{bytes[2]} << 8) |
           bytes[3];
}

} // namespace

AgentChannelError::AgentChannelError(int code) : Exception(Utf16(std::strerror(code))), code_(code) {}

AgentMessage::~AgentMessage() {
    for (std::string& field : fields)
        WipeBuffer(field);
}

// The old fields are wiped first, because moving a vector in frees their buffers as they are.
// Without the self check, an assignment to itself would wipe its own content.
AgentMessage& AgentMessage::operator=(AgentMessage&& other) noexcept {
    if (this != &other) {
        for (std::string& field : fields)
            WipeBuffer(field);
        fields = std::move(other.fields);
    }
    return *this;
}

void SendAgentMessage(int fd, const AgentMessage& message) {
    // Four bytes for the count: the fields "0" and "" make 4 + 5 + 4 = 13.
    std::size_t size = 4;
    for (const std::string& field : message.fields)
        size += 4 + field.size();
    if (size > kMaxAgentMessageBytes)
        throw AgentChannelError(EMSGSIZE);
    std::string bytes;
    // Reserved in full so that appending never reallocates, which would leave an unwiped copy of
    // the fields in freed memory.
    bytes.reserve(size);
    PutNumber(bytes, static_cast<std::uint32_t>(message.fields.size()));
    for (const std::string& field : message.fields) {
        PutNumber(bytes, static_cast<std::uint32_t>(field.size()));
        bytes += field;
    }
    std::size_t done = 0;
    int error = 0;
    while (done < bytes.size()) {
        // MSG_NOSIGNAL makes a closed peer an EPIPE error instead of a SIGPIPE that could end the
        // process.
        const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            // Kept rather than thrown here, so that the buffer is wiped before the exception
            // leaves.
            error = errno;
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    WipeBuffer(bytes);
    if (error)
        throw AgentChannelError(error);
}

std::optional<AgentMessage> ReceiveAgentMessage(int fd) {
    unsigned char head[4];
    if (!ReadExactly(fd, reinterpret_cast<char*>(head), sizeof head))
        return std::nullopt;
    const std::uint32_t count =
        (std::uint32_t{head[0]} << 24) | (std::uint32_t{head[1]} << 16) | (std::uint32_t{head[2]} << 8) | head[3];
    // Each field costs a string as well as its bytes: the count is held to what a list can use.
    if (count > kMaxAgentMessageBytes / 16)
        throw AgentChannelError(EMSGSIZE);
    AgentMessage message;
    std::size_t total = 4;
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint32_t size = ReadNumber(fd);
        // Checked before the field is allocated, so a huge claimed length costs no memory. The sum
        // is made in size_t.
        total += 4 + std::size_t{size};
        if (total > kMaxAgentMessageBytes)
            throw AgentChannelError(EMSGSIZE);
        std::string field(size, '\0');
        // Stored before its bytes arrive: if the read throws halfway, the message's destructor
        // wipes what came in.
        message.fields.push_back(std::move(field));
        if (size > 0 && !ReadExactly(fd, message.fields.back().data(), size))
            throw AgentChannelError(ECONNRESET);
    }
    return message;
}

} // namespace tarrowin
