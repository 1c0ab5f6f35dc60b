// The HTML view's link rule without a display: while a document is watched, a link click is
// cancelled and only an absolute http or https address reaches the desktop's opener, as its one
// argument; other navigations go on, and a new page stops the watch until its document completes.
#include "ui/HtmlCtrl.h"

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/ShellExecute.h"
#include "tests/support/TempDir.h"
#include "tests/ui/ToolkitFixture.h"
#include "ui/UiNotifyMsg.h"

namespace {

class HtmlLinks : public ::testing::Test {
protected:
    void SetUp() override {
        // The opener appends its argument count and first argument, one line per call.
        std::ofstream(opener_) << "#!/bin/sh\necho \"$#:$1\" >> '" << record_.string() << "'\n";
        // The script must be executable to run as the opener.
        std::filesystem::permissions(opener_, std::filesystem::perms::owner_all);
        // The earlier opener is put back in TearDown.
        previous_ = platform::SetUrlOpener(opener_.string());
        main_.CreateEx(0, "vorn_main", "", platform::WS_POPUP, {0, 0, 10, 10}, nullptr, 0);
        // Sets g_hMainWnd so that the view's page-loaded notice reaches main_, which counts it.
        g_hMainWnd = main_.m_hWnd;
    }
    void TearDown() override {
        g_hMainWnd = 0;
        platform::SetUrlOpener(previous_);
    }
    // What the opener was given, waiting a little for openers still starting.
    std::string Opened(std::size_t lines) {
        std::string text;
        guitest::PollUntil([&] {
            std::ifstream in(record_);
            std::stringstream s;
            s << in.rdbuf();
            text = s.str();
            return std::size_t(std::count(text.begin(), text.end(), '\n')) >= lines;
        }, lines ? 10000 : 300);
        return text;
    }

    testsupport::TempDir dir_;
    std::filesystem::path opener_ = dir_.path() / "opener.sh", record_ = dir_.path() / "opened.txt";
    std::string previous_;
    uitest::Recorder main_;
};

TEST_F(HtmlLinks, OnlyWebAddressesOpenOutsideAndTheViewStays) {
    CHtmlCtrl html;
    EXPECT_TRUE(html.OnBeforeNavigate("http://127.0.0.1/news.html", false)) << "loading a page goes on";
    html.OnDocumentComplete("http://127.0.0.1/news.html");
    uitest::Pump();
    EXPECT_EQ(main_.Count(UiNotifyMsg::kPageLoaded), 1);
    struct Case { std::string href; bool opened; };
    for (const Case& c : {Case{"file:///etc/passwd", false}, Case{"javascript:void(0)", false},
                          Case{"mailto:ann@example.com", false}, Case{"http://host/a b; rm -rf /", false},
                          Case{"ftp://host/x", false}, Case{"HTTPS://host/x?a=1&b=$(id)", true}}) {
        // With the second argument true after the document completed, each navigation is refused.
        // Only the https address, accepted in capitals, goes to the opener, with its ?, &, $ and
        // parentheses unchanged.
        EXPECT_FALSE(html.OnBeforeNavigate(c.href, true)) << c.href << ": a watched click never navigates the view";
    }
    // The leading 1: shows that the opener got a single argument.
    EXPECT_EQ(Opened(1), "1:HTTPS://host/x?a=1&b=$(id)\n") << "one argument, given as it stands";
}

TEST_F(HtmlLinks, ClicksBeforeTheDocumentCompletesNavigateInside) {
    CHtmlCtrl html;
    // Before any document completes, a click navigates inside the view.
    EXPECT_TRUE(html.OnBeforeNavigate("http://host/next", true));
    html.OnDocumentComplete("http://host/");
    EXPECT_TRUE(html.IsSinkConnected());
    EXPECT_TRUE(html.OnBeforeNavigate("http://host/frame.html", false)) << "a frame of the page navigates";
    EXPECT_TRUE(html.IsSinkConnected()) << "and the page's links stay watched";
    EXPECT_TRUE(html.OnBeforeNavigate("http://host/redirect", false));
    // Completing a navigation to an address other than the watched document's ends the watch.
    html.OnNavigateComplete("http://host/redirect");
    EXPECT_FALSE(html.IsSinkConnected()) << "a new page replacing the watched one stops the watch";
    // After that, a click navigates inside again, and nothing reaches the opener.
    EXPECT_TRUE(html.OnBeforeNavigate("http://host/other", true));
    EXPECT_EQ(Opened(0), "");
    platform::MSG right{0, platform::WM_RBUTTONDOWN, 0, 0};
    // PreTranslateMessage claims the right-button press, so the view never receives it.
    EXPECT_TRUE(html.PreTranslateMessage(&right)) << "no context menu";
}

}  // namespace
