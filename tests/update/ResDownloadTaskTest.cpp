// Whole runs of the resource task against nginx with TLS and the event service stand-in. The first
// base address is dead in every test, so each fetch falls back to the second.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/support/OpenWatch.h"
#include "tests/update/ResDownloadFixture.h"
#include "update/PackDownloadManage.h"

namespace resdowntest {
namespace {

using JxResDownloadTask::CResDownloadTask;

class ResDownloadTaskTest : public ::testing::Test {
protected:
    // Each test starts with the release already published on the server.
    void SetUp() override { peer.PublishRelease(); }

    void InitTask(CResDownloadTask& task, const std::string& base) {
        ASSERT_TRUE(task.Init(peer.ca.caPem.c_str(), game.str().c_str(), peer.dead.c_str(), base.c_str()));
    }

    // Checks the installed result: each mirel file and group pack byte for byte, an empty staging
    // folder that still exists, and no mirel.7z or check list left in folder 0.
    void ExpectInstalled() {
        for (const auto& [path, bytes] : MirelTree()) EXPECT_EQ(ReadFile(game / path), bytes) << path;
        for (const char* pack : {"vx.tpd", "data.tpd", "vx_1.tpd", "data_1.tpd"})
            EXPECT_EQ(ReadFile(game / pack), peer.packs[pack]) << pack;
        const fs::path staging = game / "AutoPatch/update/my/PATCHDATE";
        EXPECT_TRUE(fs::is_directory(staging));
        EXPECT_TRUE(fs::is_empty(staging));
        EXPECT_FALSE(fs::exists(game / "AutoPatch/update/my/0/mirel.7z"));
        EXPECT_FALSE(fs::exists(game / "AutoPatch/update/my/0/checkdownloadlist.dat"));
    }

    // Watches the game folder and the mirel pack's folder for packs being opened.
    testsupport::OpenWatch WatchPacks() {
        // The mirel folder is created before the watch is set up on it, since the task has not
        // made it yet.
        fs::create_directories(MirelFolder());
        return testsupport::OpenWatch({game.path(), MirelFolder()});
    }
    fs::path MirelFolder() const { return game / "AutoPatch/update/my/0"; }

    // A pack that the downloader has just put in place is verified from the bytes as they arrived:
    // nothing opens it afterwards.
    static void ExpectNotReadAgain(testsupport::OpenWatch& watch, const std::vector<std::string>& packs) {
        for (const std::string& pack : packs) EXPECT_EQ(watch.OpensSinceArrival(pack), 0) << pack;
    }

