#pragma once
// A scripted TCP peer on 127.0.0.1 for misbehaviour that nginx and vsftpd cannot show. Each
// accepted connection is handed to the script on the peer's own thread; the peer stops (and
// joins) in its destructor. Every accept and script is bounded in time.
#include <algorithm>
#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/Clock.h"
#include "platform/Socket.h"

namespace testpeer {

class ScriptedPeer {
public:
    using Script = std::function<void(platform::SocketHandle connection, int index)>;

    explicit ScriptedPeer(Script script) : script_(std::move(script)) {
        listener_.reset(platform::ListenTcp("127.0.0.1", 0, 16));
        std::string ip;
        platform::GetLocalAddress(listener_.get(), &ip, &port_);
        thread_ = std::thread([this] { Serve(); });
    }
    ~ScriptedPeer() {
        stop_ = true;
        thread_.join();
    }

    int port() const { return port_; }
    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
    int connections() const { return connections_; }

    // Reads from a connection until "\r\n\r\n" (or 2 s / close); returns what was read.
    static std::string ReadRequest(platform::SocketHandle s) {
        std::string request;
        char buffer[4096];
        while (request.find("\r\n\r\n") == std::string::npos && platform::WaitReadable(s, 2000) > 0) {
            int n = platform::Recv(s, buffer, sizeof buffer);
            if (n <= 0) break;
            request.append(buffer, n);
        }
        return request;
    }
    static void Send(platform::SocketHandle s, const std::string& bytes) { platform::SendAll(s, bytes.data(), bytes.size()); }
    // Sends bytes in pieces of pieceBytes with a pause (on the layer's clock) before each further piece,
    // as a network may deliver them; stops once the other side has closed the connection. Returns the
    // bytes sent.
    static std::size_t SendInPieces(platform::SocketHandle s, const std::string& bytes, std::size_t pieceBytes,
                                    int pauseMs) {
        std::size_t at = 0;
        for (; at < bytes.size(); at += pieceBytes) {
            if (at > 0) platform::Sleep(pauseMs);
            if (!platform::SendAll(s, bytes.data() + at, std::min(pieceBytes, bytes.size() - at))) break;
        }
        return std::min(at, bytes.size());
    }
    // The start of a reply whose header block never ends: no blank line in the 300 bytes after the
    // status line (sent a byte at a time, a slow server's drip).
    static std::string EndlessHeader() { return "HTTP/1.1 206 Partial Content\r\nX-Pad: " + std::string(300, 'a'); }
    // The start of an FTP reply of many lines that never ends (no line "220 " closes it): 60 empty
    // lines "220-", each shorter than a limit of a few pauses, so that no wait restarted per line ends.
    static std::string EndlessFtpReply() {
        std::string reply;
        for (int i = 0; i < 60; ++i) reply += "220-\r\n";
        return reply;
    }
    // Reads one CR LF terminated line (an FTP command).
    static std::string ReadLine(platform::SocketHandle s) {
        std::string line;
        char c;
        while (platform::WaitReadable(s, 2000) > 0 && platform::Recv(s, &c, 1) == 1) {
            line += c;
            if (line.size() >= 2 && line.compare(line.size() - 2, 2, "\r\n") == 0) break;
        }
        return line;
    }

private:
    void Serve() {
        while (!stop_) {
            platform::Socket connection(platform::Accept(listener_.get(), 50));
            if (!connection.valid()) continue;
            script_(connection.get(), connections_++);
        }
    }

    Script script_;
    platform::Socket listener_;
    std::uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> connections_{0};
    std::thread thread_;
};

}  // namespace testpeer
