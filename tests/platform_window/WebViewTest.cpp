// The web view under X: a page loads and is shown over its window, under the windows above its
// host; a link click asks the window first and, refused, leaves the view on its page.
#include <gtest/gtest.h>

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gdk/gdk.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "platform/window/GtkBackend.h"
#include "platform/window/WebView.h"
#include "tests/platform_window/WebViewSupport.h"
#include "tests/support/ServerProcess.h"
#include "tests/support/TempDir.h"

using namespace platform;

namespace {

using namespace webviewtest;

COLORREF ScreenPixel(const std::string& path, int x, int y) {
    GdkPixbuf* pb = gdk_pixbuf_new_from_file(path.c_str(), nullptr);
    if (!pb) return 0xFFFFFFFF;
    const guchar* p = gdk_pixbuf_read_pixels(pb) + y * gdk_pixbuf_get_rowstride(pb) + x * gdk_pixbuf_get_n_channels(pb);
    COLORREF c = RGB(p[0], p[1], p[2]);
    g_object_unref(pb);
    return c;
}

// A place on the screen, the colour it must show and what that stands for.
struct Shows {
    int x, y;
    COLORREF color;
    const char* what;
};

// A host window at (100, 100) with the web view at (20, 20) in it, and screenshots of the screen.
class WebViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        backend_ = GtkBackend::Start();
        if (!backend_) GTEST_SKIP() << "no X display";
    }
    void TearDown() override {
        view_.DestroyWindow();
        host_.DestroyWindow();
    }
    // Shows html in the view and waits until it has loaded; returns its address.
    std::string ShowPage(const std::string& html) {
        std::string page = (std::filesystem::path(dir_.path()) / "page.html").string();
        std::ofstream(page) << html;
        EXPECT_TRUE(host_.CreateEx(0, "x", "host", WS_POPUP | WS_VISIBLE, {100, 100, 500, 400}, nullptr, 0));
        EXPECT_TRUE(view_.CreateEx(0, "HTML", "", WS_CHILD | WS_VISIBLE, {20, 20, 380, 280}, &host_, 0));
        EXPECT_TRUE(view_.Navigate("file://" + page));
        EXPECT_TRUE(PumpUntil([&] { return !view_.loaded.empty(); }, kEventLimitMs)) << "the page loaded";
        return "file://" + page;
    }
    // Returns once every change the windows made so far has reached the X server.
    void Synchronise() {
        backend_->Flush();
        backend_->RunOnGtkThread([] { gdk_display_sync(gdk_display_get_default()); });
    }
    // Takes screenshots (the last kept as name in the artefacts folder) until every place shows its
    // colour, then checks them on the last one: the windows' pictures reach the screen when they are
    // painted, which takes what the machine's load makes it take.
    void ExpectScreenShows(const std::string& name, const std::vector<Shows>& places) {
        const char* artefacts = std::getenv("VORN_WINDOW_ARTEFACTS");
        std::filesystem::path folder = artefacts ? artefacts : dir_.path().string();
        std::filesystem::create_directories(folder);
        std::string shot = (folder / name).string();
        auto allShown = [&] {
            if (RunPumping("import -window root '" + shot + "'") != 0) return false;
            for (const Shows& place : places) {
                if (ScreenPixel(shot, place.x, place.y) != place.color) return false;
            }
            return true;
        };
        PumpUntil(allShown, kEventLimitMs);
        for (const Shows& place : places) EXPECT_EQ(ScreenPixel(shot, place.x, place.y), place.color) << place.what;
    }
    // Starts the window manager and waits until it has taken the screen and serves requests.
    void StartWindowManager() {
        windowManager_ = testsupport::ServerProcess({"/usr/bin/openbox", "--sm-disable"});
        ASSERT_TRUE(WindowManagerCaughtUp()) << "the window manager did not take the screen or did not answer";
    }
    // Returns once the window manager has handled every change the windows made so far.
    void WindowManagerSettled() {
        Synchronise();
        ASSERT_TRUE(WindowManagerCaughtUp()) << "the window manager did not answer";
    }

    std::unique_ptr<GtkBackend> backend_;
    testsupport::ServerProcess windowManager_;
    testsupport::TempDir dir_;
    Host host_;
    RecordingView view_;
};

}  // namespace

TEST_F(WebViewTest, ShowsAPageAndAsksBeforeFollowingALink) {
    std::string page = ShowPage("<html><body style='margin:0;background:#ff8000'>"
                                "<a href='https://example.invalid/next' style='display:block;width:200px;height:80px;"
                                "background:#0000ff'><img width=10 height=10></a></body></html>");
    ASSERT_FALSE(view_.loaded.empty());
    EXPECT_EQ(view_.loaded[0], page);
    ASSERT_FALSE(view_.asked.empty());
    EXPECT_FALSE(view_.asked[0].second);  // the load itself is no link click
    ExpectScreenShows("web_view.png", {{105, 105, RGB(0x40, 0x40, 0x40), "the host around the view"},
                                       {125 + 150, 125 + 60, RGB(0, 0, 255), "the link"},
                                       {125 + 300, 125 + 200, RGB(255, 128, 0), "the page"}});
    // Clicking the link (on the picture inside it) asks the window, which refuses.
    ASSERT_EQ(RunPumping("xdotool mousemove 200 160 click 1"), 0);
    ASSERT_TRUE(PumpUntil([&] { return view_.asked.size() >= 2; }, kEventLimitMs)) << "the click asked the window";
    EXPECT_EQ(view_.asked.back(), (std::pair<std::string, bool>{"https://example.invalid/next", true}));
    // A script given after the refusal reaches the page after it: once its colour is on the screen,
    // the refusal has had its effect, and a followed link would have moved the view on.
    view_.RunScript("document.body.style.background = '#00c000'");
    ExpectScreenShows("web_view_link_refused.png",
                      {{125 + 300, 125 + 200, RGB(0, 0xC0, 0), "the page ran a script given after the refusal"}});
    EXPECT_EQ(view_.GetLocationURL(), page);
    EXPECT_EQ(view_.loaded.size(), 1u);
}

