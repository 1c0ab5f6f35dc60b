/*
 * Implements a blocking HTTP/1.1 client over raw sockets for the download engines. URLs are split
 * into host, port and path, ConnWithTime opens the connection and HttpSendGet writes the request.
 * HttpRecvHeader then reads until the header block ends, and HttpStatusCode, HttpHeaderValue and
 * ParseHttpNumber pick that block apart. HttpGetContentLength chains these steps to probe a file's
 * size, and RecvN reads a body in chunks, reporting each chunk to a callback. Waits are bounded by
 * ReplyLimits and cut short by caller-owned stop and abandon flags, which are checked between
 * steps.
 */
#include "download/RawHttp.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "download/NnDebugLog.h"
#include "download/NnSettings.h"
#include "download/TextConvert.h"
#include "platform/Clock.h"

namespace {

bool HasScheme(const char* url, const char* scheme) {
    std::size_t n = std::strlen(scheme);
    for (std::size_t i = 0; i < n; ++i) {
        if (!url[i] || std::tolower(static_cast<unsigned char>(url[i])) != scheme[i]) return false;
    }
    return std::strncmp(url + n, "://", 3) == 0;
}

// Leading decimal digits as atoi reads them (0 when there are none).
int LeadingNumber(const char* text) {
    // The value is clamped at 0x7FFFFFFF after every digit, so a long run of digits gives INT_MAX
    // instead of overflowing. For example "8080abc" gives 8080 and "abc" gives 0.
    long long value = 0;
    for (; std::isdigit(static_cast<unsigned char>(*text)); ++text) value = std::min(value * 10 + (*text - '0'), 0x7FFFFFFFLL);
    return static_cast<int>(value);
}

// Header names compare without regard to letter case.
bool SameLetters(const char* a, const char* b, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

}  // namespace

int JudgeProtocol(const char* url) {
    if (!url) return 0;
    if (HasScheme(url, "http")) return 1;
    if (HasScheme(url, "ftp")) return 2;
    return 0;
}

bool UrlBytesAllowed(const char* url) {
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(url); *p; ++p)
        if (*p < 0x20 || *p == 0x7F) return false;
    return true;
}

int SplitUrl(const char* url, char* host, int* port, char* path) {
    if (!url || !host || !port || !path) return -1;
    std::size_t len = std::strlen(url);
    if (len >= kUrlBufferSize || len < 7 || !UrlBytesAllowed(url)) return -1;
    const char* hostText = url + 7;  // past "http://"
    const char* slash = std::strchr(hostText, '/');
    if (!slash) return -1;
    std::strcpy(path, slash);
    std::string hostPart(hostText, slash);
    *port = 80;
    std::size_t colon = hostPart.find(':');
    if (colon != std::string::npos) {
        std::string portText = hostPart.substr(colon + 1);
        if (portText.size() > 7) return -1;
        *port = LeadingNumber(portText.c_str());
        hostPart.resize(colon);
    }
    std::strcpy(host, hostPart.c_str());
    return 0;
}

int ConnWithTime(platform::SocketHandle* socketOut, std::uint32_t timeoutMs, int attempts, const char* host,
                 std::uint16_t port, const NnFlag* stop, const NnFlag* abandon) {
    if (!socketOut || !host || !*host || !stop) return -1;
    // The host is resolved once, before any attempt, so a failed lookup ends the call without
    // connecting.
    auto address = platform::ResolveIpv4(host);
    if (!address) return -1;
    platform::Socket socket;
    for (int attempt = 0; attempt < attempts; ++attempt) {
        if (platform::StopRaised(stop) || platform::StopRaised(abandon)) return -1;
        socket.reset(platform::CreateTcpSocket());
        if (!socket.valid() || !platform::SetSendTimeout(socket.get(), timeoutMs) ||
            !platform::SetRecvTimeout(socket.get(), timeoutMs) || !platform::SetNonBlocking(socket.get(), true))
            return -1;
        // The connect's own result is ignored; the connection is judged only by WaitConnected,
        // which bounds it by timeoutMs and watches the stop flag.
        platform::Connect(socket.get(), *address, port);
        if (platform::WaitConnected(socket.get(), timeoutMs, stop) == platform::ConnectWait::Connected) break;
        socket.reset();
        NnDebugLog("\xB3\xAC\xCA\xB1\xA3\xBA%d\xB4\xCE\n", attempt);  // "timed out: attempt %d"
        // With attempts = 3, the failures of attempts 0 and 1 are logged, and the third failure
        // returns -1.
        if (attempt == attempts - 1) {
            NnDebugLog("\xB3\xAC\xCA\xB1\xCD\xCB\xB3\xF6!\n");  // "timed out, giving up!"
            return -1;
        }
    }
    // This line is also reached when attempts is 0 or less, in which case no socket was made. A
    // flag raised during the last wait still cancels the connection.
    if (!socket.valid() || platform::StopRaised(stop) || platform::StopRaised(abandon)) return -1;
    if (!platform::SetNonBlocking(socket.get(), false)) return -1;
    *socketOut = socket.release();
    return 0;
}

