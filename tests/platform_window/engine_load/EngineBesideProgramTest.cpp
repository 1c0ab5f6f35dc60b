// The web engine module is loaded from beside the program and from nowhere else: a copy of the
// program without the module beside it shows no page and loads no module, not even the one the build
// made, and its windows go on without the page.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/DebugOutput.h"
#include "platform/Module.h"
#include "platform/window/GtkBackend.h"
#include "tests/platform_window/WebViewSupport.h"
#include "tests/support/TempDir.h"

using namespace platform;
using namespace webviewtest;

namespace {

bool EngineModuleLoaded() {
    return testsupport::ReadFile("/proc/self/maps").find("vorn-webengine.so") != std::string::npos;
}

}  // namespace

TEST(WebEngineLoad, WithoutTheModuleBesideTheProgramNoneIsLoaded) {
    std::unique_ptr<GtkBackend> backend = GtkBackend::Start();
    if (!backend) GTEST_SKIP() << "no X display";
    testsupport::TempDir dir;
    const std::string page = (dir / "page.html").string();
    testsupport::WriteFile(page, "<html><body style='margin:0;background:#ff8000'></body></html>");
    // The program as if copied into a folder of its own, without the module.
    const std::string previous = SetModuleFileName((dir / "vorn").string());
    DebugOutputCapture debug;

    Host host;
    RecordingView view;
    ASSERT_TRUE(host.CreateEx(0, "x", "host", WS_POPUP, {100, 100, 500, 400}, nullptr, 0));
    ASSERT_TRUE(view.CreateEx(0, "HTML", "", WS_CHILD | WS_VISIBLE, {20, 20, 380, 280}, &host, 0));
    ASSERT_TRUE(view.Navigate("file://" + page));
    host.ShowWindow(SW_SHOW);
    // The engine is looked for once the host has shown its first picture: it is either not found or
    // loaded from elsewhere, and then its page loads.
    ASSERT_TRUE(PumpUntil(
        [&] { return debug.Text().find("web engine not loaded") != std::string::npos || !view.loaded.empty(); },
        kEventLimitMs));
    EXPECT_TRUE(view.loaded.empty()) << "a page loaded from an engine found elsewhere";
    EXPECT_FALSE(EngineModuleLoaded());
    EXPECT_NE(debug.Text().find((dir / "vorn-webengine.so").string()), std::string::npos) << debug.Text();

    // The windows go on without the page.
    host.ShowWindow(SW_HIDE);
    EXPECT_TRUE(PumpUntil([&] { return !IsWindowVisible(host.m_hWnd); }, kEventLimitMs));
    EXPECT_FALSE(EngineModuleLoaded());
    view.DestroyWindow();
    host.DestroyWindow();
    SetModuleFileName(previous);
}
