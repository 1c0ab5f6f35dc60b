/*
 * Runs nginx as a foreground child with a generated configuration, keeping everything in its own
 * temporary state folder, and reads back its access log. The constructor gives StartListening a
 * callback that takes a port, writes nginx.conf naming it, and returns the command line; Config
 * builds that text from the options. AccessLog, RangesAsked and BodyRequests parse the "ranges"
 * log format declared in Config, so that format and those parsers must change together.
 */
#include "tests/support/Nginx.h"

#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>


namespace testsupport {

Nginx::Nginx(std::filesystem::path root, NginxOptions options)
    : root_(std::move(root)), options_(std::move(options)) {
    // The temp folders named in Config must exist before nginx starts.
    std::filesystem::create_directories(state_ / "temp");
    const auto argvFor = [this](int port) {
        // port_ is set before Config runs, because Config reads it for the listen line.
        port_ = port;  // the configuration names it
        WriteFile(state_ / "nginx.conf", Config());
        return std::vector<std::string>{"/usr/sbin/nginx", "-p", state_.str() + "/", "-c",
                                        (state_ / "nginx.conf").string(), "-e", (state_ / "error.log").string()};
    };
    if (!StartListening(argvFor, &process_, &port_))
        throw std::runtime_error("nginx did not start: " + ReadFile(state_ / "error.log"));
}

std::string Nginx::Config() const {
    const std::string dir = state_.str();
    // TLS is on only when both files are set; one alone still gives plain HTTP. url applies the
    // same test.
    bool tls = !options_.tlsCertificate.empty() && !options_.tlsKey.empty();
    std::ostringstream c;
    // With daemon off and master_process off, nginx stays a single foreground process, so the
    // child that was started is the server itself.
    c << "daemon off;\nmaster_process off;\nworker_processes 1;\n"
      << "pid " << dir << "/nginx.pid;\n"
      << "error_log " << dir << "/error.log warn;\n"
      << "events { worker_connections 256; }\n"
      << "http {\n"
      << "  default_type application/octet-stream;\n"
      << "  sendfile " << (options_.sendfile ? "on" : "off") << ";\n"
      << "  client_body_temp_path " << dir << "/temp/body;\n"
      << "  proxy_temp_path " << dir << "/temp/proxy;\n"
      << "  fastcgi_temp_path " << dir << "/temp/fastcgi;\n"
      << "  uwsgi_temp_path " << dir << "/temp/uwsgi;\n"
      << "  scgi_temp_path " << dir << "/temp/scgi;\n"
      << "  log_format ranges '$uri \"$http_range\" $status $body_bytes_sent';\n"
      << options_.http << "\n";
    // Without the access log, AccessLog and the methods built on it find no lines.
    if (options_.accessLog)
        c << "  access_log " << dir << "/access.log ranges;\n";
    else
        c << "  access_log off;\n";
    c << "  server {\n"
      << "    listen 127.0.0.1:" << port_ << (tls ? " ssl" : "") << ";\n"
      << "    server_name localhost;\n"
      << "    root " << root_.string() << ";\n";
    if (tls)
        c << "    ssl_certificate " << options_.tlsCertificate << ";\n"
          << "    ssl_certificate_key " << options_.tlsKey << ";\n";
    // The locations text goes inside the server block, after root and TLS.
    c << options_.locations << "\n  }\n}\n";
    return c.str();
}

std::string Nginx::url(const std::string& path) const {
    bool tls = !options_.tlsCertificate.empty() && !options_.tlsKey.empty();
    return std::string(tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_) + path;
}

std::vector<std::string> Nginx::AccessLog() const {
    std::vector<std::string> lines;
    std::ifstream in(state_ / "access.log");
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::vector<std::string> Nginx::RangesAsked(const std::string& uri) const {
    std::vector<std::string> ranges;
    for (const auto& line : AccessLog()) {
        auto open = line.find(" \"");
        // The text before the first space-quote must equal uri exactly. Example: /patch/a.zip
        // "bytes=0-99" 206 100 yields bytes=0-99, while a logged "-" (no Range header) yields "".
        if (open == std::string::npos || line.substr(0, open) != uri) continue;
        auto close = line.find('"', open + 2);
        std::string range = line.substr(open + 2, close - open - 2);
        ranges.push_back(range == "-" ? "" : range);
    }
    return ranges;
}

std::vector<std::string> Nginx::BodyRequests(const std::string& uri, std::size_t atLeast) const {
    std::vector<std::string> found;
    // The log is re-read up to 500 times, 10 ms apart, so about 5 seconds at most. Whatever was
    // found is returned, even when there are fewer than atLeast.
    for (int i = 0; i < 500; ++i) {
        found.clear();
        for (const auto& line : AccessLog()) {
            std::istringstream fields(line);
            std::string path, range, status, bytes;
            // The fields are split on whitespace, so range keeps its quotes, and entries read like
            // "bytes=0-" 206.
            fields >> path >> range >> status >> bytes;
            // A body of "0" bytes is skipped; size probes send none.
            if ((uri == kAnyUri || path == uri) && bytes != "0") found.push_back(range + " " + status);
        }
        if (found.size() >= atLeast) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return found;
}

}  // namespace testsupport