    FastTimings timings;
    PackServer peer;
    EventService events;
    TempDir game;
    Listener listener;
};

// The four packs that the groups download. mirel.7z is watched separately.
const std::vector<std::string> kGroupPacks = {"vx.tpd", "data.tpd", "vx_1.tpd", "data_1.tpd"};

TEST_F(ResDownloadTaskTest, SuccessInstallsEverythingAndReportsTheFinish) {
    CResDownloadTask task;
    InitTask(task, peer.Base());
    auto watch = WatchPacks();
    ASSERT_EQ(task.Start(&listener), kResSuccess);
    // None of the group packs is opened again after it has arrived.
    ExpectNotReadAgain(watch, kGroupPacks);
    ExpectInstalled();
    // The CheckStatus and Finish sections both have to carry the version and both 100% figures.
    for (const char* section : {"CheckStatus", "Finish"}) {
        EXPECT_EQ(DownInfo(game, section, "Version"), "1234");
        EXPECT_EQ(DownInfo(game, section, "Downloaded"), "100%");
        EXPECT_EQ(DownInfo(game, section, "MirelExtracted"), "100%");
    }
    EXPECT_EQ(DownInfo(game, "Downloaded", "Downloaded"), "100%");
    EXPECT_EQ(DownInfo(game, "Error", "ErrorType"), "");
    // The counts are taken once each listed event has reached at least its given number.
    auto counts = events.CountsAtLeast({{"Install", 1}, {"Downloaded", 6}, {"Md5Check", 1}, {"Ready2Play", 1}});
    EXPECT_EQ(counts["Install"], 1);
    EXPECT_EQ(counts["Downloaded"], 6);
    EXPECT_EQ(counts["Md5Check"], 1);
    EXPECT_EQ(counts["Ready2Play"], 1);
    EXPECT_GE(counts["Decompress"], 1);
    EXPECT_EQ(counts["Error"], 0);
    // Sizes in whole megabytes: every download report carries the packs' 1.3 MB as 1 and claims no more
    // than that. Which report comes last is not fixed: a run's last reports can fall within the queue's
    // throttle and be dropped, and the end reaches the window as the result, not as a report.
    auto messages = listener.Messages();
    ASSERT_FALSE(messages.empty());
    for (const auto& message : messages) {
        if (message.kind == 2) continue;  // the unpacking's own figures
        EXPECT_EQ(message.fileSize, 1u) << "at " << message.percent << "%";
        EXPECT_LE(message.downSize, 1u) << "at " << message.percent << "%";
    }
}

TEST_F(ResDownloadTaskTest, DamagedDataPackFailsItsCheckAndIsDeleted) {
    // The damaged pack has the right size, so only the checksum can catch it.
    WriteFile(peer.www / "cdn/2/data.tpd", Pattern(600000, 99));  // same size, other bytes
    CResDownloadTask task;
    InitTask(task, peer.Base());
    auto watch = WatchPacks();
    EXPECT_EQ(task.Start(&listener), kResVerifyFailed);
    ExpectNotReadAgain(watch, kGroupPacks);
    EXPECT_FALSE(fs::exists(game / "data.tpd"));
    // vx.tpd passed its check and stays installed, while only data.tpd is deleted.
    EXPECT_EQ(ReadFile(game / "vx.tpd"), peer.packs["vx.tpd"]);
    EXPECT_EQ(DownInfo(game, "Error", "ErrorType"), "32");  // "22" and then "32"
    EXPECT_FALSE(fs::exists(game / "version.dat"));
    // Two Error events match the two error types written, "22" and then "32".
    auto counts = events.CountsAtLeast({{"Error", 2}});
    EXPECT_EQ(counts["Error"], 2);
    EXPECT_EQ(counts["Ready2Play"], 0);
}

TEST_F(ResDownloadTaskTest, DamagedMirelPackIsNeitherExtractedNorKept) {
    // The damaged mirel.7z keeps the published size and has other bytes.
    WriteFile(peer.www / "cdn/1/mirel.7z", Pattern(peer.packs["mirel.7z"].size(), 98));
    CResDownloadTask task;
    InitTask(task, peer.Base());
    auto watch = WatchPacks();
    EXPECT_EQ(task.Start(&listener), kResVerifyFailed);
    ExpectNotReadAgain(watch, {"mirel.7z"});
    EXPECT_EQ(DownInfo(game, "Error", "ErrorType"), "33");
    EXPECT_EQ(events.CountsAtLeast({{"Error", 1}})["Error"], 1);
    EXPECT_FALSE(fs::exists(game / "AutoPatch/update/my/0/mirel.7z"));
    // bin/client.dat would exist only if the damaged pack had been extracted.
    EXPECT_FALSE(fs::exists(game / "bin/client.dat"));
    EXPECT_FALSE(fs::exists(game / "version.dat"));
}

TEST_F(ResDownloadTaskTest, MissingPackFailsTheDownload) {
    struct Case {
        const char* pack;
        const char* errorType;
    } cases[] = {{"cdn/3/vx_1.tpd", ""}, {"cdn/1/mirel.7z", "23"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pack);
        const fs::path file = peer.www / c.pack;
        const std::string bytes = ReadFile(file);
        fs::remove(file);
        // Each case gets a fresh game folder, so the first case's files cannot affect the second.
        TempDir otherGame;
        CResDownloadTask task;
        ASSERT_TRUE(task.Init(peer.ca.caPem.c_str(), otherGame.str().c_str(), peer.dead.c_str(), peer.Base().c_str()));
        EXPECT_EQ(task.Start(&listener), kResDownloadFailed);
        EXPECT_FALSE(fs::exists(otherGame / "version.dat"));
        // Restoring the pack keeps the release whole for the next case.
        WriteFile(file, bytes);
    }
}

TEST_F(ResDownloadTaskTest, PacksAlreadyInPlaceAreOnlyProbed) {
    for (const char* pack : {"vx.tpd", "data.tpd", "vx_1.tpd", "data_1.tpd"}) WriteFile(game / pack, peer.packs[pack]);
    // mirel.7z is placed where the task downloads it, in folder 0 of the staging tree.
    WriteFile(game / "AutoPatch/update/my/0/mirel.7z", peer.packs["mirel.7z"]);
    CResDownloadTask task;
    InitTask(task, peer.Base());
    auto watch = WatchPacks();
    ASSERT_EQ(task.Start(&listener), kResSuccess);
    // Nothing arrived for them: they are verified by reading them.
    for (const std::string& pack : kGroupPacks) EXPECT_GE(watch.OpensSinceArrival(pack), 1) << pack;
    ExpectInstalled();
    // None of the five packs had its body sent.
    for (const char* uri : {"/cdn/1/mirel.7z", "/cdn/2/vx.tpd", "/cdn/2/data.tpd", "/cdn/3/vx_1.tpd", "/cdn/3/data_1.tpd"})
        EXPECT_TRUE(peer.server->BodyRequests(uri).empty()) << uri;
}

TEST_F(ResDownloadTaskTest, WrongPackInPlaceIsReplaced) {
    // A pack in place with the right size and the wrong bytes is downloaded again.
    WriteFile(game / "data.tpd", Pattern(600000, 97));
    CResDownloadTask task;
    InitTask(task, peer.Base());
    ASSERT_EQ(task.Start(&listener), kResSuccess);
    EXPECT_EQ(ReadFile(game / "data.tpd"), peer.packs["data.tpd"]);
}

TEST_F(ResDownloadTaskTest, StopInTheMiddleAndResumeInTheSameTask) {
    CResDownloadTask task;
    // The slow base keeps mirel.7z arriving long enough for a stop to land in the middle.
    InitTask(task, peer.SlowBase());
    int result = 0;
    std::thread run([&] { result = task.Start(&listener); });
    const fs::path partial = game / "AutoPatch/update/my/0/mirel.7z.jx!";
    // The loop waits up to 500 × 10 ms, 5 s, for more than 50000 bytes of the partial file.
    for (int i = 0; i < 500 && !(fs::exists(partial) && fs::file_size(partial) > 50000); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    task.Stop();
    run.join();
    EXPECT_EQ(result, kResStopped);
    const auto kept = fs::file_size(partial);
    EXPECT_GT(kept, 0u);
    // The partial file holds some of the pack but not all of it.
    EXPECT_LT(kept, peer.packs["mirel.7z"].size());
    EXPECT_EQ(DownInfo(game, "Pause", "MirelExtracted"), "0%");
    EXPECT_EQ(DownInfo(game, "Pause", "Version"), "1234");

    // The same task object is initialised again and resumed from the fast base.
    InitTask(task, peer.Base());
    ASSERT_EQ(task.Start(&listener), kResSuccess);
    ExpectInstalled();
    // Exactly one body request went out for mirel.7z, a range from the kept size, and it got a 206
    // reply.
    EXPECT_EQ(peer.server->BodyRequests("/cdn/1/mirel.7z", 1),
              (std::vector<std::string>{"\"bytes=" + std::to_string(kept) + "-\" 206"}));
    EXPECT_EQ(DownInfo(game, "Continue", "Version"), "1234");
    auto counts = events.CountsAtLeast({{"Pause", 1}, {"Continue", 1}, {"Install", 1}});
    EXPECT_EQ(counts["Pause"], 1);
    EXPECT_EQ(counts["Continue"], 1);
    EXPECT_EQ(counts["Install"], 1);
}

// The part on disk is hashed first, then the bytes that the server sends for the rest.
TEST_F(ResDownloadTaskTest, ResumedPackVerifiesFromItsPartOnDiskAndTheRest) {
    // 300000 bytes of data.tpd are left as a partial file, and the server is asked only for the
    // rest.
    const std::size_t kept = 300000;
    WriteFile(game / "data.tpd.jx!", peer.packs["data.tpd"].substr(0, kept));
    CResDownloadTask task;
    InitTask(task, peer.Base());
    auto watch = WatchPacks();
    ASSERT_EQ(task.Start(&listener), kResSuccess);
    ExpectNotReadAgain(watch, kGroupPacks);
    ExpectInstalled();
    EXPECT_EQ(peer.server->BodyRequests("/cdn/2/data.tpd", 1),
              (std::vector<std::string>{"\"bytes=" + std::to_string(kept) + "-\" 206"}));
}

// Stops the task from inside its progress delivery, as a window handling the message may.
class StoppingListener : public IJxResDownloadListen {
public:
    explicit StoppingListener(IJxDownloadTask* task) : task_(task) {}
    void OnProgress(int, double, const char*, std::uint32_t, std::uint32_t, std::uint32_t) override {
        // The exchange makes Stop run only once, however many messages arrive.
        if (!stopped_.exchange(true)) task_->Stop();
    }

private:
    IJxDownloadTask* task_;
    std::atomic<bool> stopped_{false};
};

TEST_F(ResDownloadTaskTest, StopFromInsideTheListenerEndsTheRun) {
    CResDownloadTask task;
    // The slow base keeps the run going until the first progress message comes in.
    InitTask(task, peer.SlowBase());
    StoppingListener stopping(&task);
    EXPECT_EQ(task.Start(&stopping), kResStopped);
}

TEST_F(ResDownloadTaskTest, ResumeInANewProcessAfterTheFirstWasKilled) {
    const fs::path partial = game / "AutoPatch/update/my/0/mirel.7z.jx!";
    // The child process runs the task, and the parent kills it mid-download.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        CResDownloadTask task;
        task.Init(peer.ca.caPem.c_str(), game.str().c_str(), peer.dead.c_str(), peer.SlowBase().c_str());
        Listener quiet;
        task.Start(&quiet);
        // _exit ends the child without running exit handlers or the test framework's teardown.
        _exit(0);
    }
    // The parent waits up to 1000 × 10 ms, 10 s, for more than 50000 bytes of the partial file.
    for (int i = 0; i < 1000 && !(fs::exists(partial) && fs::file_size(partial) > 50000); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // SIGKILL leaves the child no chance to clean up, and waitpid reaps it.
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    const auto kept = fs::file_size(partial);
    ASSERT_GT(kept, 0u);

    CResDownloadTask task;
    InitTask(task, peer.Base());
    ASSERT_EQ(task.Start(&listener), kResSuccess);
    ExpectInstalled();
    const auto asked = peer.server->BodyRequests("/cdn/1/mirel.7z", 1);
    ASSERT_EQ(asked.size(), 1u);
    // Only the start of a range request is checked here, not its exact offset.
    EXPECT_EQ(asked[0].rfind("\"bytes=", 0), 0u) << asked[0];
}

TEST_F(ResDownloadTaskTest, StalePartialFiles) {
    // Longer than the remote file: discarded and fetched whole.
    WriteFile(game / "vx.tpd.jx!", Pattern(500000, 96));
    // Shorter but not a part of it: the resumed pack fails its check and is deleted; the next run fetches it.
    WriteFile(game / "data.tpd.jx!", Pattern(1000, 95));
    CResDownloadTask task;
    InitTask(task, peer.Base());
    // data.tpd fails its check and is deleted, and vx.tpd is fetched whole and installed.
    EXPECT_EQ(task.Start(&listener), kResVerifyFailed);
    EXPECT_EQ(ReadFile(game / "vx.tpd"), peer.packs["vx.tpd"]);
    EXPECT_FALSE(fs::exists(game / "data.tpd"));
    // The second run of the same task fetches data.tpd whole and succeeds.
    ASSERT_EQ(task.Start(&listener), kResSuccess);
    ExpectInstalled();
}

TEST_F(ResDownloadTaskTest, UntrustedServerCertificateFailsTheRun) {
    // A CA the server's certificate was not issued by.
    const auto other = testsupport::MakeTestCa(peer.state / "other", "Other CA");
    CResDownloadTask task;
    ASSERT_TRUE(task.Init(other.caPem.c_str(), game.str().c_str(), peer.dead.c_str(), peer.Base().c_str()));
    EXPECT_EQ(task.Start(&listener), kResDownloadFailed);
    // A certificate failure is written as ErrorType "24".
    EXPECT_EQ(DownInfo(game, "Error", "ErrorType"), "24");
}

TEST_F(ResDownloadTaskTest, ReleasingADownloadingTaskStopsAndJoinsItsThreads) {
    auto* manager = CreateJxResDown();
    IJxDownloadTask* task = manager->CreateTask();
    ASSERT_TRUE(task->Init(peer.ca.caPem.c_str(), game.str().c_str(), peer.dead.c_str(), peer.SlowBase().c_str()));
    int result = 0;
    std::thread run([&] { result = task->Start(&listener); });
    const fs::path partial = game / "AutoPatch/update/my/0/mirel.7z.jx!";
    // The loop waits up to 5 s for mirel.7z to start arriving.
    for (int i = 0; i < 500 && !fs::exists(partial); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    manager->ReleaseTasks();  // waits for the Start running on the other thread to end
    run.join();
    EXPECT_EQ(result, kResStopped);
    // The manager is released only after the task's Start has returned.
    manager->Release();
}

}  // namespace
}  // namespace resdowntest
