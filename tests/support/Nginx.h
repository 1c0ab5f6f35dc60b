#pragma once
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/ServerProcess.h"
#include "tests/support/TempDir.h"

namespace testsupport {

struct NginxOptions {
    // Raw configuration text placed inside the server block, e.g.
    // "location /slow/ { limit_rate 64k; }" or "location = /a { return 301 /b; }".
    std::string locations;
    // Raw configuration text placed in the http block, outside the server (e.g. a map).
    std::string http;
    // Each request is logged as: <uri> "<Range header>" <status> <body bytes sent>.
    bool accessLog = true;
    bool sendfile = true;
    // HTTPS: when both are set the server listens with TLS using these files.
    std::string tlsCertificate;
    std::string tlsKey;
};

// nginx on 127.0.0.1 and a free port, serving `root`, run as a child process of the test.
// Its configuration, pid, logs and temporary folders live in a folder of its own.
class Nginx {
public:
    explicit Nginx(std::filesystem::path root, NginxOptions options = {});
    Nginx(const Nginx&) = delete;
    Nginx& operator=(const Nginx&) = delete;

    int port() const { return port_; }
    std::string host() const { return "127.0.0.1"; }
    // "http://127.0.0.1:<port>" + path (path begins with '/').
    std::string url(const std::string& path) const;
    // One entry per logged request, in order.
    std::vector<std::string> AccessLog() const;
    // The Range header of every logged request for `uri` ("" when the request had none).
    std::vector<std::string> RangesAsked(const std::string& uri) const;
    // Matches every uri in BodyRequests.
    static constexpr const char* kAnyUri = "*";
    // The logged requests for `uri` that sent a body (size probes send none), as "<Range header> <status>".
    // nginx logs a request once its reply is sent, which can be after the client has read the reply:
    // waits, bounded, until at least `atLeast` are logged.
    std::vector<std::string> BodyRequests(const std::string& uri, std::size_t atLeast = 0) const;
    const std::filesystem::path& root() const { return root_; }

private:
    std::string Config() const;

    std::filesystem::path root_;
    NginxOptions options_;
    TempDir state_;
    int port_ = 0;
    ServerProcess process_;
};

}  // namespace testsupport
