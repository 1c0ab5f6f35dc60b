#pragma once
// Real peers for the resource task: nginx with TLS (a CA made at test time, its PEM the only trusted
// bundle) serving version.dat, the check list and packs with their real checksums (mirel.7z made by
// 7z), and the launch-event service stand-in.
#include <gtest/gtest.h>
#include <json/json.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "common/ScrambledFile.h"
#include "download/CurlTransfer.h"
#include "platform/CodePage.h"
#include "platform/Profile.h"
#include "report/LaunchEvent.h"
#include "tests/support/FreePort.h"
#include "tests/support/Nginx.h"
#include "tests/support/ServerProcess.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestCa.h"
#include "update/ResDownloadTask.h"

namespace resdowntest {

namespace fs = std::filesystem;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

inline std::string Pattern(std::size_t size, unsigned seed) {
    std::string bytes(size, '\0');
    unsigned x = seed * 2654435761u + 7;
    for (auto& b : bytes) {
        x = x * 1103515245u + 12345u;
        b = static_cast<char>(x >> 16);
    }
    return bytes;
}

inline std::string Hex(std::uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "%08X", value);
    return text;
}

// The files that mirel.7z carries, by path inside the game folder.
inline std::map<std::string, std::string> MirelTree() {
    return {{"version.dat", "1234"},
            {"data2/platformskin/version.dat", "skin 7"},
            {"data2/platformskin/look.png", Pattern(30000, 1)},
            {"data2/maps/a.map", Pattern(200000, 2)},
            {"bin/client.dat", Pattern(100000, 3)}};
}

// nginx with TLS serving <root>/cdn/ at /cdn/ and, slowly, at /slow/.
class PackServer {
public:
    PackServer() {
        ca = testsupport::MakeTestCa(state / "ca", "Vorn Test CA");
        testsupport::NginxOptions options;
        options.tlsCertificate = ca.serverCertificate;
        options.tlsKey = ca.serverKey;
        options.locations = "location /slow/ { alias " + (www / "cdn").string() + "/; limit_rate 100k; }\n";
        server = std::make_unique<testsupport::Nginx>(www.path(), options);
        dead = "https://127.0.0.1:" + std::to_string(testsupport::FreePort()) + "/cdn/";
    }

    std::string Base() const { return server->url("/cdn/"); }
    std::string SlowBase() const { return server->url("/slow/"); }

    // Publishes a pack at folder/name with its check-list line.
    void AddPack(int folder, const std::string& name, const std::string& bytes, const std::string& listedAs = "") {
        const fs::path file = www / "cdn" / std::to_string(folder) / name;
        WriteFile(file, bytes);
        packs[name] = bytes;
        lines += (listedAs.empty() ? name : listedAs) + "[note][" + std::to_string(bytes.size()) + "][" +
                 Hex(HashFile(file.string().c_str())) + "][" + std::to_string(folder) + "]\r\n";
    }

    // mirel.7z made by 7z from files (MirelTree() by default).
    std::string MakeMirel(const std::map<std::string, std::string>& files = MirelTree()) {
        const fs::path tree = state / "mirel-src";
        fs::remove_all(tree);
        for (const auto& [path, bytes] : files) WriteFile(tree / path, bytes);
        const fs::path archive = state / "mirel.7z";
        fs::remove(archive);
        const std::string command = "cd '" + tree.string() + "' && 7z a -bd -y '" + archive.string() + "' . >/dev/null 2>&1";
        EXPECT_EQ(std::system(command.c_str()), 0);
        return ReadFile(archive);
    }

    // The standard release: version 1234, mirel.7z in folder 1, the full packs in 2, the incremental in 3.
    void PublishRelease(const std::string& mirel = "") {
        WriteFile(www / "cdn" / "version.dat", "1234\r\n");
        AddPack(1, "mirel.7z", mirel.empty() ? MakeMirel() : mirel);
        AddPack(2, "vx.tpd", Pattern(400000, 4));
        AddPack(2, "data.tpd", Pattern(600000, 5));
        AddPack(3, "vx_1.tpd", Pattern(100000, 6));
        AddPack(3, "data_1.tpd", Pattern(150000, 7));
        WriteCheckList();
    }

