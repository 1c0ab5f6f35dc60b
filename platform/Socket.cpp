/*
 * Implements the socket helpers on POSIX descriptors. Each socket made here, by CreateTcpSocket or
 * Accept, is close-on-exec and moved above the standard descriptors, and each wait polls against a
 * deadline on the layer's clock, so fake time drives the time-outs in tests. ConnectTcp shows the
 * order a connect needs: resolve, create, make non-blocking, Connect, WaitConnected, then make
 * blocking again. On each early return the owning Socket closes the descriptor; only release hands
 * it to the caller. ListenTcp and Accept work as a pair: a non-blocking listener is polled until a
 * connection can be taken or the deadline passes.
 */
#include "platform/Socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>

#include "platform/Clock.h"
#include "platform/Descriptor.h"

namespace platform {

namespace {

// The address is stored as given, already in network order; only the port is converted with htons.
sockaddr_in MakeAddress(std::uint32_t addressNetOrder, std::uint16_t port) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = addressNetOrder;
    sa.sin_port = htons(port);
    return sa;
}

// 1 ready (revents filled), 0 time-out, -1 error.
int PollOne(SocketHandle s, short events, std::uint32_t timeoutMs, short* revents) {
    // A negative handle fails at once, so INVALID_SOCKET never reaches poll.
    if (s < 0) return -1;
    pollfd p{s, events, 0};
    // PollUntil takes an absolute deadline, which DeadlineAfter derives from the relative
    // timeoutMs.
    int r = PollUntil(&p, 1, DeadlineAfter(timeoutMs));
    if (revents) *revents = p.revents;
    // poll reports a descriptor that is not open as POLLNVAL with a positive count; mapping that
    // to -1 keeps callers from treating a closed socket as ready.
    if (r > 0 && (p.revents & POLLNVAL)) return -1;
    return r > 0 ? 1 : r;
}

// PollOne until the time-out or a raised stop.
int PollOneUnlessStopped(SocketHandle s, short events, std::uint32_t timeoutMs, const StopFlag* stop,
                         short* revents) {
    return WaitUnlessStopped(timeoutMs, stop, [&](std::uint32_t ms) { return PollOne(s, events, ms, revents); });
}

bool SetTimeout(SocketHandle s, int option, std::uint32_t ms) {
    timeval tv{};
    tv.tv_sec = ms / 1000;
    // Worked example: 2500 ms gives tv_sec 2 and tv_usec 500000; 0 gives a zero timeval, which the
    // socket options read as no time-out.
    tv.tv_usec = static_cast<suseconds_t>(ms % 1000) * 1000;
    return ::setsockopt(s, SOL_SOCKET, option, &tv, sizeof tv) == 0;
}

bool AddressOf(SocketHandle s, bool peer, std::string* ip, std::uint16_t* port) {
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    int r = peer ? ::getpeername(s, reinterpret_cast<sockaddr*>(&sa), &len)
                 : ::getsockname(s, reinterpret_cast<sockaddr*>(&sa), &len);
    // A socket that is not connected fails getpeername; that and a non-IPv4 family both return
    // false and leave ip and port untouched.
    if (r != 0 || sa.sin_family != AF_INET) return false;
    if (ip) *ip = Ipv4Text(sa.sin_addr.s_addr);
    if (port) *port = ntohs(sa.sin_port);
    return true;
}

}  // namespace

bool StartSockets() { return true; }

