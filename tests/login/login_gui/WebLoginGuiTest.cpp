// The web login under X: the other-site login dialog shows a partner page from nginx through the
// browser library stand-in, the page hands over "token=...&username=...", and the login server
// stand-in accepts that token; a page that hands over a wrong token closes the dialog quietly.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "common/Md5.h"
#include "login/DlgStartGame.h"
#include "platform/DebugOutput.h"
#include "platform/window/GtkBackend.h"
#include "tests/login/PanelFixture.h"
#include "tests/support/Nginx.h"
#include "tests/ui/ToolkitTestSupport.h"

namespace {

namespace fs = std::filesystem;

// The handed-over text is placed inside single quotes in the script, so it must contain no quote.
// The page posts it to the message handler 1.5 s after loading.
std::string PartnerPage(const std::string& handedOver) {
    return "<html><body style='margin:0;background:#2a3450;color:#f0e0c0;font:22px sans-serif'>"
           "<h1 style='margin:40px'>Partner sign-in</h1><p style='margin:40px'>Welcome back, bob.</p>"
           "<script>setTimeout(function() {"
           " window.webkit.messageHandlers.zezoruvid.postMessage('" + handedOver + "'); }, 1500);</script>"
           "</body></html>";
}

class WebLoginGui : public logintest::PanelTest {
protected:
    void SetUp() override {
        // The first skip comes before anything else is set up, so a machine with no display builds
        // no panel fixture.
        if (!guitest::HaveDisplay()) GTEST_SKIP() << "no X display";
        // The last argument 0 keeps any value already present in the environment.
        setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 0);
        // Members are destroyed in reverse order, so the display lock outlives the backend, the
        // site folder and nginx.
        display_ = std::make_unique<guitest::DisplayLock>();
        backend_ = platform::GtkBackend::Start();
        if (!backend_) GTEST_SKIP() << "no X display";
        PanelTest::SetUp();
        fs::copy_file(std::string(VORN_BINARY_DIR) + "/peers/zezoruvid/ZeZoruvid.so", peers.game / "ZeZoruvid.so");
        fs::create_directories(site.path() / "partner");
        testsupport::WriteFile(site.path() / "partner" / "good.html", PartnerPage("token=TOKEN-BOB-9876543210&username=bob&"));
        testsupport::WriteFile(site.path() / "partner" / "bad.html", PartnerPage("token=stolen&username=bob&"));
        // Nginx is started only after both pages are written into the site folder it serves.
        nginx = std::make_unique<testsupport::Nginx>(site.path());
    }

    // Opens the first partner login from the page, as its button does; a helper waits for done,
    // photographs the screen and, when asked, closes the dialog with its close button.
    void RunPartnerLogin(const std::string& page, const std::function<bool()>& done, const std::string& picture,
                         bool closeAfter) {
        // The query carries siteflag=12, which the login request later reports as site=12.
        peers.record.OtherLoginUrl[0] = nginx->url("/partner/" + page + "?id=%s&siteflag=12&");
        MakePanel();
        // Set once the dialog has closed, so the helper stops waiting, photographing or clicking.
        std::atomic<bool> finished{false};
        std::thread helper([&] {
            // Gives up after 60 s, and takes no picture if the dialog has already closed.
            if (!guitest::PollUntil([&] { return finished || done(); }, 60000) || finished) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(800));
            // Captures the whole root window into the artefact folder under the given name.
            std::system(("import -window root '" + guitest::ArtefactFolder() + "/" + picture + ".png'").c_str());
            if (!closeAfter) return;
            platform::HWND close = platform::GetDlgItem(panel->OpenWebDialog(), 1055);
            platform::RECT r = platform::GetWindowRect(close);
            // The centre of the close button, for example left 100 and right 140 give x = 120.
            std::string at = std::to_string((r.left + r.right) / 2) + " " + std::to_string((r.top + r.bottom) / 2);
            // Up to five clicks, stopping as soon as the dialog has closed.
            for (int i = 0; i < 5 && !finished; ++i)
                std::system(("xdotool mousemove " + at + " sleep 0.2 click 1 sleep 0.5").c_str());
        });
        std::filesystem::create_directories(guitest::ArtefactFolder());
        // SendMessage returns only once the dialog has closed, so the helper runs alongside it.
        platform::SendMessage(panel->m_hWnd, platform::WM_COMMAND, CDlgStartGame::kOtherLogin,
                              static_cast<platform::LPARAM>(panel->m_btnOtherLogin[0].m_hWnd));
        finished = true;
        helper.join();
    }

    std::unique_ptr<guitest::DisplayLock> display_;
    std::unique_ptr<platform::GtkBackend> backend_;
    testsupport::TempDir site;
    std::unique_ptr<testsupport::Nginx> nginx;
};

// Page texts carry the token: none of them reaches the debug output.
TEST_F(WebLoginGui, APartnerPageHandsOverItsTokenAndTheLoginUsesIt) {
    platform::DebugOutputCapture debug;
    // Done once the host has been told to continue.
    RunPartnerLogin("good.html", [&] { return host.continued == 1; }, "weblogin_1_signed_in", true);
    EXPECT_EQ(host.continued, 1);
    EXPECT_EQ(panel->LoginToken(), "TOKEN-BOB-9876543210");
    EXPECT_EQ(panel->OpenWebDialog(), 0u);
    // Room for the machine id and its terminating zero.
    char id[33] = {};
    GetMachineId(id);
    ASSERT_EQ(peers.Requests().size(), 1u);
    // The user comes from the page, site=12 comes from the URL's siteflag, and result=0 is the
    // acceptance.
    EXPECT_EQ(peers.Requests()[0], "third user=bob server=Vantaris-1 address=127.0.0.1 port=" +
                                       std::to_string(peers.port) + " kind=3 site=12 unique=" + id + " result=0");
    EXPECT_TRUE(messages.Texts().empty());
    // No part of the token may reach the debug output.
    EXPECT_EQ(debug.Text().find("TOKEN-BOB"), std::string::npos);
}

TEST_F(WebLoginGui, AWrongTokenClosesTheDialogWithoutAMessage) {
    RunPartnerLogin("bad.html", [&] { return !peers.Requests().empty(); }, "weblogin_2_refused", false);
    EXPECT_EQ(host.continued, 0);
    EXPECT_EQ(panel->LoginToken(), "");
    ASSERT_EQ(peers.Requests().size(), 1u);
    EXPECT_NE(peers.Requests()[0].find("result=1"), std::string::npos);
    EXPECT_TRUE(messages.Texts().empty());
    // A refused partner token is not counted as a login failure.
    EXPECT_EQ(panel->LoginFailures(), 0);
}

}  // namespace
