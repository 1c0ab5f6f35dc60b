// Stand-in for the login library VEDizoZadadIRO: each export sends its request block to the login
// server named in the block and returns the server's answer. See README.md.
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "login/LoginSdk.h"

namespace {

// Bounds each single wait for readiness, not a whole call: a server that sends a byte at least
// every 5 seconds is never cut off.
constexpr int kTimeoutMs = 5000;
// Returned only when the request or result pointer is null, so that a caller can tell it apart
// from kLoginSdkConnectError.
constexpr int kRefused = 1;

// One TCP connection to the address and port named in the request; fd_ stays -1 when no address
// could be reached, and the destructor closes it otherwise.
class Connection {
public:
    explicit Connection(const LoginSdkRequest& request) {
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* found = nullptr;
        std::string port = std::to_string(request.port);
        if (::getaddrinfo(ReadSdkText(request.serverAddress).c_str(), port.c_str(), &hints, &found) != 0) return;
        // Tries each resolved address in turn and stops at the first that connects, since Connect
        // leaves fd_ non-negative only on success.
        for (addrinfo* a = found; a != nullptr && fd_ < 0; a = a->ai_next) Connect(*a);
        ::freeaddrinfo(found);
    }
    ~Connection() {
        if (fd_ >= 0) ::close(fd_);
    }
    bool Open() const { return fd_ >= 0; }

    // Loops over partial sends, waiting up to kTimeoutMs before each one; a timeout or a failed
    // send ends it with false.
    bool Send(const void* data, size_t size) {
        auto* p = static_cast<const char*>(data);
        while (size > 0) {
            if (!Wait(POLLOUT)) return false;
            ssize_t n = ::send(fd_, p, size, MSG_NOSIGNAL);
            if (n <= 0) return false;
            p += n;
            size -= size_t(n);
        }
        return true;
    }
    // Fills the whole buffer or fails; recv returning 0 (the server closed early) counts as
    // failure.
    bool Receive(void* data, size_t size) {
        auto* p = static_cast<char*>(data);
        while (size > 0) {
            if (!Wait(POLLIN)) return false;
            ssize_t n = ::recv(fd_, p, size, 0);
            if (n <= 0) return false;
            p += n;
            size -= size_t(n);
        }
        return true;
    }

private:
    void Connect(const addrinfo& a) {
        // Non-blocking, so that the connect below can be bounded by Wait instead of the system's
        // own timeout.
        int fd = ::socket(a.ai_family, a.ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a.ai_protocol);
        if (fd < 0) return;
        // Set before connecting because Wait polls fd_.
        fd_ = fd;
        int rc = ::connect(fd, a.ai_addr, a.ai_addrlen);
        int error = 0;
        socklen_t length = sizeof error;
        // A non-blocking connect usually reports EINPROGRESS; once the socket is writable,
        // SO_ERROR says whether it actually connected.
        if ((rc == 0 || (errno == EINPROGRESS && Wait(POLLOUT))) &&
            ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0)
            return;
        ::close(fd);
        fd_ = -1;
    }
    bool Wait(short events) {
        pollfd pfd{fd_, events, 0};
        int rc;
        do rc = ::poll(&pfd, 1, kTimeoutMs);
        while (rc < 0 && errno == EINTR);
        // A timeout, POLLERR or POLLNVAL fails; a hang-up alone passes, and the following recv
        // then returns 0.
        return rc > 0 && !(pfd.revents & (POLLERR | POLLNVAL));
    }
    int fd_ = -1;
};

// Sends the call letter, then the raw request block; reads a 4-byte little-endian code, then the
// raw result block.
int Call(char call, LoginSdkRequest* request, LoginSdkResult* result) {
    if (request == nullptr || result == nullptr) return kRefused;
    Connection server(*request);
    if (!server.Open() || !server.Send(&call, 1) || !server.Send(request, sizeof *request))
        return kLoginSdkConnectError;
    unsigned char head[4];
    LoginSdkResult answer{};
    if (!server.Receive(head, sizeof head) || !server.Receive(&answer, sizeof answer)) return kLoginSdkConnectError;
    // The caller's result changes only once the whole answer has arrived.
    std::memcpy(result, &answer, sizeof answer);
    // Texts end inside their fields, whatever the server sent.
    result->token[sizeof result->token - 1] = '\0';
    result->message[sizeof result->message - 1] = '\0';
    // Example: head bytes 2, 0, 0, 0 give code 2.
    return int(uint32_t(head[0]) | uint32_t(head[1]) << 8 | uint32_t(head[2]) << 16 | uint32_t(head[3]) << 24);
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int OfficialLoginType(LoginSdkRequest* request,
                                                                        LoginSdkResult* result) {
    return Call('O', request, result);
}

extern "C" __attribute__((visibility("default"))) int ThirdLoginType(LoginSdkRequest* request,
                                                                     LoginSdkResult* result) {
    return Call('T', request, result);
}