int HttpSendGet(platform::SocketHandle* socket, const char* host, const char* path, std::uint64_t rangeStart,
                std::uint64_t rangeLength) {
    // With rangeLength 0 the text stays empty, so the %s slot adds no header. A start of 100 and a
    // length of 50 ask for "bytes=100-149", because the end is inclusive.
    char range[128] = "";
    if (rangeLength != 0)
        std::snprintf(range, sizeof range, "Range: bytes=%llu-%llu\r\n", static_cast<unsigned long long>(rangeStart),
                      static_cast<unsigned long long>(rangeStart + rangeLength - 1));
    // The engines store bodies exactly as they arrive, so only an unencoded body is acceptable.
    static const char kRequest[] =
        "GET %s HTTP/1.1\r\nAccept: image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, application/xaml+xml, "
        "application/vnd.ms-xpsdocument, application/x-ms-xbap, application/x-ms-application, "
        "application/x-silverlight, application/x-shockwave-flash, application/msword, application/vnd.ms-excel, "
        "application/vnd.ms-powerpoint, */*\r\nAccept-Language: zh-cn\r\nAccept-Encoding: identity\r\n%sUser-Agent: "
        "Mozilla/4.0 (compatible; MSIE 7.0; Windows NT 5.1; Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1; SV1) ; "
        ".NET CLR 2.0.50727; .NET CLR 3.0.04506.30; .NET CLR 3.0.04506.648; .NET CLR 1.1.4322; ZORO)\r\nHost: "
        "%s\r\nConnection: Keep-Alive\r\n\r\n";
    char request[10240];
    int n = std::snprintf(request, sizeof request, kRequest, path, range, host);
    // A request longer than the buffer is cut by snprintf, and only the bytes actually written are
    // sent. A failed send is not reported.
    if (n > 0) platform::SendAll(*socket, request, std::min<std::size_t>(n, sizeof request - 1));
    return 0;
}

int HttpStatusCode(const char* reply, int length) {
    if (length < 12) return 0;
    // In "HTTP/1.1 200 OK" the code sits at bytes 9 to 11.
    char code[4] = {reply[9], reply[10], reply[11], '\0'};
    return LeadingNumber(code);
}

bool HttpHeaderValue(const char* reply, int length, const char* name, char* value, int capacity) {
    // Only the header block counts: a body may hold any text.
    int headerEnd = MemFindOffset(reply, "\r\n\r\n", length);
    // The limit keeps the CR LF of the last header line inside the search but leaves out the blank
    // line and the body. When there is no blank line, the whole reply is searched.
    const int limit = headerEnd >= 0 ? headerEnd + 2 : length;
    const std::size_t nameLength = std::strlen(name);
    // The search starts at the first CR LF, so the status line can never match a name.
    int lineEnd = MemFindOffset(reply, "\r\n", limit);  // past the status line
    while (lineEnd >= 0) {
        const int from = lineEnd + 2;
        const int size = MemFindOffset(reply + from, "\r\n", limit - from);
        if (size < 0) return false;
        const char* line = reply + from;
        lineEnd = from + size;
        // The name must be followed directly by ':', so "Content-Length :" does not match
        // "Content-Length".
        bool named = static_cast<std::size_t>(size) > nameLength && line[nameLength] == ':' &&
                     SameLetters(line, name, nameLength);
        if (!named) continue;
        const char* first = line + nameLength + 1;
        const char* last = line + size;
        while (first < last && (*first == ' ' || *first == '\t')) ++first;
        while (last > first && (last[-1] == ' ' || last[-1] == '\t')) --last;
        if (last - first >= capacity) return false;
        std::memcpy(value, first, last - first);
        value[last - first] = '\0';
        return true;
    }
    return false;
}

