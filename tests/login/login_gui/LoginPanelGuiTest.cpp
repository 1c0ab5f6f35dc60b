// The login page under X with the GTK back end, as a player meets it: typed with xdotool, Enter,
// the skinned message boxes of the login worker answered with a click, the forgotten-password
// prompt, the connection error, a login against the login server stand-in and the account list.
// Screenshots of each state go to the artefacts folder.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include "login/DlgStartGame.h"
#include "platform/window/GtkBackend.h"
#include "tests/login/PanelFixture.h"
#include "tests/ui/ToolkitTestSupport.h"
#include "ui/AfxMessageBox.h"
#include "ui/DlgMessageBox.h"

namespace {

// Runs a command (xdotool, import) while this thread keeps running its message loop, with the
// pre-translation that turns Enter into a login.
int RunPumping(const std::string& command) {
    auto done = std::async(std::launch::async, [command] { return std::system(command.c_str()); });
    while (done.wait_for(std::chrono::milliseconds(2)) != std::future_status::ready) logintest::Pump();
    return done.get();
}

bool PumpUntil(const std::function<bool()>& condition, int timeoutMs) {
    return guitest::PollUntil([&] {
        logintest::Pump();
        return condition();
    }, timeoutMs);
}

std::string ArtefactPath(const std::string& name) {
    std::filesystem::create_directories(guitest::ArtefactFolder());
    return guitest::ArtefactFolder() + "/" + name + ".png";
}

std::string Centre(const platform::RECT& screen) {
    return std::to_string((screen.left + screen.right) / 2) + " " + std::to_string((screen.top + screen.bottom) / 2);
}

class LoginPanelGui : public logintest::PanelTest {
protected:
    void SetUp() override {
        if (!guitest::HaveDisplay()) GTEST_SKIP() << "no X display";
        display_ = std::make_unique<guitest::DisplayLock>();
        backend_ = platform::GtkBackend::Start();
        if (!backend_) GTEST_SKIP() << "no X display";
        PanelTest::SetUp();
        // The login worker's boxes are the real skinned box; a helper photographs each and clicks OK.
        previousHandler_ = SetMessageBoxHandler([this](const std::string& text, platform::UINT) { return ShowAndAnswer(text); });
    }
    void TearDown() override {
        if (backend_) SetMessageBoxHandler(previousHandler_);
        PanelTest::TearDown();
    }

    int ShowAndAnswer(const std::string& text) {
        {
            std::lock_guard<std::mutex> lock(boxMutex);
            boxTexts.push_back(text);
        }
        CDlgMessageBox box(nullptr);
        box.m_nType = platform::MB_OK;
        box.m_strText = text;
        std::atomic<bool> closed{false};
        std::string picture = ArtefactPath(nextBoxPicture);
        std::thread answer([&] {
            bool shown = guitest::PollUntil([&] { return box.m_btnOK.m_hWnd != 0 && box.m_btnOK.IsWindowVisible(); }, 10000);
            if (!shown) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(600));
            std::system(("import -window root '" + picture + "'").c_str());
            platform::RECT ok = platform::GetWindowRect(box.m_btnOK.m_hWnd);
            for (int i = 0; i < 5 && !closed; ++i) {
                std::system(("xdotool mousemove " + Centre(ok) + " sleep 0.2 click 1 sleep 0.5").c_str());
            }
        });
        int result = static_cast<int>(box.DoModal());
        closed = true;
        answer.join();
        return result;
    }
    void Settle() {
        logintest::Pump();
        RunPumping("sleep 0.5");
        logintest::Pump();
    }
    void Shoot(const std::string& name) {
        Settle();
        EXPECT_EQ(RunPumping("import -window root '" + ArtefactPath(name) + "'"), 0);
    }
    // The screen rectangle of a control of the panel.
    static platform::RECT On(platform::CWnd& control) { return platform::GetWindowRect(control.m_hWnd); }
    void ClickAndType(platform::CWnd& box, const std::string& text) {
        RunPumping("xdotool mousemove " + Centre(On(box)) + " sleep 0.2 click 1 sleep 0.3 type --delay 30 '" + text + "'");
    }
    // Enter in the password box, clicked first as a player does after a message box.
    void PressEnter() {
        RunPumping("xdotool mousemove " + Centre(On(panel->m_editPassword)) + " sleep 0.2 click 1 sleep 0.3 key Return sleep 0.3");
    }

    std::unique_ptr<guitest::DisplayLock> display_;
    std::unique_ptr<platform::GtkBackend> backend_;
    MessageBoxHandler previousHandler_;
    std::vector<std::string> BoxTexts() {
        std::lock_guard<std::mutex> lock(boxMutex);
        return boxTexts;
    }
    std::mutex boxMutex;
    std::vector<std::string> boxTexts;  // the login worker's boxes, in order
    std::string nextBoxPicture;
};

TEST_F(LoginPanelGui, TypedLoginWithEnterThroughErrorsToTheGame) {
    MakePanel();
    Shoot("login_1_empty");
    EXPECT_EQ(panel->m_editAccount.GetWindowText(), "");

    ClickAndType(panel->m_editAccount, "alice");
    ClickAndType(panel->m_editPassword, "wrong");
    ASSERT_TRUE(PumpUntil([&] { return panel->m_editPassword.GetWindowText() == "wrong"; }, 10000));
    EXPECT_EQ(panel->m_editAccount.GetWindowText(), "alice");
    Shoot("login_2_typed");

    nextBoxPicture = "login_3_login_error";
    PressEnter();
    ASSERT_TRUE(PumpUntil([&] { return panel->LoginFailures() == 1; }, 20000));
    EXPECT_FALSE(panel->m_btnForgotPassword.IsWindowVisible());

    nextBoxPicture = "login_4_second_login_error";
    PressEnter();
    ASSERT_TRUE(PumpUntil([&] { return panel->m_btnForgotPassword.IsWindowVisible(); }, 20000));
    Shoot("login_5_forgot_password_button");

    peers.StopServer();
    nextBoxPicture = "login_6_connection_error";
    PressEnter();
    ASSERT_TRUE(PumpUntil([&] { return BoxTexts().size() == 3; }, 20000));
    EXPECT_EQ(BoxTexts(), (std::vector<std::string>{LoginError, LoginError, ConnectError}));
    EXPECT_EQ(panel->LoginFailures(), 2);

    ASSERT_TRUE(peers.StartServer());
    panel->m_editPassword.SetWindowText("");
    ClickAndType(panel->m_editPassword, "secret-a");
    PressEnter();
    ASSERT_TRUE(PumpUntil([&] { return host.continued == 1; }, 20000));
    EXPECT_EQ(panel->LoginToken(), "TOKEN-ALICE-0123456789");
    EXPECT_EQ(BoxTexts().size(), 3u);

    RunPumping("xdotool mousemove " + Centre(On(panel->m_btnListUpAccounts)) + " sleep 0.2 click 1 sleep 0.3");
    ASSERT_TRUE(PumpUntil([&] { return panel->m_dlgAccounts.IsWindowVisible(); }, 10000));
    EXPECT_TRUE(panel->m_dlgAccounts.Row(0).IsWindowVisible());
    EXPECT_EQ(panel->m_dlgAccounts.GetAccountName(0), "alice");
    Shoot("login_7_account_list");
}

}  // namespace
