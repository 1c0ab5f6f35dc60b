#pragma once
// Sockets and the raw HTTP client of the download engines.
#include <atomic>
#include <cstdint>

#include "platform/Clock.h"
#include "platform/Socket.h"

// A stop flag owned by a caller: any non-zero value asks the operation to stop.
using NnFlag = std::atomic<int>;

inline constexpr int kUrlBufferSize = 1024;  // URL, host and path texts, terminator included

// 1 for "http://", 2 for "ftp://" (scheme letters in any case), else 0.
int JudgeProtocol(const char* url);

// True when the URL holds no byte below 0x20 and no 0x7F: such bytes would add lines to a request.
bool UrlBytesAllowed(const char* url);

// Splits "http://host[:port]/path" into host (kUrlBufferSize bytes), port (80 by default) and
// path (kUrlBufferSize bytes, query included). -1 when the URL is too long, has no path, has a
// port text of more than 7 characters or holds a control byte; 0 otherwise.
int SplitUrl(const char* url, char* host, int* port, char* path);

// Connects *socketOut to host:port: `attempts` tries of timeoutMs each, given up when a flag is
// raised. 0 when connected (the socket is back in blocking mode), -1 otherwise.
int ConnWithTime(platform::SocketHandle* socketOut, std::uint32_t timeoutMs, int attempts, const char* host,
                 std::uint16_t port, const NnFlag* stop, const NnFlag* abandon = nullptr);

// Sends one GET request; with a range length above 0 it asks for
// [rangeStart, rangeStart + rangeLength - 1]. Returns 0.
int HttpSendGet(platform::SocketHandle* socket, const char* host, const char* path, std::uint64_t rangeStart,
                std::uint64_t rangeLength);

// How long a reply may keep its reader waiting: each wait for more of it ends after silenceMs without a
// byte, and all of it must have come by deadline.
struct ReplyLimits {
    std::uint32_t silenceMs;
    platform::Tick64 deadline;
};

// The limits of a reply asked for now whose silence is limited to silenceMs: the whole reply is due
// within silenceMs and NnTuning().replyAllowanceMs more, so that a slow server which pauses between
// pieces is read while one that sends a byte at a time cannot stretch the read. INFINITE: no limit.
ReplyLimits ReplyLimitsFrom(std::uint32_t silenceMs);

// Waits until more of a reply can be read (1), its silence limit or its deadline passes (0), or a raised
// flag (either may be null) ends the wait as a time-out (0 or -1); the abandon flag is looked at between
// the stop flag's short waits.
int WaitForReplyBytes(platform::SocketHandle socket, const ReplyLimits& limits, const NnFlag* stop,
                      const NnFlag* abandon);

// Receives a reply until its header block has ended with a blank line: a network may deliver the
// block in pieces. At most capacity bytes, within the limits of ReplyLimitsFrom(timeoutMs): no wait for a
// piece longer than timeoutMs, and all of them by a deadline set at the call. A raised stop or abandon
// flag (may be null) ends the wait. Returns the offset of the block's "\r\n\r\n", or -1; *received counts
// the bytes in buffer, any body bytes that came with the block included.
int HttpRecvHeader(platform::SocketHandle socket, char* buffer, int capacity, std::uint32_t timeoutMs,
                   const NnFlag* stop, const NnFlag* abandon, int* received);

// The remote size from Content-Length, following up to four 301 redirects; -1 on failure.
std::int64_t HttpGetContentLength(const char* url, const NnFlag* stop);

// Called after every received chunk with its size.
using NnChunkCallback = void (*)(int bytesInChunk, void* context);

// Receives up to count bytes in chunks of at most 256, each waited for at most timeoutMs.
// Returns the bytes received: short on a time-out, a closed connection or a raised flag.
int RecvN(platform::SocketHandle socket, char* buffer, int count, int flags, std::uint32_t timeoutMs,
          const NnFlag* stop, const NnFlag* abandon, NnChunkCallback callback, void* context);

// Sends a JSON POST request (the launch-event wire format) and reads one reply. 1 after the send,
// -1 when the request would not fit its 4,096-byte buffer (nothing sent).
int HttpPostJson(platform::SocketHandle* socket, const char* host, const char* path, const char* body,
                 const char* headerLine);

// The decimal status code at byte 9 of a reply (three characters), 0 when the reply is too short.
int HttpStatusCode(const char* reply, int length);
// The value of header `name` (e.g. "Location"; any letter case) in the header block of
// reply[0, length), without the blanks around it: false when the header, its CR LF or room in value
// (capacity bytes) is missing.
bool HttpHeaderValue(const char* reply, int length, const char* name, char* value, int capacity);
// A header's decimal number (Content-Length, a Content-Range position): digits only, no sign.
bool ParseHttpNumber(const char* text, std::uint64_t* value);
