// The resource-download bridge against the real resource task, nginx with TLS and the launch-event
// service stand-in: the task's progress reaches the main window as sent messages, its result as one
// posted message, and the bridge can be released at any moment without hanging its owner.
#include <chrono>
#include <thread>

#include "platform/Message.h"
#include "shell/LauncherMsg.h"
#include "shell/ResDownloadBridge.h"
#include "tests/update/ResDownloadFixture.h"
#include "ui/HtmlCtrl.h"

namespace resdowntest {
namespace {

using namespace platform;

// The main window as the bridge sees it: records the progress it is sent and the results posted to it.
class MainWindowStandIn {
public:
    MainWindowStandIn()
        : window([this](UINT msg, WPARAM wParam, LPARAM lParam) { return Handle(msg, wParam, lParam); }) {
        g_hMainWnd = window.hwnd();
    }
    ~MainWindowStandIn() { g_hMainWnd = 0; }

    // Pumps until a result message arrived (at most about a minute); 0 when none came.
    UINT WaitForResult() {
        for (int i = 0; i < 6000 && results.empty(); ++i) Pump(std::chrono::milliseconds(10));
        return results.empty() ? 0 : results.front();
    }
    // Pumps until the first progress message arrived (bounded).
    void WaitForProgress() {
        for (int i = 0; i < 3000 && progress.empty(); ++i) Pump(std::chrono::milliseconds(10));
    }
    void Pump(std::chrono::milliseconds pause) {
        MSG msg;
        while (PeekMessage(&msg)) DispatchMessage(&msg);
        std::this_thread::sleep_for(pause);
    }

    MessageWindow window;
    std::vector<ResProgressMessage> progress;
    std::vector<UINT> results;
    int badTags = 0;

private:
    LRESULT Handle(UINT msg, WPARAM wParam, LPARAM lParam) {
        if (msg == LauncherMsg::kResProgress) {
            if (lParam != LauncherMsg::kResProgressTag) ++badTags;
            progress.push_back(*reinterpret_cast<const ResProgressMessage*>(wParam));
            return 1;
        }
        if (msg == LauncherMsg::kClientInstalled || msg == LauncherMsg::kStopped || msg == LauncherMsg::kCheckFailed ||
            msg == LauncherMsg::kRetry)
            results.push_back(msg);
        return 0;
    }
};

class ResDownloadBridgeTest : public ::testing::Test {
protected:
    void SetUp() override { peer.PublishRelease(); }

    bool Start(ResDownloadBridge& bridge, const std::string& base) {
        bridge.SetNotifyWindow(main.window.hwnd());
        return bridge.ResDownloadStart(peer.ca.caPem.c_str(), game.str().c_str(), peer.dead.c_str(), base.c_str());
    }

    FastTimings timings;
    PackServer peer;
    EventService events;
    TempDir game;
    MainWindowStandIn main;
};

TEST_F(ResDownloadBridgeTest, InstalledClientIsReportedOnceWithEveryProgressMessageSentAndSized) {
    ResDownloadBridge bridge;
    ASSERT_TRUE(Start(bridge, peer.Base()));
    EXPECT_EQ(main.WaitForResult(), LauncherMsg::kClientInstalled);
    main.Pump(std::chrono::milliseconds(200));
    EXPECT_EQ(main.results.size(), 1u);
    EXPECT_FALSE(bridge.IsRunning());
    EXPECT_EQ(ReadFile(game / "data.tpd"), peer.packs["data.tpd"]);
    ASSERT_FALSE(main.progress.empty());
    EXPECT_EQ(main.badTags, 0);
    for (const auto& record : main.progress) {
        EXPECT_GE(record.percent, 0);
        EXPECT_LE(record.percent, 100);
        EXPECT_LE(record.kind, 2u);
        // The page shows the sizes of such a message: never a client of 0 MB.
        if (record.kind != 2) EXPECT_EQ(record.fileSize, 1u) << "at " << record.percent << "%";
    }
    EXPECT_EQ(main.progress.back().fileSize, 1u);  // 1.3 MB of packs, in whole megabytes
}

TEST_F(ResDownloadBridgeTest, EachOutcomeBecomesItsMessage) {
    struct Case {
        const char* name;
        std::function<std::string(PackServer&)> prepare;  // returns the base address to use
        UINT expected;
    } cases[] = {
        {"a pack fails its check",
         [](PackServer& p) {
             WriteFile(p.www / "cdn/2/data.tpd", Pattern(600000, 99));
             return p.Base();
         },
         LauncherMsg::kCheckFailed},
        {"no server answers", [](PackServer& p) { return p.dead; }, LauncherMsg::kRetry},
        {"a base address that is empty", [](PackServer&) { return std::string(); }, LauncherMsg::kRetry},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir otherGame;
        main.results.clear();
        ResDownloadBridge bridge;
        bridge.SetNotifyWindow(main.window.hwnd());
        const std::string base = c.prepare(peer);
        ASSERT_TRUE(bridge.ResDownloadStart(peer.ca.caPem.c_str(), otherGame.str().c_str(), peer.dead.c_str(),
                                            base.c_str()));
        EXPECT_EQ(main.WaitForResult(), c.expected);
        EXPECT_FALSE(fs::exists(otherGame / "version.dat"));
    }
}

TEST_F(ResDownloadBridgeTest, StopReportsStoppedAndASecondStartResumes) {
    ResDownloadBridge bridge;
    ASSERT_TRUE(Start(bridge, peer.SlowBase()));
    main.WaitForProgress();
    EXPECT_FALSE(Start(bridge, peer.SlowBase())) << "a second start while one runs";
    bridge.ResDownloadStop();
    EXPECT_EQ(main.WaitForResult(), LauncherMsg::kStopped);
    main.results.clear();
    ASSERT_TRUE(Start(bridge, peer.Base()));
    EXPECT_EQ(main.WaitForResult(), LauncherMsg::kClientInstalled);
    EXPECT_EQ(ReadFile(game / "vx.tpd"), peer.packs["vx.tpd"]);
}

TEST_F(ResDownloadBridgeTest, NullArgumentsStartNothing) {
    ResDownloadBridge bridge;
    bridge.SetNotifyWindow(main.window.hwnd());
    const char* pem = peer.ca.caPem.c_str();
    const std::string folder = game.str();
    EXPECT_FALSE(bridge.ResDownloadStart(nullptr, folder.c_str(), "", ""));
    EXPECT_FALSE(bridge.ResDownloadStart(pem, nullptr, "", ""));
    EXPECT_FALSE(bridge.ResDownloadStart(pem, folder.c_str(), nullptr, ""));
    EXPECT_FALSE(bridge.ResDownloadStart(pem, folder.c_str(), "", nullptr));
    main.Pump(std::chrono::milliseconds(100));
    EXPECT_TRUE(main.results.empty());
    EXPECT_FALSE(bridge.IsRunning());
}

// The owner releases the bridge on the main window's thread while the task's delivery thread is
// blocked sending that window its progress: the release serves the send, stops the task and returns.
TEST_F(ResDownloadBridgeTest, ReleasingWhileProgressWaitsForTheWindowNeverHangs) {
    auto bridge = std::make_unique<ResDownloadBridge>();
    ASSERT_TRUE(Start(*bridge, peer.SlowBase()));
    main.WaitForProgress();
    ASSERT_FALSE(main.progress.empty());
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the next progress waits unserved
    const auto begun = std::chrono::steady_clock::now();
    bridge.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - begun, std::chrono::seconds(20));
    EXPECT_FALSE(fs::exists(game / "version.dat"));
}

}  // namespace
}  // namespace resdowntest