// The page stays right above its host only: a box the host owns and a window raised over the host
// cover it; raising the host brings the page back over the raised window, not over the box.
TEST_F(WebViewTest, WindowsAboveItsHostCoverThePage) {
    ShowPage("<html><body style='margin:0;background:#ff8000'></body></html>");
    Host box(0xFF00C000), other(0xFFC000C0);
    ASSERT_TRUE(box.CreateEx(0, "x", "box", WS_POPUP | WS_VISIBLE, {200, 200, 300, 260}, &host_, 0));
    ASSERT_TRUE(other.CreateEx(0, "x", "other", WS_POPUP | WS_VISIBLE, {350, 150, 450, 200}, nullptr, 0));
    Synchronise();
    ExpectScreenShows("web_view_covered.png", {{250, 230, RGB(0, 0xC0, 0), "the host's box over the page"},
                                               {400, 175, RGB(0xC0, 0, 0xC0), "a window raised over the host"},
                                               {430, 300, RGB(255, 128, 0), "the page elsewhere"}});
    BringWindowToTop(host_.m_hWnd);
    Synchronise();
    ExpectScreenShows("web_view_host_raised.png",
                      {{250, 230, RGB(0, 0xC0, 0), "the box stays over its owner and the page"},
                       {400, 175, RGB(255, 128, 0), "the page comes up with its host"}});
}

// Under a window manager, which may take "right above the host" for "on top": a window of no owner
// shown over the host (a worker's message box) stays over the page while the host repaints.
TEST_F(WebViewTest, UnderAWindowManagerAWindowShownOverTheHostStaysOverThePageAsTheHostRepaints) {
    ASSERT_NO_FATAL_FAILURE(StartWindowManager());
    ShowPage("<html><body style='margin:0;background:#ff8000'></body></html>");
    Host box(0xFF00C000);
    ASSERT_TRUE(box.CreateEx(0, "x", "box", WS_POPUP | WS_VISIBLE, {200, 200, 300, 260}, nullptr, 0));
    ASSERT_TRUE(CommandUntil(WindowMapped("box"))) << "the box was not shown";
    // Each repaint is handled by the window manager before the next.
    for (int i = 0; i < 5; ++i) {
        InvalidateRect(host_.m_hWnd, nullptr, TRUE);
        UpdateWindow(host_.m_hWnd);
        ASSERT_NO_FATAL_FAILURE(WindowManagerSettled());
    }
    ExpectScreenShows("web_view_box_over_repainted_host.png", {{250, 230, RGB(0, 0xC0, 0), "the box over the page"},
                                                               {430, 300, RGB(255, 128, 0), "the page elsewhere"}});
    box.DestroyWindow();
}

// A page shown while the player works in its host (types into a box of the login page) leaves the
// keyboard with the host: the window manager does not give the page's window the focus as it maps.
TEST_F(WebViewTest, APageShownUnderAWindowManagerLeavesTheFocusWithItsHost) {
    ASSERT_NO_FATAL_FAILURE(StartWindowManager());
    std::string page = (std::filesystem::path(dir_.path()) / "page.html").string();
    std::ofstream(page) << "<html><body style='margin:0;background:#ff8000'></body></html>";
    ASSERT_TRUE(host_.CreateEx(0, "x", "host", WS_POPUP | WS_VISIBLE, {100, 100, 500, 400}, nullptr, 0));
    ASSERT_TRUE(view_.CreateEx(0, "HTML", "", WS_CHILD, {20, 20, 380, 280}, &host_, 0));
    ASSERT_TRUE(view_.Navigate("file://" + page));
    ASSERT_TRUE(PumpUntil([&] { return !view_.loaded.empty(); }, kEventLimitMs)) << "the page loaded";
    ASSERT_TRUE(CommandUntil(WindowMapped("host"))) << "the host was not shown";
    const std::string hostActive = "test \"$(xdotool getactivewindow getwindowname)\" = host";
    ASSERT_EQ(RunPumping("xdotool mousemove 110 110 click 1"), 0);
    ASSERT_TRUE(CommandUntil(hostActive)) << "a click makes the host the active window";
    view_.ShowWindow(SW_SHOW);
    ExpectScreenShows("web_view_shown_while_host_active.png", {{430, 300, RGB(255, 128, 0), "the page shown"}});
    ASSERT_NO_FATAL_FAILURE(WindowManagerSettled());
    EXPECT_EQ(RunPumping(hostActive), 0) << "the page's window took the focus";
}
