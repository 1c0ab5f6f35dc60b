#pragma once
// Runs the version-server stand-in of peers/versionserver on 127.0.0.1 for one test.
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/Socket.h"
#include "tests/support/FreePort.h"
#include "tests/support/ServerProcess.h"
#include "tests/support/TempDir.h"

namespace updatetest {

struct VersionServerOptions {
    std::vector<std::string> table;  // "<version> <reply>" lines
    std::string mode = "answer";     // answer | silent | close | noaccept
    int delayMs = 0;
    std::string trailer;             // sent trailerDelayMs after each reply
    int trailerDelayMs = 0;
    std::string lineEnd = "none";    // crlf | lf | nul | none, after each reply
    int pieceBytes = 0;              // above 0: each reply in pieces of this size, pieceDelayMs apart
    int pieceDelayMs = 0;
};

class VersionServerPeer {
public:
    explicit VersionServerPeer(const VersionServerOptions& options) : port_(testsupport::FreePort()) {
        std::string tableText;
        for (const std::string& line : options.table) tableText += line + "\n";
        testsupport::WriteFile(dir_ / "table", tableText);
        std::vector<std::string> argv = {VERSIONSERVER_BIN, "--port", std::to_string(port_), "--table",
                                         (dir_ / "table").string(), "--mode", options.mode, "--delay-ms",
                                         std::to_string(options.delayMs), "--log", (dir_ / "log").string(),
                                         "--ready", (dir_ / "ready").string(), "--line-end", options.lineEnd,
                                         "--piece-bytes", std::to_string(options.pieceBytes), "--piece-delay-ms",
                                         std::to_string(options.pieceDelayMs)};
        if (!options.trailer.empty()) {
            argv.insert(argv.end(), {"--trailer", options.trailer, "--trailer-delay-ms",
                                     std::to_string(options.trailerDelayMs)});
        }
        process_ = testsupport::ServerProcess(argv);
        for (int i = 0; i < 500 && !std::filesystem::exists(dir_ / "ready"); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    int port() const { return port_; }
    // The requests received, one per line.
    std::string Log() const {
        return std::filesystem::exists(dir_ / "log") ? testsupport::ReadFile(dir_ / "log") : std::string();
    }
    void Stop() { process_.Stop(); }

private:
    testsupport::TempDir dir_;
    int port_;
    testsupport::ServerProcess process_;
};

// Connections that fill the backlog of a server that never accepts, so that a further connect to it
// stays pending.
inline std::vector<platform::Socket> FillBacklog(int port) {
    std::vector<platform::Socket> fillers;
    for (int i = 0; i < 2; ++i) {
        fillers.emplace_back(platform::CreateTcpSocket());
        platform::SetNonBlocking(fillers.back().get(), true);
        platform::Connect(fillers.back().get(), platform::InetAddr("127.0.0.1"), static_cast<std::uint16_t>(port));
    }
    return fillers;
}

// AutoPatch/SocketConfig.ini in folder listing "name host port x 0" per entry.
inline void WriteSocketConfig(const std::filesystem::path& folder,
                              const std::vector<std::pair<std::string, int>>& servers) {
    std::filesystem::create_directories(folder / "AutoPatch");
    std::string text = "[Server]\ncount=" + std::to_string(servers.size()) + "\n";
    for (size_t i = 0; i < servers.size(); ++i)
        text += "Server" + std::to_string(i + 1) + "=srv" + std::to_string(i + 1) + " " + servers[i].first + " " +
                std::to_string(servers[i].second) + " x 0\n";
    testsupport::WriteFile(folder / "AutoPatch" / "SocketConfig.ini", text);
}

}  // namespace updatetest
