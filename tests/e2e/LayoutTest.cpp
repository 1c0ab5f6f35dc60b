// The installation that scripts/layout.sh lays out, read by the launcher's own loaders without a
// display: its configuration points at the test's nginx and version server, and its patches bring
// the client from the local version to the newest through the real version check, download and
// unpacking.
#include <gtest/gtest.h>

#include <filesystem>

#include "common/GameLoadInfo.h"
#include "platform/Module.h"
#include "tests/e2e/E2eSupport.h"
#include "update/GameUpdate.h"
#include "update/UpdateTimings.h"

namespace fs = std::filesystem;
using testsupport::ReadFile;
using testsupport::WriteFile;

namespace {

class LayoutTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Skipping here leaves install_ null, which is why TearDown returns early when install_ is
        // empty.
        if (!VORN_LAUNCHER_BUILT) GTEST_SKIP() << "the launcher program is not part of the build yet";
        install_ = std::make_unique<e2e::Installation>();
        previousDir_ = fs::current_path();
        // The module file name is set to a "vorn" inside the installation so the launcher's
        // loaders find the installation beside it. The name it replaces is kept and restored in
        // TearDown, together with the old current directory.
        previousModule_ = platform::SetModuleFileName((install_->folder() / "vorn").string());
        // The launcher makes its own folder the current one before it reads its configuration.
        fs::current_path(install_->folder());
    }
    void TearDown() override {
        if (!install_) return;
        fs::current_path(previousDir_);
        platform::SetModuleFileName(previousModule_);
    }
    // Unscrambles a container into home/plain and returns its text. Each call overwrites that same
    // file. On a tool failure it returns the tool's output instead, so a failed find in the
    // calling test prints the reason.
    std::string Plain(const std::string& container) {
        const fs::path out = install_->home() / "plain";
        e2e::Output run = e2e::Run({VORN_TOOL_BIN, "unscramble", container, out.string()}, e2e::EnvironmentWith({}));
        return run.code == 0 ? ReadFile(out) : "vorn-tool failed: " + run.text;
    }

    std::unique_ptr<e2e::Installation> install_;
    fs::path previousDir_;
    std::string previousModule_;
};

TEST_F(LayoutTest, ConfigurationPointsAtTheLocalServersAndIsFoundBesideTheLauncher) {
    // Both loaders read relative to the current directory, which SetUp made the installation
    // folder.
    ASSERT_TRUE(g_GameLoadInfo.Load());
    ASSERT_TRUE(g_GameLoadInfo.LoadAutoUpdateConfig());
    const GameRecord& game = g_GameLoadInfo.records.at(0);
    EXPECT_EQ(game.Located, 1) << "version.dat, the client and the launcher are all there";
    EXPECT_EQ(game.GamePath, install_->folder().string());
    EXPECT_EQ(game.StartUrl, install_->nginx().url("/www/launcher/news.html"));
    EXPECT_EQ(g_strDomainUrl, install_->nginx().url("/download1/en_my/"));
    const std::string skin = Plain("AutoPatch/playskin/SkinConfig.dat");
    EXPECT_NE(skin.find(install_->nginx().url("/www/guide/")), std::string::npos) << skin.substr(0, 200);
    EXPECT_EQ(skin.find("vantaris.example"), std::string::npos) << "no address leaves the machine";
}

TEST_F(LayoutTest, PatchesLeadFromTheLocalVersionToTheNewest) {
    // Shortens the update's waits and pauses so the check, download and unpacking finish quickly
    // in the test.
    UpdateTuning().probeCycleWaitMs = 3000;
    UpdateTuning().afterProbeSleepMs = 10;
    UpdateTuning().unpackNoticePauseMs = 0;
    const std::string folder = install_->folder().string();
    CGameUpdate update;
    ASSERT_EQ(update.CheckUpdate(folder, 0), kUpdateReady) << install_->VersionServerLog();
    // Two patches are expected: the result checks below look for a file from each of them,
    // pack-1002.bin and patch-1003.txt.
    ASSERT_EQ(update.m_patchUrls.size(), 2u);
    ASSERT_EQ(update.DownloadPatches(folder, 0, 0), 1);
    ASSERT_EQ(update.ApplyPatches(folder, 0, 0), 1);
    EXPECT_EQ(install_->Version(), "1003");
    EXPECT_EQ(ReadFile(install_->folder() / "data" / "patch-1003.txt"), "Vantaris Online patch 1003\n");
    EXPECT_EQ(fs::file_size(install_->folder() / "data" / "pack-1002.bin"), 65536u);
}

TEST_F(LayoutTest, ToolRefusesADamagedContainer) {
    const fs::path damaged = install_->home() / "damaged.dat";
    // This relative path resolves inside the installation because SetUp changed the current
    // directory.
    std::string bytes = ReadFile("AutoPatch/playskin/GameLoadInfo.dat");
    // First proves the undamaged container unscrambles, so the failure below can only come from
    // the flipped bit.
    ASSERT_NE(Plain("AutoPatch/playskin/GameLoadInfo.dat").find("<GameLoadInfo>"), std::string::npos);
    // Flips one bit in the middle byte, for example bit 0 of byte 500 in a 1000-byte file.
    bytes[bytes.size() / 2] ^= 0x01;
    WriteFile(damaged, bytes);
    EXPECT_NE(e2e::Run({VORN_TOOL_BIN, "unscramble", damaged.string(), (install_->home() / "out").string()},
                       e2e::EnvironmentWith({}))
                  .code,
              0);
}

}  // namespace
