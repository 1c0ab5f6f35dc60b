#pragma once
// TCP sockets behind WinSock-like helpers (IPv4, as WinSock 1.1 offered).
//
// A SocketHandle is a descriptor number; INVALID_SOCKET (-1) is none. A socket is never 0, 1 or 2, so
// records that use 0 for "no socket" stay right even when standard input is closed. Sockets are closed
// on exec of a child program. Sends never raise SIGPIPE. Every wait here times out on the layer's clock.
//
// A non-blocking connect counts as made only when the socket is writable AND its SO_ERROR is 0: Linux
// reports a refused connect as writable too.
#include <cstdint>
#include <optional>
#include <string>

#include "platform/Clock.h"

namespace platform {

using SocketHandle = int;
inline constexpr SocketHandle INVALID_SOCKET = -1;
inline constexpr std::uint32_t INADDR_NONE_VALUE = 0xFFFFFFFFu;

// WinSock's start-up: nothing to start here, kept so callers read as they do on Windows. Always true.
bool StartSockets();

// A new IPv4 TCP stream socket (blocking), or INVALID_SOCKET.
SocketHandle CreateTcpSocket();
// Closes s (no-op for INVALID_SOCKET).
void CloseSocket(SocketHandle s);
// Ends both directions of s without closing it: wakes every thread that waits on it (a pending connect
// included), so the owner can then join those threads and close s.
void ShutdownSocket(SocketHandle s);

// ioctlsocket(FIONBIO): true on success.
bool SetNonBlocking(SocketHandle s, bool nonBlocking);
// SO_SNDTIMEO / SO_RCVTIMEO in milliseconds (0: none); true on success.
bool SetSendTimeout(SocketHandle s, std::uint32_t ms);
bool SetRecvTimeout(SocketHandle s, std::uint32_t ms);

// inet_addr: the dotted IPv4 address in network byte order, or INADDR_NONE_VALUE.
std::uint32_t InetAddr(const std::string& dotted);
// The IPv4 address of host in network byte order: a dotted address as it is, else the first IPv4
// address the resolver gives (gethostbyname). Empty when it cannot be resolved.
std::optional<std::uint32_t> ResolveIpv4(const std::string& host);
// The dotted text of an address in network byte order.
std::string Ipv4Text(std::uint32_t addressNetOrder);

// connect() to address:port (address in network byte order). On a non-blocking socket a started connect
// counts as success; the result is then known through WaitConnected. 0 on success, -1 on failure.
int Connect(SocketHandle s, std::uint32_t addressNetOrder, std::uint16_t port);

enum class ConnectWait { Connected, Failed, TimedOut };
// After a non-blocking Connect: waits until the socket is writable (select on the write set), then
// Connected only when SO_ERROR is 0; Failed for a refused or failed connect (or a shut-down socket).
ConnectWait WaitConnected(SocketHandle s, std::uint32_t timeoutMs, const StopFlag* stop = nullptr);
// Convenience: a blocking socket connected to host:port within timeoutMs, or INVALID_SOCKET.
SocketHandle ConnectTcp(const std::string& host, std::uint16_t port, std::uint32_t timeoutMs);

// select()-style waits for one socket: 1 ready, 0 time-out, -1 error. The waits that take a stop flag
// end once it is raised (platform/Clock.h).
int WaitReadable(SocketHandle s, std::uint32_t timeoutMs, const StopFlag* stop = nullptr);
int WaitWritable(SocketHandle s, std::uint32_t timeoutMs);

// send with MSG_NOSIGNAL: the bytes sent or -1. SendAll: true when every byte went out.
int Send(SocketHandle s, const void* data, std::size_t size);
bool SendAll(SocketHandle s, const void* data, std::size_t size);
// recv: the bytes received, 0 when the peer closed, -1 on error or an SO_RCVTIMEO time-out.
int Recv(SocketHandle s, void* buffer, std::size_t size, bool peek = false);

// The peer's and the own IPv4 address and port of a connected socket.
bool GetPeerAddress(SocketHandle s, std::string* ip, std::uint16_t* port);
bool GetLocalAddress(SocketHandle s, std::string* ip, std::uint16_t* port);

// For servers (the stand-ins in peers/, tests): a socket listening on ip:port (port 0: a free port
// chosen by the kernel, see GetLocalAddress) with the given backlog, or INVALID_SOCKET.
SocketHandle ListenTcp(const std::string& ip, std::uint16_t port, int backlog);
// Accepts one connection within timeoutMs, or INVALID_SOCKET.
SocketHandle Accept(SocketHandle listener, std::uint32_t timeoutMs);

// Owns one socket and closes it.
class Socket {
public:
    Socket() = default;
    explicit Socket(SocketHandle s) : s_(s) {}
    ~Socket() { CloseSocket(s_); }
    Socket(Socket&& other) noexcept : s_(other.release()) {}
    Socket& operator=(Socket&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;

    SocketHandle get() const { return s_; }
    bool valid() const { return s_ != INVALID_SOCKET; }
    SocketHandle release() {
        SocketHandle s = s_;
        s_ = INVALID_SOCKET;
        return s;
    }
    void reset(SocketHandle s = INVALID_SOCKET) {
        CloseSocket(s_);
        s_ = s;
    }

private:
    SocketHandle s_ = INVALID_SOCKET;
};

}  // namespace platform
