#include "download/P2PPipe.h"

#include <cstring>
#include <memory>
#include <vector>

#include "platform/Clock.h"
#include "platform/NamedPipe.h"

bool SendP2PCommand(std::uint8_t* buffer, std::uint32_t requestLength) {
    if (!buffer || requestLength > kP2PBufferSize) return false;
    std::unique_ptr<platform::PipeConnection> pipe;
    platform::PipeOpen opened;
    while ((opened = platform::OpenNamedPipe(kP2PPipeName, &pipe)) == platform::PipeOpen::Busy) {
        if (!platform::WaitNamedPipe(kP2PPipeName, platform::INFINITE)) return false;
    }
    if (opened != platform::PipeOpen::Ok) return false;
    if (!pipe->WriteMessage(buffer, requestLength)) return false;
    auto reply = pipe->ReadMessage(kP2PBufferSize, platform::INFINITE);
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