bool ParseHttpNumber(const char* text, std::uint64_t* value) {
    // The largest accepted value is 10^18 - 1, far below 2^64, so the loop needs no overflow
    // check. "007" parses as 7, while "+7" and "7 " fail, and on failure *value may hold a partial
    // number.
    if (!*text || std::strlen(text) > 18) return false;  // 18 digits cannot overflow 64 bits
    *value = 0;
    for (; *text; ++text) {
        if (*text < '0' || *text > '9') return false;
        *value = *value * 10 + static_cast<std::uint64_t>(*text - '0');
    }
    return true;
}

ReplyLimits ReplyLimitsFrom(std::uint32_t silenceMs) {
    // Otherwise the deadline is fixed now. For example, a silence of 5000 ms allows 5000 ms plus
    // replyAllowanceMs for the whole reply.
    if (silenceMs == platform::INFINITE) return {silenceMs, platform::kNoDeadline};
    return {silenceMs, platform::GetTickCount64() + silenceMs + NnTuning().replyAllowanceMs};
}

int WaitForReplyBytes(platform::SocketHandle socket, const ReplyLimits& limits, const NnFlag* stop,
                      const NnFlag* abandon) {
    // Each wait lasts the shorter of the silence limit and the time left before the deadline. Once
    // the deadline has passed, 0 comes back without waiting.
    const std::uint32_t left = std::min(limits.silenceMs, platform::MillisecondsUntil(limits.deadline));
    if (left == 0) return 0;
    return platform::WaitUnlessStopped(left, stop, [&](std::uint32_t ms) {
        return platform::StopRaised(abandon) ? -1 : platform::WaitReadable(socket, ms);
    });
}

int HttpRecvHeader(platform::SocketHandle socket, char* buffer, int capacity, std::uint32_t timeoutMs,
                   const NnFlag* stop, const NnFlag* abandon, int* received) {
    *received = 0;
    // The deadline is set once, for the whole block: pieces that keep coming do not move it.
    const ReplyLimits limits = ReplyLimitsFrom(timeoutMs);
    while (*received < capacity) {
        if (WaitForReplyBytes(socket, limits, stop, abandon) != 1) return -1;
        const int n = platform::Recv(socket, buffer + *received, capacity - *received);
        // A result of 0 means the peer closed before the block ended.
        if (n <= 0) return -1;
        // The blank line may straddle two pieces: look again from a little before the new bytes.
        const int from = std::max(0, *received - 3);
        *received += n;
        // Stepping back three bytes catches a blank line split across pieces. If "\r\n\r" ends the
        // old bytes and "\n" starts the new ones, the search starts at the old CR.
        const int end = MemFindOffset(buffer + from, "\r\n\r\n", *received - from);
        if (end >= 0) return from + end;
    }
    // Filling capacity without a blank line also gives -1.
    return -1;
}

