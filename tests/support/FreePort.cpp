/*
 * Finds loopback TCP ports by binding to port 0 and reading back the kernel's choice with
 * getsockname. FreePort closes its socket at once, so the port is free only at that moment.
 * ReservedPort keeps its socket bound until it is destroyed.
 */
#include "tests/support/FreePort.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace testsupport {

namespace {

// A socket bound to a port of the kernel's choice on 127.0.0.1; its port in *port.
int BindAnyPort(bool reusable, int* port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error("socket failed");
    int one = 1;
    // SO_REUSEADDR is set only for a reserved port, so a server that also sets it can bind beside
    // the held socket.
    if (reusable) setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    socklen_t len = sizeof addr;
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        // The socket is closed before throwing, so a failed bind leaks no descriptor.
        close(fd);
        throw std::runtime_error("cannot find a free port");
    }
    *port = ntohs(addr.sin_port);
    return fd;
}

}  // namespace

int FreePort() {
    int port = 0;
    // The socket is closed right away; nothing holds the port after this returns.
    close(BindAnyPort(false, &port));
    return port;
}

ReservedPort::ReservedPort() { fd_ = BindAnyPort(true, &port_); }

ReservedPort::~ReservedPort() { close(fd_); }

}  // namespace testsupport
