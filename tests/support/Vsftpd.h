#pragma once
#include <filesystem>
#include <string>

#include "tests/support/ServerProcess.h"
#include "tests/support/TempDir.h"

namespace testsupport {

// vsftpd on 127.0.0.1 and a free port, serving `root` read-only both to anonymous users and
// to a local user (kUser / kPassword, created on first use), run as a child process.
// The root and its files are made world-readable, because vsftpd drops to unprivileged users.
// Note: vsftpd answers ABOR only after the data connection has closed.
class Vsftpd {
public:
    static constexpr const char* kUser = "vornftp";
    static constexpr const char* kPassword = "vorn-ftp-pw";

    // maxRate: bytes per second per transfer (0: unlimited).
    explicit Vsftpd(std::filesystem::path root, int maxRate = 0);
    Vsftpd(const Vsftpd&) = delete;
    Vsftpd& operator=(const Vsftpd&) = delete;

    int port() const { return port_; }
    // "ftp://127.0.0.1:<port>" + path, anonymous.
    std::string url(const std::string& path) const;
    // "ftp://kUser:kPassword@127.0.0.1:<port>" + path.
    std::string userUrl(const std::string& path) const;
    // The transfer log of the server (one line per completed or aborted transfer).
    std::string Log() const;

private:
    std::string Config() const;

    std::filesystem::path root_;
    int maxRate_ = 0;
    TempDir state_;
    int port_ = 0;
    ServerProcess process_;
};

}  // namespace testsupport