std::int64_t HttpGetContentLength(const char* url, const NnFlag* stop) {
    if (!url) return -1;
    char current[kUrlBufferSize];
    if (std::strlen(url) >= sizeof current) {
        NnDebugLog("SplitUrl error\n");
        return -1;
    }
    std::strcpy(current, url);
    // At most five requests are made. A 301 swaps in its Location. A failed read, a reply without
    // "HTTP/", any other status, or a 2xx without a usable length repeats the same URL. A bad URL
    // or a failed connect ends the call at once.
    for (int tries = 0; tries < 5; ++tries) {
        char host[kUrlBufferSize], path[kUrlBufferSize];
        int port = 0;
        if (SplitUrl(current, host, &port, path) == -1) {
            NnDebugLog("SplitUrl error\n");
            return -1;
        }
        platform::SocketHandle s = platform::INVALID_SOCKET;
        if (ConnWithTime(&s, NnTuning().probeTimeoutMs, 3, host, static_cast<std::uint16_t>(port), stop) != 0) {
            NnDebugLog("Http ConnWithTime error\n");
            return -1;
        }
        // Only the header block is read and the socket is closed, so the body is never consumed.
        HttpSendGet(&s, host, path, 0, 0);
        char reply[8192];
        int n = 0;
        const bool whole = HttpRecvHeader(s, reply, sizeof reply, NnTuning().probeTimeoutMs, stop, nullptr, &n) >= 0;
        platform::CloseSocket(s);
        if (!whole) {
            NnDebugLog("recv error\n");
        } else if (MemFindOffset(reply, "HTTP/", n) < 0) {
            NnDebugLog("no http 1\n");
        } else {
            int status = HttpStatusCode(reply, n);
            if (status == 301) {
                NnDebugLog("Jmp\n");
                char location[kUrlBufferSize];
                // Location is limited to kUrlBufferSize bytes, which is also the size of current.
                if (!HttpHeaderValue(reply, n, "Location", location, sizeof location))
                    NnDebugLog("no http 2\n");
                else
                    std::strcpy(current, location);
            } else if (status >= 200 && status <= 299) {
                char text[64];
                std::uint64_t length = 0;
                if (!HttpHeaderValue(reply, n, "Content-Length", text, sizeof text) || !ParseHttpNumber(text, &length))
                    NnDebugLog("no http 4\n");
                else
                    return static_cast<std::int64_t>(length);
            }
        }
    }
    NnDebugLog("no http 6\n");
    return -1;
}

int RecvN(platform::SocketHandle socket, char* buffer, int count, int /*flags*/, std::uint32_t timeoutMs,
          const NnFlag* stop, const NnFlag* abandon, NnChunkCallback callback, void* context) {
    if (!buffer || !stop || platform::StopRaised(stop)) return 0;
    // Non-blocking while it runs: a receive that finds data waiting needs no readiness wait first,
    // which halves the system calls per chunk. The wait comes only when nothing is waiting.
    platform::SetNonBlocking(socket, true);
    // Each receive asks for at least 1 byte, even when the tuning holds 0.
    const int chunkLimit = static_cast<int>(std::max<std::uint32_t>(1, NnTuning().recvChunkBytes));
    int received = 0;
    while (received < count) {
        if (platform::StopRaised(abandon)) break;
        int want = std::min(chunkLimit, count - received);
        int chunk = platform::Recv(socket, buffer + received, want);
        // A negative result is taken to mean no data is waiting yet. Only then does the call wait
        // up to timeoutMs and try once more.
        if (chunk < 0) {
            if (platform::WaitReadable(socket, timeoutMs, stop) <= 0) break;
            chunk = platform::Recv(socket, buffer + received, want);
        }
        if (chunk <= 0) {
            NnDebugLog("Failed recv\n");
            break;
        }
        received += chunk;
        // The callback counts each chunk before the stop flag is checked, so progress also
        // includes the last chunk of a stopped read.
        if (callback) callback(chunk, context);
        if (platform::StopRaised(stop)) break;
    }
    // Every exit from the loop is a break, so blocking mode is always restored.
    platform::SetNonBlocking(socket, false);
    return received;
}

int HttpPostJson(platform::SocketHandle* socket, const char* host, const char* path, const char* body,
                 const char* headerLine) {
    static const char kHeader[] =
        "POST %s HTTP/1.1\r\n%sAccept: */*\r\nContent-Type: application/json;charset=utf-8\r\nHost: "
        "%s\r\nConnection: Keep-Alive\r\nContent-Length: %d\r\n\r\n\r\n";
    const std::size_t bodyLength = std::strlen(body);
    // The header is measured first so that header and body, plus the terminator, can be checked
    // against the 4,096-byte buffer before anything is written or sent.
    int headerLength = std::snprintf(nullptr, 0, kHeader, path, headerLine, host, static_cast<int>(bodyLength + 1));
    if (headerLength < 0 || static_cast<std::size_t>(headerLength) + bodyLength >= 4096) return -1;
    char request[4096] = {};
    std::snprintf(request, sizeof request, kHeader, path, headerLine, host, static_cast<int>(bodyLength + 1));
    std::memcpy(request + headerLength, body, bodyLength);
    platform::SendAll(*socket, request, headerLength + bodyLength);
    char reply[1024] = {};
    // One receive of up to 1,023 bytes is made and its content is dropped; the result is 1 either
    // way.
    platform::Recv(*socket, reply, sizeof reply - 1);
    return 1;
}
