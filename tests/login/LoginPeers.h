#pragma once
// The login side's test setting: a game folder holding the login library stand-ins, a running
// login server stand-in with its accounts, and a game record that points at both.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "common/GameLoadInfo.h"
#include "tests/support/FreePort.h"
#include "tests/support/ServerProcess.h"
#include "tests/support/TempDir.h"

namespace logintest {

namespace fs = std::filesystem;

// Accounts of the login server stand-in: name, password, token (carol's logins succeed without one).
inline constexpr const char* kAccounts =
    "alice secret-a TOKEN-ALICE-0123456789\n"
    "bob secret-b TOKEN-BOB-9876543210\n"
    "carol secret-c\n";

class LoginPeers {
public:
    LoginPeers() {
        fs::create_directories(game);
        fs::copy_file(LOGIN_SDK_SO, game / "VEDizoZadadIRO.so");
        fs::copy_file(LOGIN_SCANNER_SO, game / "VuZuvudo.so");
        testsupport::WriteFile(accounts, kAccounts);
        record.GamePath = game.string();
        record.GameProcess = "Vantaris.exe";
        record.RememberAccountLoc = "rememberaccount.dat";
        record.ServerIp = "127.0.0.1";
        record.SrvName = "Vantaris-1";
        record.SiteFlag = "7";
        record.Uid = "";
        record.RegisterUrl = "http://127.0.0.1:1/register";
        record.ForGetPasswordUrl = "http://127.0.0.1:1/forgot";
        record.ServerPort = std::to_string(port);
    }

    // Starts the login server on the record's port, with further options of it; false when it does not
    // come up.
    bool StartServer(const std::vector<std::string>& options = {}) {
        std::vector<std::string> argv{LOGIN_SERVER_EXE, "--port", std::to_string(port), "--accounts",
                                      accounts.string(), "--log", log.string()};
        argv.insert(argv.end(), options.begin(), options.end());
        server = std::make_unique<testsupport::ServerProcess>(argv);
        return testsupport::WaitForPort(port, *server, std::chrono::seconds(10));
    }
    void StopServer() { server.reset(); }

    // The server's record, one line per request.
    std::vector<std::string> Requests() const {
        std::vector<std::string> lines;
        if (!fs::exists(log)) return lines;
        std::istringstream in(testsupport::ReadFile(log));
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }

    testsupport::TempDir tmp;
    fs::path game = tmp / "game";
    fs::path accounts = tmp / "accounts.txt";
    fs::path log = tmp / "requests.log";
    // Held for the peers' life: the server, started and stopped by the tests, always gets it back, and
    // no other test's server answers on it meanwhile.
    testsupport::ReservedPort reservedPort;
    int port = reservedPort.port();
    GameRecord record;
    std::unique_ptr<testsupport::ServerProcess> server;
};

}  // namespace logintest
