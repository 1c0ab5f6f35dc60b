// The HTML view under X with the GTK back end: a page from nginx on loopback loads and is reported
// to the main window; link clicks go to the desktop's opener (a recording one) as one argument
// while the view stays on its page; javascript: and mailto: links are swallowed.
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

TEST(HtmlCtrlGui, LinksOpenOutsideWhileTheViewStaysOnItsPage) {
    if (!guitest::HaveDisplay()) GTEST_SKIP() << "no X display";
    guitest::DisplayLock display;
    setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 0);
    auto backend = platform::GtkBackend::Start();
    if (!backend) GTEST_SKIP() << "no X display";
    testsupport::TempDir site, work;
    std::filesystem::copy_file(std::filesystem::path(VORN_SOURCE_DIR) / "res/png/6098.png", site.path() / "mark.png");
    std::ofstream(site.path() / "news.html")
        << "<html><body style='margin:0;background:#203040'>"
           "<a href='/elsewhere.html?a=1&b=2' style='position:absolute;left:0;top:0;display:block;width:200px;"
           "height:80px;background:#0000ff'><img src='mark.png' width=60 height=60></a>"
           "<a href='javascript:void(0)' style='position:absolute;left:0;top:100px;display:block;width:200px;"
           "height:60px;background:#00ff00'>js</a>"
           "<a href='mailto:ann@example.com' style='position:absolute;left:0;top:180px;display:block;width:200px;"
           "height:60px;background:#ff0000'>mail</a></body></html>";
    std::ofstream(site.path() / "elsewhere.html") << "<html><body>elsewhere</body></html>";
    testsupport::Nginx nginx(site.path());
    // The recording opener: one line per argument it was given.
    auto opener = work.path() / "opener.sh";
    auto record = work.path() / "opened.txt";
    std::ofstream(opener) << "#!/bin/sh\necho \"$#\" >> '" << record.string() << "'\nfor a in \"$@\"; do echo \"$a\" >> '"
                          << record.string() << "'; done\n";
    std::filesystem::permissions(opener, std::filesystem::perms::owner_all);
    std::string previousOpener = platform::SetUrlOpener(opener.string());

    MainWindow main;
    ASSERT_TRUE(main.CreateEx(0, "vorn_main", "", platform::WS_POPUP | platform::WS_VISIBLE, {100, 100, 600, 500}, nullptr, 0));
    g_hMainWnd = main.m_hWnd;
    CHtmlCtrl html;
    ASSERT_TRUE(html.CreateEx(0, "HTML1", "", platform::WS_CHILD | platform::WS_VISIBLE, {20, 20, 420, 340}, &main, 0));
    const std::string page = nginx.url("/news.html");
    ASSERT_TRUE(html.Navigate(page));
    ASSERT_TRUE(PumpUntil([&] { return main.loaded == 1; })) << "the main window hears of the loaded page";
    EXPECT_TRUE(html.IsSinkConnected());
    RunPumping("sleep 0.5");
    std::filesystem::create_directories(guitest::ArtefactFolder());
    RunPumping("import -window root -crop 500x400+100+100 '" + guitest::ArtefactFolder() + "/html_view.png'");

    // On the picture inside the first link: the address goes outside, as one argument.
    ASSERT_EQ(RunPumping("xdotool mousemove 150 150 sleep 0.3 click 1 sleep 0.3"), 0);
    ASSERT_TRUE(PumpUntil([&] { return ReadAll(record).find("elsewhere") != std::string::npos; }));
    EXPECT_EQ(ReadAll(record), "1\n" + nginx.url("/elsewhere.html?a=1&b=2") + "\n");
    // javascript:void(0) and mailto: are swallowed; a right click shows nothing.
    RunPumping("xdotool mousemove 150 250 sleep 0.2 click 1 sleep 0.2 mousemove 150 330 sleep 0.2 click 1 "
               "sleep 0.2 click 3 sleep 0.5");
    PumpUntil([] { return false; }, 500);
    EXPECT_EQ(ReadAll(record), "1\n" + nginx.url("/elsewhere.html?a=1&b=2") + "\n");
    EXPECT_EQ(html.GetLocationURL(), page) << "the view stays on its page";
    EXPECT_EQ(main.loaded, 1);
    platform::SetUrlOpener(previousOpener);
    g_hMainWnd = 0;
    html.DestroyWindow();
    main.DestroyWindow();
}

}  // namespace
