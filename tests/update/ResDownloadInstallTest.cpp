// The resource task's installation and its guards: stops honoured before each download, pack groups
// ended before Start returns, the staging folder emptied, failed moves reported, the checksum cache.
#include "download/CurlDownloader.h"
#include "report/DownInfo.h"
#include "tests/update/ResDownloadFixture.h"

namespace resdowntest {
namespace {

using JxResDownloadTask::CResDownloadTask;
using JxResDownloadTask::PackGroup;

class ResDownloadInstallTest : public ::testing::Test {
protected:
    // ASSERT_TRUE inside this void helper returns only from the helper, so a failed Init still
    // lets the calling test run on. The first base address passed is the server's dead one and the
    // given base comes second.
    void Init(CResDownloadTask& task, const std::string& base) {
        ASSERT_TRUE(task.Init(peer.ca.caPem.c_str(), game.str().c_str(), peer.dead.c_str(), base.c_str()));
    }
    FastTimings timings;
    PackServer peer;
    EventService events;
    TempDir game;
    Listener listener;
};

TEST_F(ResDownloadInstallTest, StopIsHonouredBeforeEveryDownload) {
    peer.PublishRelease();
    CResDownloadTask task;
    Init(task, peer.Base());
    ASSERT_EQ(task.FetchServerVersion(), 1234);
    // The stop flag is set before any list or pack is fetched, so each call below has to check it
    // before it starts a transfer.
    task.m_bStop = true;
    EXPECT_FALSE(task.PrepareCheckList());
    const std::string base = peer.Base();
    // The address carries a trailing CRLF, as a line read from a list would.
    EXPECT_FALSE(task.DownloadCheckList(base + "1234/checkdownloadlist.dat\r\n", game.str() + "/list/"));
    task.m_mirelList = {"1/mirel.7z"};
    task.m_fullList = {"2/vx.tpd", "2/data.tpd"};
    std::string pack, vx, data;
    EXPECT_EQ(task.DownloadMirelPack(game.str() + "/", base, 0, &pack), kNnStopped);
    EXPECT_EQ(task.DownloadDataPacks(game.str() + "/", base, 1, &vx, &data, PackGroup::Full), kNnStopped);
    // The group thread returns 0 even when stopped, and the stop shows only in m_nResult.
    EXPECT_EQ(task.PackGroupThread(PackGroup::Full), 0);
    EXPECT_EQ(task.m_nResult, kResStopped);
    // Only the version fetch made above sent a body, so none of the stopped calls reached the
    // server.
    EXPECT_EQ(peer.server->BodyRequests(testsupport::Nginx::kAnyUri, 1).size(), 1u);  // version.dat only
    // A stop is not an error, so the Error section has no ErrorType.
    EXPECT_EQ(DownInfo(game, "Error", "ErrorType"), "<none>");
}

TEST_F(ResDownloadInstallTest, PackGroupsAreEndedBeforeStartReturns) {
    // A small mirel.7z that passes its check but cannot be extracted, while the groups download slowly.
    peer.PublishRelease(Pattern(1000, 50));
    CResDownloadTask task;
    Init(task, peer.SlowBase());
    // The extraction fails while the groups still download from the slow base, and Start still has
    // to end them before it returns.
    EXPECT_EQ(task.Start(&listener), kResExtractFailed);
    EXPECT_EQ(DownInfo(game, "Error", "ErrorType"), "41");
    EXPECT_TRUE(NnCurlModule().registry.empty());
    std::map<std::string, std::uintmax_t> partial;
    // Each .jx! file in the game folder is a group pack that is still arriving, and its size is
    // recorded here.
    for (const auto& entry : fs::directory_iterator(game.path()))
        if (entry.path().extension() == ".jx!") partial[entry.path().string()] = entry.file_size();
    // With no partial pack, the run would prove nothing about groups that are ended early.
    EXPECT_FALSE(partial.empty()) << "the groups had not finished when the extraction failed";
    // If no group thread is still writing, each partial size stays as it was 300 ms later.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    for (const auto& [path, size] : partial) EXPECT_EQ(fs::file_size(path), size) << path;
}

TEST_F(ResDownloadInstallTest, StagingFolderIsEmptiedBeforeExtraction) {
    peer.PublishRelease();
    // The leftover file sits inside the staging folder, so a run that did not empty it would move
    // old/left.bin into the game folder.
    WriteFile(game / "AutoPatch/update/my/PATCHDATE/old/left.bin", "from an earlier extraction");
    CResDownloadTask task;
    Init(task, peer.Base());
    ASSERT_EQ(task.Start(&listener), kResSuccess);
    EXPECT_FALSE(fs::exists(game / "old/left.bin"));
    EXPECT_TRUE(fs::is_empty(game / "AutoPatch/update/my/PATCHDATE"));
}

TEST_F(ResDownloadInstallTest, FailedMoveIntoTheGameFolderIsAnError) {
    peer.PublishRelease();
    // A plain file named bin stands where the pack has a folder, so moving the pack's bin folder
    // into place fails.
    WriteFile(game / "bin", "a file where the pack has a folder");
    CResDownloadTask task;
    Init(task, peer.Base());
    EXPECT_EQ(task.Start(&listener), kResExtractFailed);
    EXPECT_EQ(DownInfo(game, "Error", "ErrorType"), "41");
    EXPECT_FALSE(task.m_bMirelInstalled);
    EXPECT_FALSE(fs::exists(game / "version.dat"));
    // The event counts are gathered once at least one Error has arrived, and Ready2Play must not
    // be among them.
    auto counts = events.CountsAtLeast({{"Error", 1}});
    EXPECT_EQ(counts["Ready2Play"], 0);
    EXPECT_GE(counts["Error"], 1);
}

// A link in the game folder where the pack has a folder: nothing is moved through it.
TEST_F(ResDownloadInstallTest, NothingIsInstalledThroughALinkInTheGameFolder) {
    peer.PublishRelease();
    TempDir elsewhere;
    fs::create_directory_symlink(elsewhere.path(), game / "bin");
    CResDownloadTask task;
    Init(task, peer.Base());
    EXPECT_EQ(task.Start(&listener), kResExtractFailed);
    EXPECT_TRUE(fs::is_empty(elsewhere.path()));
    EXPECT_TRUE(fs::is_symlink(game / "bin"));
    EXPECT_FALSE(task.m_bMirelInstalled);
}

// A link to an outside folder on the way to the staging folder: the pack is not unpacked there (nor
// anything there emptied), and it is not installed.
TEST_F(ResDownloadInstallTest, NothingGoesThroughALinkOnTheWayToTheStagingFolder) {
    peer.PublishRelease();
    TempDir elsewhere;
    WriteFile(elsewhere / "PATCHDATE" / "keep.txt", "outside");
    fs::create_directories(game / "AutoPatch/update");
    fs::create_directory_symlink(elsewhere.path(), game / "AutoPatch/update/my");
    CResDownloadTask task;
    Init(task, peer.Base());
    EXPECT_EQ(task.Start(&listener), kResExtractFailed);
    EXPECT_EQ(ReadFile(elsewhere / "PATCHDATE" / "keep.txt"), "outside");
    // The staging folder reached through the link still holds exactly one entry, so nothing was
    // unpacked into it and nothing was removed from it.
    EXPECT_EQ(std::distance(fs::directory_iterator(elsewhere / "PATCHDATE"), fs::directory_iterator()), 1);
    EXPECT_FALSE(task.m_bMirelInstalled);
    EXPECT_FALSE(fs::exists(game / "version.dat"));
}

TEST_F(ResDownloadInstallTest, PackWithoutItsVersionFileIsNeverReadyToPlay) {
    auto files = MirelTree();
    files.erase("version.dat");
    peer.PublishRelease(peer.MakeMirel(files));
    CResDownloadTask task;
    Init(task, peer.Base());
    EXPECT_EQ(task.Start(&listener), kResExtractFailed);
    EXPECT_EQ(DownInfo(game, "Error", "ErrorType"), "41");
    // No version reaches the Finish section, because the pack lacks version.dat.
    EXPECT_EQ(DownInfo(game, "Finish", "Version"), "");
    EXPECT_FALSE(task.m_bFinished);
    EXPECT_EQ(events.CountsAtLeast({{"Error", 1}})["Ready2Play"], 0);
}

TEST_F(ResDownloadInstallTest, ChecksumCacheFollowsTheFile) {
    CResDownloadTask task;
    const fs::path file = game / "pack.tpd";
    WriteFile(file, Pattern(5000, 1));
    const auto first = task.GetFileChecksum(file.string());
    ASSERT_TRUE(first);
    EXPECT_EQ(*first, HashFile(file.string().c_str()));
    // A new size makes the cached checksum stale, so the file has to be hashed again.
    WriteFile(file, Pattern(6000, 2));  // another size
    EXPECT_EQ(task.GetFileChecksum(file.string()), HashFile(file.string().c_str()));
    WriteFile(file, Pattern(6000, 3));  // same size, later time
    // Rewriting a file of the same size can leave its time unchanged at the filesystem's
    // resolution, so moving the time 5 s ahead makes sure the cache sees a later time.
    fs::last_write_time(file, fs::last_write_time(file) + std::chrono::seconds(5));
    EXPECT_EQ(task.GetFileChecksum(file.string()), HashFile(file.string().c_str()));
    fs::remove(file);
    // A file that is gone gives no checksum at all, and no cached value is used.
    EXPECT_FALSE(task.GetFileChecksum(file.string()));
}

TEST_F(ResDownloadInstallTest, UnreadablePackNeverMatchesTheList) {
    CResDownloadTask task;
    CheckListRecord record;
    record.name = "data.tpd";
    record.checksum = 0;  // what HashFile gives for a file it cannot read
    task.m_records = {record};
    // The file cannot be read, so its hash is 0; it must still not pass, even though the record
    // also holds 0.
    EXPECT_FALSE(task.VerifyFileChecksum("data.tpd", (game / "missing.tpd").string()));
    EXPECT_TRUE(task.VerifyFileChecksum("vx.tpd", (game / "missing.tpd").string()));  // not in this version
    // An empty name fails the check even though it is in no record.
    EXPECT_FALSE(task.VerifyFileChecksum("", (game / "x").string()));
}

}  // namespace
}  // namespace resdowntest
