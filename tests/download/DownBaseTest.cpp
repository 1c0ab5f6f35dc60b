/*
 * Exercises the download base's progress timer, byte counter and resume header helpers directly. A
 * fake clock drives the tick count, so the speed, percent and time left that NnProgressTimer
 * writes into a report can be checked against exact numbers. The header helpers run against a
 * scratch file in a temporary folder.
 */
#include "download/DownBase.h"

#include <gtest/gtest.h>

#include "download/NnSettings.h"
#include "platform/Clock.h"
#include "tests/support/TempDir.h"

namespace {

using testsupport::TempDir;

// A report without a notify window: the timer's arithmetic shows in `sent`.
struct Reporter {
    // The timer reads done and total through this pointer, so values written by Set are what it
    // sees at its next call.
    Reporter() { report.progress = &progress; }
    void Set(std::uint64_t done, std::uint64_t total) {
        progress.done = done;
        progress.total = total;
    }
    NnProgressBlock progress;
    NnReport report;
};

TEST(DownBaseTest, ProgressSamplesSpeedAndTimeLeft) {
    platform::FakeClock clock;
    Reporter r;
    // Starting the sample at the current fake tick makes the first 1001 ms advance count as a
    // whole sampling interval.
    r.report.sampleTick = platform::GetTickCount();
    const std::uint64_t total = 10'001'001'000;
    r.Set(0, total);
    clock.Advance(1001);
    r.Set(1'001'000, total);  // 1,000 bytes per ms
    // 1,001,000 bytes over 1001 ms gives 1000 bytes per ms; as a share of the total that is about
    // 0.01 percent, which reads as 0.
    NnProgressTimer(&r.report);
    EXPECT_DOUBLE_EQ(r.report.sent.speed, 1000.0);
    EXPECT_EQ(r.report.sent.percent, 0);
    // 10,000,000,000 bytes left at 1,000 bytes per ms: 10,000 s = 2 h 46 min 40 s.
    EXPECT_EQ(r.report.sent.hours, 2);
    EXPECT_EQ(r.report.sent.minutes, 46);
    EXPECT_EQ(r.report.sent.seconds, 40);

    // Bytes stopped arriving: the next sample shows speed 0 and no time left.
    clock.Advance(1001);
    NnProgressTimer(&r.report);
    EXPECT_DOUBLE_EQ(r.report.sent.speed, 0.0);
    EXPECT_EQ(r.report.sent.hours + r.report.sent.minutes + r.report.sent.seconds, 0);

    r.Set(total / 2, total);
    clock.Advance(10);
    NnProgressTimer(&r.report);  // no sample within the second, but the percent follows
    EXPECT_EQ(r.report.sent.percent, 50);
}

TEST(DownBaseTest, EmptyTotalNeverDivides) {
    platform::FakeClock clock;
    Reporter r;
    // With a zero total, percent and time left stay 0, whether or not bytes were counted or a
    // sampling interval passed.
    r.Set(0, 0);
    NnProgressTimer(&r.report);
    EXPECT_EQ(r.report.sent.percent, 0);
    r.Set(10, 0);
    clock.Advance(1001);
    NnProgressTimer(&r.report);
    EXPECT_EQ(r.report.sent.percent, 0);
    EXPECT_EQ(r.report.sent.hours + r.report.sent.minutes + r.report.sent.seconds, 0);
}

TEST(DownBaseTest, ByteCounterAddsUnderTheLock) {
    NnProgressBlock progress;
    // Two calls add up into done: 256 + 100 = 356.
    NnCountBytes(256, &progress);
    NnCountBytes(100, &progress);
    EXPECT_EQ(progress.done, 356u);
}

TEST(DownBaseTest, ResumeHeaderSlots) {
    TempDir dir;
    NnFile header;
    ASSERT_TRUE(header.Open((dir / "f.jx$").string(), NnFile::Mode::OpenAlways));
    std::uint64_t value = 0;
    EXPECT_TRUE(GetDownloadSize(&header, 3, &value));  // never written: 0
    EXPECT_EQ(value, 0u);
    std::uint64_t size = 300001, doneA = 1234, doneB = 150000;
    EXPECT_TRUE(SetDownloadSize(&header, 0, &size));
    EXPECT_TRUE(SetDownloadSize(&header, 1, &doneA));
    EXPECT_TRUE(SetDownloadSize(&header, 2, &doneB));
    EXPECT_EQ(header.Size(), 48);
    for (auto [slot, want] : {std::pair{0, size}, {1, doneA}, {2, doneB}, {5, std::uint64_t{0}}}) {
        EXPECT_TRUE(GetDownloadSize(&header, slot, &value));
        EXPECT_EQ(value, want) << slot;
    }
    // Slots 0 through 5 are usable; slot 6 is refused for reading and for writing, and a header
    // that was never opened fails a read.
    EXPECT_FALSE(GetDownloadSize(&header, 6, &value));
    EXPECT_FALSE(SetDownloadSize(&header, 6, &size));
    NnFile closed;
    EXPECT_FALSE(GetDownloadSize(&closed, 0, &value));
}

}  // namespace
