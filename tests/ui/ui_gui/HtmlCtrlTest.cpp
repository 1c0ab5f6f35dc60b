// The HTML view under X with the GTK back end: a page from nginx on loopback loads and is reported
// to the main window; link clicks go to the desktop's opener (a recording one) as one argument
// while the view stays on its page, also after a frame of the page navigated; javascript: and
// mailto: links are swallowed.
#include "ui/HtmlCtrl.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>

#include "platform/ShellExecute.h"
#include "platform/window/GtkBackend.h"
#include "tests/support/Nginx.h"
#include "tests/support/TempDir.h"
#include "tests/ui/ToolkitTestSupport.h"
#include "ui/UiNotifyMsg.h"

namespace {

using guitest::PumpAll;
using guitest::PumpUntil;
using guitest::RunPumping;

class MainWindow : public platform::CWnd {
public:
    platform::LRESULT WindowProc(platform::UINT m, platform::WPARAM w, platform::LPARAM l) override {
        if (m == UiNotifyMsg::kPageLoaded) ++loaded;
        return CWnd::WindowProc(m, w, l);
    }
    int loaded = 0;
};

std::string ReadAll(const std::filesystem::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A main window with the HTML view in it, pages served by nginx from a folder, and a recording
// opener in place of the desktop's browser: one line per argument it was given.
class HtmlCtrlGui : public ::testing::Test {
protected:
    void SetUp() override {
        if (!guitest::HaveDisplay()) GTEST_SKIP() << "no X display";
        display_ = std::make_unique<guitest::DisplayLock>();
        setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 0);
        backend_ = platform::GtkBackend::Start();
        if (!backend_) GTEST_SKIP() << "no X display";
        std::ofstream(opener_) << "#!/bin/sh\necho \"$#\" >> '" << record_.string()
                               << "'\nfor a in \"$@\"; do echo \"$a\" >> '" << record_.string() << "'; done\n";
        std::filesystem::permissions(opener_, std::filesystem::perms::owner_all);
        previousOpener_ = platform::SetUrlOpener(opener_.string());
    }
    void TearDown() override {
        if (!backend_) return;
        platform::SetUrlOpener(previousOpener_);
        g_hMainWnd = 0;
        html_.DestroyWindow();
        main_.DestroyWindow();
    }
    // Starts nginx on the site folder, shows the main window and loads page into the view.
    void ShowPage(const std::string& page) {
        nginx_ = std::make_unique<testsupport::Nginx>(site_.path());
        ASSERT_TRUE(main_.CreateEx(0, "vorn_main", "", platform::WS_POPUP | platform::WS_VISIBLE, {100, 100, 600, 500},
                                   nullptr, 0));
        g_hMainWnd = main_.m_hWnd;
        ASSERT_TRUE(html_.CreateEx(0, "HTML1", "", platform::WS_CHILD | platform::WS_VISIBLE, {20, 20, 420, 340}, &main_, 0));
        ASSERT_TRUE(html_.Navigate(nginx_->url(page)));
        ASSERT_TRUE(PumpUntil([&] { return main_.loaded == 1; })) << "the main window hears of the loaded page";
        EXPECT_TRUE(html_.IsSinkConnected());
        RunPumping("sleep 0.5");
    }
    std::string Opened() { return ReadAll(record_); }

    std::unique_ptr<guitest::DisplayLock> display_;
    std::unique_ptr<platform::GtkBackend> backend_;
    testsupport::TempDir site_, work_;
    std::filesystem::path opener_ = work_.path() / "opener.sh", record_ = work_.path() / "opened.txt";
    std::string previousOpener_;
    std::unique_ptr<testsupport::Nginx> nginx_;
    MainWindow main_;
    CHtmlCtrl html_;
};

TEST_F(HtmlCtrlGui, LinksOpenOutsideWhileTheViewStaysOnItsPage) {
    std::filesystem::copy_file(std::filesystem::path(VORN_SOURCE_DIR) / "res/png/6098.png", site_.path() / "mark.png");
    std::ofstream(site_.path() / "news.html")
        << "<html><body style='margin:0;background:#203040'>"
           "<a href='/elsewhere.html?a=1&b=2' style='position:absolute;left:0;top:0;display:block;width:200px;"
           "height:80px;background:#0000ff'><img src='mark.png' width=60 height=60></a>"
           "<a href='javascript:void(0)' style='position:absolute;left:0;top:100px;display:block;width:200px;"
           "height:60px;background:#00ff00'>js</a>"
           "<a href='mailto:ann@example.com' style='position:absolute;left:0;top:180px;display:block;width:200px;"
           "height:60px;background:#ff0000'>mail</a></body></html>";
    std::ofstream(site_.path() / "elsewhere.html") << "<html><body>elsewhere</body></html>";
    ShowPage("/news.html");
    std::filesystem::create_directories(guitest::ArtefactFolder());
    RunPumping("import -window root -crop 500x400+100+100 '" + guitest::ArtefactFolder() + "/html_view.png'");

    // On the picture inside the first link: the address goes outside, as one argument.
    ASSERT_EQ(RunPumping("xdotool mousemove 150 150 sleep 0.3 click 1 sleep 0.3"), 0);
    ASSERT_TRUE(PumpUntil([&] { return Opened().find("elsewhere") != std::string::npos; }));
    EXPECT_EQ(Opened(), "1\n" + nginx_->url("/elsewhere.html?a=1&b=2") + "\n");
    // javascript:void(0) and mailto: are swallowed; a right click shows nothing.
    RunPumping("xdotool mousemove 150 250 sleep 0.2 click 1 sleep 0.2 mousemove 150 330 sleep 0.2 click 1 "
               "sleep 0.2 click 3 sleep 0.5");
    PumpUntil([] { return false; }, 500);
    EXPECT_EQ(Opened(), "1\n" + nginx_->url("/elsewhere.html?a=1&b=2") + "\n");
    EXPECT_EQ(html_.GetLocationURL(), nginx_->url("/news.html")) << "the view stays on its page";
    EXPECT_EQ(main_.loaded, 1);
}

// A frame of the page that changes its address leaves the page's links watched.
TEST_F(HtmlCtrlGui, LinksStillOpenOutsideAfterAFrameOfThePageNavigates) {
    std::ofstream(site_.path() / "framed.html")
        << "<html><body style='margin:0;background:#203040'>"
           "<a href='/elsewhere.html' style='position:absolute;left:0;top:0;display:block;width:200px;"
           "height:80px;background:#0000ff'>link</a>"
           "<iframe id='f' src='/one.html' style='position:absolute;left:0;top:120px;width:200px;height:80px'>"
           "</iframe><script>setTimeout(function() { document.getElementById('f').src = '/two.html'; }, 300);"
           "</script></body></html>";
    std::ofstream(site_.path() / "one.html") << "<html><body style='background:#ff0000'>one</body></html>";
    std::ofstream(site_.path() / "two.html") << "<html><body style='background:#00ff00'>two</body></html>";
    std::ofstream(site_.path() / "elsewhere.html") << "<html><body>elsewhere</body></html>";
    ShowPage("/framed.html");
    // The frame has its new address once nginx served it.
    ASSERT_TRUE(PumpUntil([&] {
        for (const std::string& entry : nginx_->AccessLog())
            if (entry.find("/two.html") != std::string::npos) return true;
        return false;
    }));
    RunPumping("sleep 0.5");
    ASSERT_EQ(RunPumping("xdotool mousemove 150 150 sleep 0.3 click 1 sleep 0.3"), 0);
    EXPECT_TRUE(PumpUntil([&] { return Opened().find("elsewhere") != std::string::npos; }, 5000));
    EXPECT_EQ(html_.GetLocationURL(), nginx_->url("/framed.html")) << "the view stays on its page";
}

}  // namespace
