#pragma once
// Client of the P2P downloader's message-mode pipe.
#include <cstdint>

// The pipe the P2P downloader serves.
inline constexpr const char* kP2PPipeName = "\\\\.\\pipe\\P2PDownPipe";
// The size of the request/reply buffer.
inline constexpr std::uint32_t kP2PBufferSize = 204800;
// The one command sent: stop.
inline constexpr std::uint32_t kP2PStopCommand = 1340;

// How long a command may take, a busy pipe and the reply included.
inline constexpr std::uint32_t kP2PReplyTimeoutMs = 5000;

// Sends the first requestLength bytes of buffer (kP2PBufferSize bytes long) as one message and reads
// the reply into buffer, cut at kP2PBufferSize bytes, within kP2PReplyTimeoutMs. True when a
// non-empty reply arrived.
bool SendP2PCommand(std::uint8_t* buffer, std::uint32_t requestLength);
// Tells the P2P downloader to stop. Returns 1 whatever happened.
int StopP2P();