SocketHandle CreateTcpSocket() {
    // SOCK_CLOEXEC sets close-on-exec as the socket is created, so a child started meanwhile on
    // another thread never inherits it.
    return descriptor::MoveAboveStdio(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
}

void CloseSocket(SocketHandle s) { descriptor::Close(s); }

void ShutdownSocket(SocketHandle s) {
    // Only the connection ends here; the descriptor stays open until CloseSocket, so its number
    // cannot be reused while other threads still wait on it.
    if (s >= 0) ::shutdown(s, SHUT_RDWR);
}

bool SetNonBlocking(SocketHandle s, bool nonBlocking) {
    // Read, modify, write: the socket's other status flags stay as they are and only O_NONBLOCK
    // changes.
    int flags = ::fcntl(s, F_GETFL);
    if (flags < 0) return false;
    flags = nonBlocking ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
    return ::fcntl(s, F_SETFL, flags) == 0;
}

bool SetSendTimeout(SocketHandle s, std::uint32_t ms) { return SetTimeout(s, SO_SNDTIMEO, ms); }
bool SetRecvTimeout(SocketHandle s, std::uint32_t ms) { return SetTimeout(s, SO_RCVTIMEO, ms); }

std::uint32_t InetAddr(const std::string& dotted) { return ::inet_addr(dotted.c_str()); }

std::optional<std::uint32_t> ResolveIpv4(const std::string& host) {
    if (host.empty()) return std::nullopt;
    in_addr parsed{};
    // Text that inet_aton parses never reaches the resolver, so a literal address needs no lookup.
    if (::inet_aton(host.c_str(), &parsed)) return parsed.s_addr;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    // A failed lookup and an empty list both give nullopt; with AF_INET in the hints the first
    // entry is a sockaddr_in, so the cast holds.
    if (::getaddrinfo(host.c_str(), nullptr, &hints, &list) != 0 || !list) return std::nullopt;
    std::uint32_t address = reinterpret_cast<sockaddr_in*>(list->ai_addr)->sin_addr.s_addr;
    ::freeaddrinfo(list);
    return address;
}

std::string Ipv4Text(std::uint32_t addressNetOrder) {
    // INET_ADDRSTRLEN fits the longest dotted form with its terminator; the zeroed buffer gives an
    // empty string if inet_ntop fails.
    char text[INET_ADDRSTRLEN] = {};
    in_addr a{};
    a.s_addr = addressNetOrder;
    ::inet_ntop(AF_INET, &a, text, sizeof text);
    return text;
}

int Connect(SocketHandle s, std::uint32_t addressNetOrder, std::uint16_t port) {
    sockaddr_in sa = MakeAddress(addressNetOrder, port);
    // A non-blocking socket usually fails here with EINPROGRESS; returning 0 for it leaves the
    // outcome to WaitConnected.
    if (::connect(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0) return 0;
    // EINTR: the connect goes on in the background, like EINPROGRESS.
    return (errno == EINPROGRESS || errno == EINTR) ? 0 : -1;
}

ConnectWait WaitConnected(SocketHandle s, std::uint32_t timeoutMs, const StopFlag* stop) {
    short revents = 0;
    int r = PollOneUnlessStopped(s, POLLOUT, timeoutMs, stop, &revents);
    if (r == 0) return ConnectWait::TimedOut;
    // POLLERR or POLLHUP, as after ShutdownSocket, counts as a failed connect without reading
    // SO_ERROR.
    if (r < 0 || (revents & (POLLERR | POLLHUP))) return ConnectWait::Failed;
    int error = 0;
    socklen_t len = sizeof error;
    if (::getsockopt(s, SOL_SOCKET, SO_ERROR, &error, &len) != 0 || error != 0) return ConnectWait::Failed;
    return ConnectWait::Connected;
}

SocketHandle ConnectTcp(const std::string& host, std::uint16_t port, std::uint32_t timeoutMs) {
    std::optional<std::uint32_t> address = ResolveIpv4(host);
    if (!address) return INVALID_SOCKET;
    Socket s(CreateTcpSocket());
    // Each early return destroys s, which closes the descriptor.
    if (!s.valid() || !SetNonBlocking(s.get(), true) || Connect(s.get(), *address, port) != 0) return INVALID_SOCKET;
    if (WaitConnected(s.get(), timeoutMs) != ConnectWait::Connected) return INVALID_SOCKET;
    // The socket goes back to blocking before it is handed out; if that fails, s closes it here.
    if (!SetNonBlocking(s.get(), false)) return INVALID_SOCKET;
    return s.release();
}

int WaitReadable(SocketHandle s, std::uint32_t timeoutMs, const StopFlag* stop) {
    return PollOneUnlessStopped(s, POLLIN, timeoutMs, stop, nullptr);
}
int WaitWritable(SocketHandle s, std::uint32_t timeoutMs) { return PollOne(s, POLLOUT, timeoutMs, nullptr); }

int Send(SocketHandle s, const void* data, std::size_t size) {
    for (;;) {
        ssize_t n = ::send(s, data, size, MSG_NOSIGNAL);
        // EINTR retries the call; any other result, bytes sent or -1 with errno set, is returned
        // as it is.
        if (n >= 0 || errno != EINTR) return static_cast<int>(n);
    }
}

bool SendAll(SocketHandle s, const void* data, std::size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        int n = Send(s, p, size);
        // A return of 0 or -1 ends the loop; a partial send advances p and sends the rest, e.g.
        // 1000 bytes sent as 600 and then 400.
        if (n <= 0) return false;
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

int Recv(SocketHandle s, void* buffer, std::size_t size, bool peek) {
    for (;;) {
        // MSG_PEEK leaves the bytes queued, so the next Recv reads them again.
        ssize_t n = ::recv(s, buffer, size, peek ? MSG_PEEK : 0);
        if (n >= 0 || errno != EINTR) return static_cast<int>(n);
    }
}

bool GetPeerAddress(SocketHandle s, std::string* ip, std::uint16_t* port) { return AddressOf(s, true, ip, port); }
bool GetLocalAddress(SocketHandle s, std::string* ip, std::uint16_t* port) { return AddressOf(s, false, ip, port); }

SocketHandle ListenTcp(const std::string& ip, std::uint16_t port, int backlog) {
    std::uint32_t address = InetAddr(ip);
    Socket s(CreateTcpSocket());
    // Bad dotted text is checked only after the socket exists; returning here still closes it
    // through s.
    if (!s.valid() || address == INADDR_NONE_VALUE) return INVALID_SOCKET;
    int one = 1;
    ::setsockopt(s.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in sa = MakeAddress(address, port);
    if (::bind(s.get(), reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) return INVALID_SOCKET;
    // Non-blocking, so that Accept never hangs on a connection that went away after the wait; accepted
    // sockets start blocking all the same (Linux does not pass the flag on).
    if (::listen(s.get(), backlog) != 0 || !SetNonBlocking(s.get(), true)) return INVALID_SOCKET;
    return s.release();
}

SocketHandle Accept(SocketHandle listener, std::uint32_t timeoutMs) {
    // One deadline covers the whole loop, so retrying after a lost connection does not extend the
    // wait.
    Tick64 deadline = DeadlineAfter(timeoutMs);
    for (;;) {
        pollfd p{listener, POLLIN, 0};
        if (PollUntil(&p, 1, deadline) <= 0 || (p.revents & POLLNVAL)) return INVALID_SOCKET;
        // accept4 sets close-on-exec on the new socket as it is created.
        int s = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (s >= 0) return descriptor::MoveAboveStdio(s);
        // EAGAIN means the connection was taken or reset after poll saw it; it, ECONNABORTED and
        // EINTR loop back to poll with the same deadline.
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != ECONNABORTED && errno != EINTR) return INVALID_SOCKET;
    }
}

}  // namespace platform
