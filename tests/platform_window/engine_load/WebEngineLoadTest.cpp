// The web engine's libraries load with the first web page, once a window has drawn its first
// picture, and not before: a program that starts with a web view shows its window without waiting
// for them.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/Module.h"
#include "platform/window/GtkBackend.h"
#include "tests/platform_window/WebViewSupport.h"
#include "tests/support/TempDir.h"

using namespace platform;
using namespace webviewtest;

namespace {

#ifdef __SANITIZE_ADDRESS__
constexpr bool kWebKitAtExec = true;  // the sanitizer build links it (platform/window/CMakeLists.txt)
#else
constexpr bool kWebKitAtExec = false;
#endif

bool WebKitLoaded() { return testsupport::ReadFile("/proc/self/maps").find("libwebkit2gtk") != std::string::npos; }

}  // namespace

TEST(WebEngineLoad, WaitsForTheFirstPictureOfAWindow) {
    std::unique_ptr<GtkBackend> backend = GtkBackend::Start();
    if (!backend) GTEST_SKIP() << "no X display";
    testsupport::TempDir dir;
    const std::string page = (std::filesystem::path(dir.path()) / "page.html").string();
    testsupport::WriteFile(page, "<html><body style='margin:0;background:#ff8000'></body></html>");
    if (!kWebKitAtExec) EXPECT_FALSE(WebKitLoaded()) << "the program itself does not bring the engine's libraries";

    // The page's host is made and the page asked for while no window has shown a picture yet.
    Host host;
    RecordingView view;
    ASSERT_TRUE(host.CreateEx(0, "x", "host", WS_POPUP, {100, 100, 500, 400}, nullptr, 0));
    ASSERT_TRUE(view.CreateEx(0, "HTML", "", WS_CHILD | WS_VISIBLE, {20, 20, 380, 280}, &host, 0));
    ASSERT_TRUE(view.Navigate("file://" + page));
    RunPumping("true");
    backend->Flush();
    if (!kWebKitAtExec) EXPECT_FALSE(WebKitLoaded()) << "the engine loaded before any window was on the screen";
    EXPECT_TRUE(view.loaded.empty()) << "the page was made before any window was on the screen";

    host.ShowWindow(SW_SHOW);
    ASSERT_TRUE(PumpUntil([&] { return !view.loaded.empty(); }, kEventLimitMs)) << "the page loads once the host is shown";
    EXPECT_EQ(view.loaded.front(), "file://" + page);
    EXPECT_TRUE(WebKitLoaded());
    EXPECT_NE(testsupport::ReadFile("/proc/self/maps").find(GetModuleFolder() + "/vorn-webengine.so"), std::string::npos)
        << "the engine module beside the program";
    view.DestroyWindow();
    host.DestroyWindow();
}
