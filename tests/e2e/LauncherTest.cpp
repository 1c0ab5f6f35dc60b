// The real `vorn` on a desktop of its own (Xvfb, openbox, xcompmgr, trayer), started by its absolute
// path from a laid-out installation whose version server and nginx run on loopback: the update road
// from version 1001 to the ready page, Exit during a slow patch, and the retry countdown without a
// version server. Screenshots go to the build's artefacts folder (e2e_*.png).
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "tests/e2e/E2eSupport.h"

namespace fs = std::filesystem;

namespace {

constexpr int kPatchStartMs = 60000;
constexpr int kPatchedMs = 90000;

// The screen rectangle of a skin rectangle of a window placed at place.
e2e::Rect OnScreen(const e2e::Rect& place, const platform::RECT& rect) {
    return {place.x + rect.left, place.y + rect.top, rect.right - rect.left, rect.bottom - rect.top};
}

class LauncherTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!VORN_LAUNCHER_BUILT) GTEST_SKIP() << "the launcher program is not part of the build yet";
        desktop_ = std::make_unique<e2e::Desktop>();
        ASSERT_TRUE(desktop_->ok()) << desktop_->reason();
    }
    // Lays out an installation, starts the launcher and waits for its main window.
    void Start(const e2e::InstallOptions& options) {
        install_ = std::make_unique<e2e::Installation>(options);
        launcher_ = std::make_unique<e2e::Launcher>(*desktop_, *install_);
        std::optional<e2e::Rect> main = launcher_->WaitForMainWindow();
        ASSERT_TRUE(main) << "no main window; running: " << launcher_->running();
        main_ = *main;
    }
    e2e::Rect Pages() const { return OnScreen(main_, e2e::SkinRect("DownInfo")); }

    // Destroyed in reverse: the launcher, then its servers, then the display.
    std::unique_ptr<e2e::Desktop> desktop_;
    std::unique_ptr<e2e::Installation> install_;
    std::unique_ptr<e2e::Launcher> launcher_;
    e2e::Rect main_;
};

TEST_F(LauncherTest, UpdateRoadPatchesToTheNewestVersionAndShowsTheReadyPage) {
    // Two patches of 1 MiB at 256 KB/s: long enough to be seen while they arrive.
    Start({.patches = 2, .patchSize = 1 << 20, .patchRateKbPerSecond = 256});
    ASSERT_TRUE(e2e::WaitUntil([&] { return fs::exists(install_->PatchArriving(1002)); }, kPatchStartMs))
        << "no patch download; version server saw: " << install_->VersionServerLog();
    e2e::WaitUntil([] { return false; }, 1500);  // a progress report or two
    const e2e::Picture patching = desktop_->Screenshot("update_patching");

    ASSERT_TRUE(e2e::WaitUntil([&] { return install_->Version() == "1003"; }, kPatchedMs))
        << "version.dat reads " << install_->Version();
    // After the patches the launcher asks once more and shows the ready page on READY.
    ASSERT_TRUE(e2e::WaitUntil([&] { return install_->VersionServerLog().find("1003") != std::string::npos; },
                               20000));
    e2e::WaitUntil([] { return false; }, 1500);
    const e2e::Picture ready = desktop_->Screenshot("update_ready");

    EXPECT_TRUE(launcher_->running());
    EXPECT_EQ(testsupport::ReadFile(install_->folder() / "data" / "patch-1003.txt"), "Vantaris Online patch 1003\n");
    EXPECT_FALSE(fs::exists(install_->folder() / "AutoPatch" / "update" / "my" / "0" / "1003.zip"))
        << "an applied patch is deleted";
    ASSERT_TRUE(patching.ok() && ready.ok());
    const e2e::Rect pages = Pages();
    EXPECT_GT(ready.Differences(patching, pages), pages.width * pages.height / 20)
        << "the download page gave way to the ready page";
}

TEST_F(LauncherTest, ExitDuringASlowPatchAsksAndCancelKeepsTheLauncherRunning) {
    // One patch of 4 MiB at 64 KB/s: still arriving a minute later.
    Start({.patches = 1, .patchSize = 4 << 20, .patchRateKbPerSecond = 64});
    const fs::path arriving = install_->PatchArriving(1002);
    ASSERT_TRUE(e2e::WaitUntil([&] { return fs::exists(arriving); }, kPatchStartMs));

    ASSERT_TRUE(launcher_->ClickCentre(main_, e2e::SkinRect("ButtonExit")));
    std::optional<e2e::Rect> question = launcher_->WaitForOtherWindow(10000);
    ASSERT_TRUE(question) << "Exit during a download asks first";
    const e2e::Picture asked = desktop_->Screenshot("exit_question");
    EXPECT_TRUE(asked.ok());

    ASSERT_TRUE(launcher_->ClickCentre(*question, e2e::SkinRect("ButtonBoxCancel")));
    EXPECT_TRUE(e2e::WaitUntil([&] { return !launcher_->WaitForOtherWindow(0); }, 5000)) << "Cancel closes the box";
    const auto before = fs::exists(arriving) ? fs::file_size(arriving) : 0;
    EXPECT_TRUE(e2e::WaitUntil([&] { return fs::exists(arriving) && fs::file_size(arriving) > before; }, 10000))
        << "the patch keeps arriving";
    EXPECT_TRUE(launcher_->running()) << "Cancel keeps the launcher";
    EXPECT_TRUE(launcher_->AnyWindowVisible());
    EXPECT_EQ(install_->Version(), "1001");
    desktop_->Screenshot("exit_cancelled");
}

TEST_F(LauncherTest, WithoutAVersionServerTheRetryCountdownShowsAndTheRetryFindsTheServer) {
    Start({.patches = 1, .versionServer = false});
    // The countdown counts a second at a time on the download page.
    e2e::WaitUntil([] { return false; }, 4000);
    const e2e::Picture first = desktop_->Screenshot("retry_countdown");
    e2e::WaitUntil([] { return false; }, 2000);
    const e2e::Picture later = desktop_->Screenshot("retry_countdown_later");
    ASSERT_TRUE(first.ok() && later.ok());
    EXPECT_GT(later.Differences(first, Pages()), 0) << "the countdown's text changes";
    EXPECT_EQ(install_->Version(), "1001");

    install_->StartVersionServer();
    EXPECT_TRUE(e2e::WaitUntil([&] { return install_->Version() == "1002"; }, kPatchedMs))
        << "after the countdown the launcher asks again and patches";
    desktop_->Screenshot("retry_patched");
}

}  // namespace
