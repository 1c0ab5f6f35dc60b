#pragma once

namespace testsupport {

// A TCP port on 127.0.0.1 that nothing listens on right now (the kernel's choice).
int FreePort();

// A port on 127.0.0.1 held for a server that starts later (after the lay-out that names it): bound
// with SO_REUSEADDR and never listening, so a server that sets SO_REUSEADDR binds beside it, while
// neither another FreePort nor an outgoing connection's source port can take it meanwhile.
class ReservedPort {
public:
    ReservedPort();
    ~ReservedPort();
    ReservedPort(const ReservedPort&) = delete;
    ReservedPort& operator=(const ReservedPort&) = delete;
    int port() const { return port_; }

private:
    int fd_ = -1;
    int port_ = 0;
};

}  // namespace testsupport
