// The game start against the game client stand-in: the argument vector, the working folder, the
// inherited descriptors, the messages to the main window, and the starts it refuses.
#include "login/DlgChildLogin.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "common/GameLoadInfo.h"
#include "login/FastLogin.h"
#include "peers/Sha256Hex.h"
#include "platform/Message.h"
#include "tests/login/LoginPeers.h"
#include "ui/HtmlCtrl.h"

namespace {

namespace fs = std::filesystem;

// Records what is posted to the main window.
class MainWindow : public platform::CWnd {
public:
    platform::LRESULT WindowProc(platform::UINT m, platform::WPARAM w, platform::LPARAM l) override {
        if (m >= platform::WM_USER) posted.push_back({m, w, l});
        return CWnd::WindowProc(m, w, l);
    }
    struct Entry {
        platform::UINT message;
        platform::WPARAM wParam;
        platform::LPARAM lParam;
    };
    std::vector<Entry> posted;
};

class GameStartTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::copy_file(GAME_CLIENT_EXE, peers.game / "Vantaris");
        main.CreateEx(0, "vorn_main", "", platform::WS_POPUP, {0, 0, 10, 10}, nullptr, 0);
        g_hMainWnd = main.m_hWnd;
        page.SetGameRecord(std::make_shared<GameRecord>(peers.record));
    }
    void TearDown() override { g_hMainWnd = 0; }

    // The stand-in's record once it has written it whole (the client is an outside process).
    std::string Record() const {
        fs::path out = peers.game / "GameStart.out";
        for (int i = 0; i < 1000; ++i) {
            if (fs::exists(out)) {
                std::string text = testsupport::ReadFile(out);
                if (text.find("end\n") != std::string::npos) return text;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return {};
    }
    void Pump() {
        platform::MSG msg;
        while (platform::PeekMessage(&msg)) platform::DispatchMessage(&msg);
    }

    logintest::LoginPeers peers;
    MainWindow main;
    CDlgChildLogin page;
};

// The token travels as one argument, exactly as it came: blanks, quotes, backslashes and shell
// characters included. The client runs in the game folder and inherits only 0, 1 and 2.
TEST_F(GameStartTest, TheClientGetsItsArgumentVectorFolderAndNoOtherDescriptor) {
    int stray = ::open("/dev/null", O_RDONLY);  // a descriptor without close-on-exec
    ASSERT_GE(stray, 3);
    const std::string token = "T0K \"en\" \\\\x\\y $(id);`id` & | *";
    g_pFastLoginSelection = std::make_unique<FastLoginSelection>();
    EXPECT_EQ(page.StartGame(token), 1);
    ::close(stray);
    EXPECT_EQ(g_pFastLoginSelection, nullptr);
    std::string expected = "argc 3\narg0 " + (peers.game / "Vantaris").string() + "\narg1 -quickloginstring\narg2 sha256:" +
                           Sha256Hex(token) + "\ncwd " + peers.game.string() + "\nfd 0\nfd 1\nfd 2\nend\n";
    EXPECT_EQ(Record(), expected);
    EXPECT_EQ(testsupport::ReadFile(peers.game / "GameStart.out").find("T0K"), std::string::npos);

    Pump();
    ASSERT_EQ(main.posted.size(), 2u);
    EXPECT_EQ(main.posted[0].message, platform::WM_USER + 101);
    EXPECT_EQ(main.posted[0].wParam, 888u);
    EXPECT_GT(main.posted[0].lParam, 0);
    EXPECT_EQ(main.posted[1].message, platform::WM_USER + 102);
    EXPECT_EQ(main.posted[1].wParam, 888u);
    EXPECT_EQ(main.posted[1].lParam, 4);
}

// A folder written the Windows way with a trailing backslash gives one separator; an empty
// token is still an argument.
TEST_F(GameStartTest, AFolderWithATrailingSeparatorAndAnEmptyToken) {
    GameRecord record = peers.record;
    record.GamePath = peers.game.string() + "\\";
    page.SetGameRecord(std::make_shared<GameRecord>(record));
    EXPECT_EQ(page.StartGame(""), 1);
    std::string text = Record();
    EXPECT_NE(text.find("arg0 " + (peers.game / "Vantaris").string() + "\n"), std::string::npos);
    EXPECT_NE(text.find("arg2 sha256:" + Sha256Hex("") + "\n"), std::string::npos);
}

struct RefusedCase {
    const char* why;
    std::string gamePath;
    std::string gameProcess;
    int startBlocked;
};

TEST_F(GameStartTest, StartsItRefusesPostNothing) {
    fs::create_directories(peers.game / "sub");
    fs::copy_file(GAME_CLIENT_EXE, peers.game / "sub" / "Vantaris");
    const RefusedCase cases[] = {
        {"blocked", peers.game.string(), "Vantaris.exe", 1},
        {"no game folder", "", "Vantaris.exe", 0},
        {"a path as the client's name", peers.game.string(), "sub/Vantaris", 0},
        {"a path out of the folder", (peers.game / "sub").string(), "../Vantaris", 0},
        {"a missing client", peers.game.string(), "Missing.exe", 0},
    };
    for (const RefusedCase& c : cases) {
        SCOPED_TRACE(c.why);
        GameRecord record = peers.record;
        record.GamePath = c.gamePath;
        record.GameProcess = c.gameProcess;
        record.StartBlocked = c.startBlocked;
        page.SetGameRecord(std::make_shared<GameRecord>(record));
        EXPECT_EQ(page.StartGame("token"), 0);
    }
    Pump();
    EXPECT_TRUE(main.posted.empty());
    EXPECT_FALSE(fs::exists(peers.game / "GameStart.out"));
    EXPECT_FALSE(fs::exists(peers.game / "sub" / "GameStart.out"));
}

TEST_F(GameStartTest, NoRecordNoStart) {
    page.SetGameRecord(nullptr);
    EXPECT_EQ(page.StartGame("token"), 0);
}

}  // namespace