    void WriteCheckList() { WriteFile(www / "cdn" / "1234" / "checkdownloadlist.dat", lines); }

    TempDir www, state;
    testsupport::TestCa ca;
    std::unique_ptr<testsupport::Nginx> server;
    std::string dead;
    std::string lines;
    std::map<std::string, std::string> packs;
};

// The launch-event service stand-in on a free port; the client is pointed at it.
class EventService {
public:
    EventService() {
        const LaunchEventSettings shipped;
        log = (state / "events.log").string();
        const auto argvFor = [&](int port) {
            return std::vector<std::string>{std::string(VORN_BINARY_DIR) + "/peers/eventservice/vorn_eventservice",
                                            "--port", std::to_string(port), "--appkey", shipped.appKey, "--secret",
                                            shipped.secret, "--log", log};
        };
        EXPECT_TRUE(testsupport::StartListening(argvFor, &process, &port));
        LaunchEventSettings settings;
        settings.endpoint = "http://127.0.0.1:" + std::to_string(port) + "/mobile/event";
        SetLaunchEventSettings(settings);
    }
    ~EventService() { SetLaunchEventSettings(LaunchEventSettings{}); }

    // The events logged so far (waiting, bounded, until at least count arrived), each checked by the service.
    std::vector<Json::Value> Events(std::size_t count = 0) {
        std::vector<Json::Value> events;
        for (int i = 0; i < 500; ++i) {
            events.clear();
            std::ifstream in(log);
            for (std::string line; std::getline(in, line);) {
                Json::Value value;
                std::istringstream text(line);
                text >> value;
                EXPECT_TRUE(value["ok"].asBool()) << line;
                events.push_back(value["event"]);
            }
            if (events.size() >= count) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return events;
    }
    // How many events of each EventID, after waiting for at least count events.
    std::map<std::string, int> Counts(std::size_t count = 0) {
        std::map<std::string, int> counts;
        for (const auto& event : Events(count)) ++counts[event["EventID"].asString()];
        return counts;
    }
    // The counts once every EventID of `expected` has arrived at least that often (waiting at most
    // about five seconds), and after a short pause for any more that would still come.
    std::map<std::string, int> CountsAtLeast(const std::map<std::string, int>& expected) {
        for (int i = 0; i < 500; ++i) {
            auto counts = Counts();
            bool all = true;
            for (const auto& [id, n] : expected) all = all && counts[id] >= n;
            if (all) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        return Counts();
    }

    TempDir state;
    int port = 0;
    std::string log;
    testsupport::ServerProcess process;
};

// Records every progress message.
class Listener : public IJxResDownloadListen {
public:
    void OnProgress(int percent, double speed, const char* text, std::uint32_t downSize, std::uint32_t fileSize,
                    std::uint32_t kind) override {
        std::lock_guard<std::mutex> hold(lock);
        messages.push_back({percent, speed, text, downSize, fileSize, kind});
    }
    std::vector<ResProgressMessage> Messages() {
        std::lock_guard<std::mutex> hold(lock);
        return messages;
    }
    std::mutex lock;
    std::vector<ResProgressMessage> messages;
};

// Short delays for the task and the downloader while a test lives.
class FastTimings {
public:
    FastTimings() {
        ResDownloadTuning().statusIntervalMs = 50;
        ResDownloadTuning().waitPollMs = 50;
        ResDownloadTuning().queueThrottleMs = 20;
        CurlTuning().stopAllPauseMs = 10;
    }
    ~FastTimings() {
        ResDownloadTuning() = ResDownloadSettings{};
        CurlTuning() = CurlSettings{};
    }
};

// A value of downinfo.ini in the game folder.
inline std::string DownInfo(const TempDir& game, const std::string& section, const std::string& key) {
    return platform::GetPrivateProfileString(section, key, "<none>", 1024, (game / "downinfo.ini").string());
}

}  // namespace resdowntest
