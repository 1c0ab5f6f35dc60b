// Progress figures, texts, the message throttle and the threshold events of the resource task, with
// the layer's fake clock where time matters. Events go to the event service stand-in.
#include "platform/Clock.h"
#include "report/DownInfo.h"
#include "tests/update/ResDownloadFixture.h"

namespace resdowntest {
namespace {

using JxResDownloadTask::CDeCompressProgress;
using JxResDownloadTask::CResDownloadTask;

// Bytes in a megabyte: 1024 × 1024.
constexpr double kMB = 1048576.0;

// Keeps each delivered message in order. The speed argument is dropped and stored as 0.
class Recorder : public IJxResDownloadListen {
public:
    void OnProgress(int percent, double, const char* text, std::uint32_t downSize, std::uint32_t fileSize,
                    std::uint32_t kind) override {
        got.push_back({percent, 0, text, downSize, fileSize, kind});
    }
    std::vector<ResProgressMessage> got;
};

// Builds a transfer context whose received bytes are megabytes × kMB, truncated to a whole number;
// for example, 1.5 gives 1572864 bytes.
CurlTransferCtx Transfer(int kind, double megabytes, double speed = 0) {
    CurlTransferCtx ctx;
    ctx.kind = kind;
    ctx.received = static_cast<std::uint64_t>(megabytes * kMB);
    ctx.speed = speed;
    return ctx;
}

void Report(CResDownloadTask& task, const CurlTransferCtx& ctx, int kind = 0) { task.ReportProgress(&ctx, kind); }

// The text of the next report of a task, through its queue.
std::string NextText(CResDownloadTask& task, const CurlTransferCtx& ctx, int kind) {
    // Moving the last queue time 2 s back puts this report outside the one-second throttle, so it
    // is queued.
    task.m_dwLastQueueTick = platform::GetTickCount() - 2000;
    task.ReportProgress(&ctx, kind);
    Recorder recorder;
    // The loop drains the queue, and the text of the last message delivered is returned; "<no
    // message>" comes back when nothing was queued.
    while (task.m_pQueue->DeliverNext(&recorder)) {
    }
    return recorder.got.empty() ? "<no message>" : recorder.got.back().text;
}

class ResDownloadProgressTest : public ::testing::Test {
protected:
    void SetUp() override {
        // DownInfo entries go to an ini file in this test's own temporary folder.
        SetDownInfoPath(platform::AnsiToWide((game / "downinfo.ini").string()));
        // Events of tests without the stand-in go to a loopback port where nothing listens.
        LaunchEventSettings settings;
        settings.endpoint = "http://127.0.0.1:" + std::to_string(testsupport::FreePort()) + "/mobile/event";
        SetLaunchEventSettings(settings);
    }
    // Resetting the event settings keeps later tests from sending to this test's port.
    void TearDown() override { SetLaunchEventSettings(LaunchEventSettings{}); }
    TempDir game;
};

TEST_F(ResDownloadProgressTest, PercentOfAllPacksAndAbove98ShowsAs100) {
    CResDownloadTask task;
    task.m_dTotalMB = 2000;
    // 1974 of 2000 MB is 98.7%, which is truncated to 98.
    Report(task, Transfer(kFileData, 1974));
    EXPECT_EQ(task.m_nPercent, 98);
    // 1980 of 2000 MB is 99%, which is above 98, so 100 is shown.
    Report(task, Transfer(kFileData, 1980));
    EXPECT_EQ(task.m_nPercent, 100);
}

TEST_F(ResDownloadProgressTest, KeptPackCountsFromTheFirstReport) {
    CResDownloadTask task;
    task.m_dTotalMB = 400;
    // 200 MB of data pack was already on disk before this run.
    task.m_dKeptData = 200 * kMB;
    // The transfer has received nothing yet, so the done figure and the 50% (200 of 400 MB) come
    // from the kept bytes alone.
    Report(task, Transfer(kFileVx, 0));
    EXPECT_DOUBLE_EQ(task.m_dDoneMB, 200);
    EXPECT_EQ(task.m_nPercent, 50);
}

TEST_F(ResDownloadProgressTest, NoTotalAndNoSpeedGiveNoDivision) {
    CResDownloadTask task;
    // With no total set, the percent stays 0 instead of dividing by zero.
    EXPECT_EQ(NextText(task, Transfer(kFileVx, 5), 0), "");  // the status text of kind 0 is empty
    EXPECT_EQ(task.m_nPercent, 0);
    task.m_dTotalMB = 10;
    // 5 of 10 MB gives 50%.
    EXPECT_EQ(NextText(task, Transfer(kFileVx, 5), 1), "Verifiying files..");
    EXPECT_EQ(task.m_nPercent, 50);
}

TEST_F(ResDownloadProgressTest, RemainingTimeFromTheAverageSpeed) {
    struct Case {
        double leftMB;
        double average;
        const char* text;
    } cases[] = {
        {100, 500, "Remaining time:  00:03:24"},  // 204.8 s
        {7200, 1024, ""},                         // exactly two hours: the status text
        {100, 0.5, ""},                           // an average below 1 KB/s gives no estimate
    };
    for (const auto& c : cases) {
        CResDownloadTask task;
        // The transfer below reports 100 MB done, so exactly leftMB is left; for example, 100 MB
        // at 500 KB/s is 102400 / 500 = 204.8 s.
        task.m_dTotalMB = 100 + c.leftMB;
        task.m_dAvgSpeed = c.average;
        task.m_dPrevSpeed = c.average;
        task.m_bFullDownloading = true;
        // The left MB and the average are printed on failure so the failing case can be told
        // apart.
        EXPECT_EQ(NextText(task, Transfer(kFileVx, 100), 0), c.text) << c.leftMB << " " << c.average;
    }
}

TEST_F(ResDownloadProgressTest, StaleSpeedsDropToZero) {
    platform::FakeClock clock;
    CResDownloadTask task;
    task.m_dTotalMB = 100;
    const CurlTransferCtx none;
    Report(task, Transfer(kFileVx, 1, 300));
    // A mirel.7z report's speed of 50 is not taken, so the speed stays at the vx.tpd figure.
    Report(task, Transfer(kFileMirel, 1, 50));  // mirel.7z is not downloading
    EXPECT_EQ(task.m_dSpeed, 300);
    // Exactly 5000 ms later the speed still counts as fresh.
    clock.Advance(5000);
    task.ReportProgress(&none, 0);
    EXPECT_EQ(task.m_dSpeed, 300);
    // One millisecond more, at 5001 ms, and the speed is stale and drops to 0.
    clock.Advance(1);
    task.ReportProgress(&none, 0);
    EXPECT_EQ(task.m_dSpeed, 0);
}

// The page keeps Stop off from the first record that is not a running transfer's: while a pack still
// arrives, verification, extraction and finish reports carry the download's figures as a transfer's.
TEST_F(ResDownloadProgressTest, ReportsWhileAPackArrivesAreTheDownloads) {
    struct Case {
        int kind;
        bool packArriving;
        std::uint32_t sentKind;
        int percent;
        std::uint32_t fileSize;
    } cases[] = {
        {1, true, 0, 50, 100},  {2, true, 0, 50, 100},  // the download's figures
        {1, false, 1, 50, 100}, {2, false, 2, 25, 1},   // the extraction's done bytes in the file size's place
    };
    for (const auto& c : cases) {
        CResDownloadTask task;
        task.m_dTotalMB = 100;
        // 50 MB of vx.tpd already on disk out of 100 MB total gives the download's 50%.
        task.m_dKeptVx = 50 * kMB;
        // The extraction is 1 of 4 done, which is its 25%.
        task.m_dDecompressTotal = 4;
        task.m_dDecompressDone = 1;
        task.m_nDecompressPercent = 25;
        task.m_bIncDownloading = c.packArriving;
        SCOPED_TRACE(std::to_string(c.kind) + (c.packArriving ? " while a pack arrives" : " after the packs"));
        const CurlTransferCtx none;
        task.m_dwLastQueueTick = platform::GetTickCount() - 2000;
        task.ReportProgress(&none, c.kind);
        Recorder recorder;
        // A message is always queued, because the last queue time was moved back past the
        // throttle.
        ASSERT_TRUE(task.m_pQueue->DeliverNext(&recorder));
        EXPECT_EQ(recorder.got.back().kind, c.sentKind);
        EXPECT_EQ(recorder.got.back().percent, c.percent);
        EXPECT_EQ(recorder.got.back().fileSize, c.fileSize);
    }
}

TEST_F(ResDownloadProgressTest, AtMostOneMessagePerSecond) {
    platform::FakeClock clock;
    CResDownloadTask task;
    task.m_dTotalMB = 100;
    Recorder recorder;
    // Reports arrive at 0 ms, 600 ms and 1100 ms. The 600 ms report falls within a second of the
    // first and is dropped, while the 1100 ms report goes out.
    Report(task, Transfer(kFileVx, 1));
    clock.Advance(600);
    Report(task, Transfer(kFileVx, 2));
    clock.Advance(500);
    Report(task, Transfer(kFileVx, 3));
    while (task.m_pQueue->DeliverNext(&recorder)) {
    }
    ASSERT_EQ(recorder.got.size(), 2u);
    EXPECT_EQ(recorder.got[0].downSize, 1u);
    EXPECT_EQ(recorder.got[1].downSize, 3u);
    // Sizes go out in whole megabytes: 3 MB done of the 100 MB total.
    EXPECT_EQ(recorder.got[1].fileSize, 100u);
}

TEST_F(ResDownloadProgressTest, StatusDotsCycle) {
    CResDownloadTask task;
    std::vector<std::string> texts;
    for (int i = 0; i < 6; ++i) {
        std::string text;
        // Each call on kind 1 moves the dots on by one, cycling 2, 3, 1.
        task.StatusText(1, &text);
        texts.push_back(text);
    }
    EXPECT_EQ(texts, (std::vector<std::string>{"Verifiying files..", "Verifiying files...", "Verifiying files.",
                                               "Verifiying files..", "Verifiying files...", "Verifiying files."}));
    std::string text = "kept";
    // Kind 0 leaves the caller's text untouched.
    task.StatusText(0, &text);
    EXPECT_EQ(text, "kept");
}

TEST_F(ResDownloadProgressTest, JumpTo100SendsEveryDownloadedThresholdOncePerProcess) {
    EventService events;
    ASSERT_TRUE(CreateDownInfoIni());
    CResDownloadTask task;
    task.m_strVersion = "1234";
    task.m_dTotalMB = 10;
    // One report goes from 0 straight to 100%, and every Downloaded threshold passed is sent, six
    // events in all.
    Report(task, Transfer(kFileVx, 10));
    EXPECT_EQ(DownInfo(game, "Downloaded", "Downloaded"), "100%");
    EXPECT_EQ(DownInfo(game, "Downloaded", "Version"), "1234");
    CResDownloadTask later;
    later.m_dTotalMB = 10;
    // A second task in the same process reaches 100% again, but no further events may follow.
    Report(later, Transfer(kFileVx, 10));
    EXPECT_EQ(events.Counts(6)["Downloaded"], 6);
    // The wait gives any late event time to arrive before the count is checked again.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(events.Counts()["Downloaded"], 6);
}

TEST_F(ResDownloadProgressTest, ExtractionThresholdsSendTheirEventsOncePerProcess) {
    EventService events;
    ASSERT_TRUE(CreateDownInfoIni());
    CResDownloadTask task;
    CDeCompressProgress sink;
    sink.task = &task;
    sink.SetTotal(100);
    EXPECT_EQ(task.m_dDecompressTotal, 100);
    // SetCompleted takes a pointer to the done count. Steps 4, 5, 29, 30 and 100 out of 100 walk
    // the extraction to 100%.
    for (UInt64 done : {4, 5, 29, 30, 100}) sink.SetCompleted(&done);
    EXPECT_EQ(task.m_nDecompressPercent, 100);
    EXPECT_EQ(DownInfo(game, "Decompress", "MirelExtracted"), "100%");
    CResDownloadTask second;
    // The same sink now feeds another task in the same process, and the second task's extraction
    // must send no further Decompress events.
    sink.task = &second;
    sink.SetTotal(10);
    for (UInt64 done : {1, 10}) sink.SetCompleted(&done);
    EXPECT_EQ(events.Counts(3)["Decompress"], 3);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(events.Counts()["Decompress"], 3);
}

}  // namespace
}  // namespace resdowntest
