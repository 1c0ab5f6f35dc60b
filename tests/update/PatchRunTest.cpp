// A whole patch run against real peers: the version-server stand-in names the patches, nginx serves
// them, the raw downloader fetches them and the archive glue applies them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "report/StatReporter.h"
#include "tests/support/Nginx.h"
#include "tests/support/TempDir.h"
#include "tests/update/VersionServerPeer.h"
#include "update/GameUpdate.h"
#include "update/UpdateTimings.h"

namespace fs = std::filesystem;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

namespace {

void MakeZip(const fs::path& archive, const std::string& file, const std::string& contents) {
    TempDir src;
    WriteFile(src / file, contents);
    std::string command = "cd " + src.str() + " && zip -q " + archive.string() + " " + file;
    ASSERT_EQ(std::system(command.c_str()), 0);
}

// Two patches named by the version server, whose replies end as lineEnd says (VersionServerOptions),
// fetched from nginx and applied over the game.
void RunTwoPatches(const std::string& lineEnd) {
    UpdateTuning().probeCycleWaitMs = 3000;
    UpdateTuning().afterProbeSleepMs = 10;
    UpdateTuning().unpackNoticePauseMs = 0;
    TempDir web, game;
    fs::create_directories(web / "patch");
    MakeZip(web / "patch" / "1002.zip", "client.txt", "client 1002");
    MakeZip(web / "patch" / "1003.zip", "extra.txt", std::string(200000, 'x'));
    testsupport::Nginx nginx(web.path());
    std::string host = "127.0.0.1:" + std::to_string(nginx.port());
    updatetest::VersionServerOptions options;
    options.table = {"1001 UPDATE " + host + " patch 1002.zip", "1002 UPDATE " + host + " patch 1003.zip",
                     "1003 READY"};
    options.lineEnd = lineEnd;
    updatetest::VersionServerPeer server(options);
    updatetest::WriteSocketConfig(game.path(), {{"127.0.0.1", server.port()}});
    WriteFile(game / "version.dat", "1001");

    CGameUpdate update;
    ASSERT_EQ(update.CheckUpdate(game.str(), 0), kUpdateReady);
    ASSERT_EQ(update.m_patchUrls.size(), 2u);
    EXPECT_EQ(update.DownloadPatches(game.str(), 0, 0), 1);
    EXPECT_TRUE(CStatReporter::GetInstance()->HasRecord(1002));
    EXPECT_TRUE(CStatReporter::GetInstance()->HasRecord(1003));
    EXPECT_EQ(update.ApplyPatches(game.str(), 0, 0), 1);

    EXPECT_EQ(ReadFile(game / "version.dat"), "1003");
    EXPECT_EQ(ReadFile(game / "client.txt"), "client 1002");
    EXPECT_EQ(ReadFile(game / "extra.txt"), std::string(200000, 'x'));
    EXPECT_FALSE(fs::exists(game / "AutoPatch" / "update" / "my" / "0" / "1002.zip"));
    EXPECT_EQ(update.ReadLocalVersion(game.str()), 1003);
}

TEST(PatchRunTest, VersionServerNginxDownloaderAndGlue) { RunTwoPatches("none"); }

// A server that ends each reply with a zero byte: the text ends there, and the patches it names are
// fetched and applied as any others.
TEST(PatchRunTest, RepliesEndedByAZeroByte) { RunTwoPatches("nul"); }

}  // namespace
