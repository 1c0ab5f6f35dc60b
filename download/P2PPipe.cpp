#include "download/P2PPipe.h"

#include <cstring>
#include <string>
#include <vector>

#include "platform/NamedPipe.h"

bool SendP2PCommand(std::uint8_t* buffer, std::uint32_t requestLength) {
    if (!buffer || requestLength > kP2PBufferSize) return false;
    // Bounded: a P2P downloader that hangs must not hold the launcher's exit for ever.
    const std::string request(reinterpret_cast<const char*>(buffer), requestLength);
    auto reply = platform::CallNamedPipe(kP2PPipeName, request, kP2PBufferSize, kP2PReplyTimeoutMs);
    if (!reply || reply->empty()) return false;
    std::memcpy(buffer, reply->data(), reply->size());
    return true;
}

int StopP2P() {
    std::vector<std::uint8_t> buffer(kP2PBufferSize, 0);
    std::uint32_t code = kP2PStopCommand;  // little-endian on this platform, as the wire wants
    std::memcpy(buffer.data(), &code, sizeof code);
    SendP2PCommand(buffer.data(), sizeof code);
    return 1;
}
