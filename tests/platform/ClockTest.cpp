/*
 * Tests the platform clock in two modes: the real tick counters and waits, and a FakeClock that
 * stands in for time while it exists. Under a FakeClock, Sleep, WaitUntil and PollUntil block
 * until Advance or RunAdvancing moves fake time past their deadlines. Tests first call
 * WaitForWaiters so the blocked threads are counted before time moves. A thread that wants Advance
 * to wait for it to wake holds a ClockDrivenThread for its scope. Destroying the clock hands any
 * remaining waiters back to real time.
 */
#include "platform/Clock.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace {

using platform::FakeClock;

TEST(Clock, RealTickIsMonotonicAndItsLow32BitsAreTheTickCount) {
    platform::Tick64 a = platform::GetTickCount64();
    platform::Sleep(15);
    platform::Tick64 b = platform::GetTickCount64();
    // At least the 15 ms slept; the 5 s ceiling leaves room for a slow machine.
    EXPECT_GE(b - a, 15u);
    EXPECT_LT(b - a, 5000u);
    std::uint32_t low = platform::GetTickCount();
    // The 32-bit tick is compared through unsigned subtraction, so a wrap between the two reads
    // still gives a small gap: with b at 0x1'0000'0005 and then low at 7, the gap is 2.
    EXPECT_LE(static_cast<std::uint32_t>(low - static_cast<std::uint32_t>(b)), 1000u);
}

TEST(Clock, RealWaitUntilEndsAtTheDeadlineOrWhenThePredicateHolds) {
    std::mutex m;
    std::condition_variable cv;
    std::unique_lock<std::mutex> lock(m);
    // The predicate never holds, so this returns false once the 10 ms deadline passes.
    EXPECT_FALSE(platform::WaitUntil(cv, lock, platform::DeadlineAfter(10), [] { return false; }));
    bool flag = false;
    // The setter needs m, which WaitUntil releases only while it waits, so the flag changes only
    // while the waiter is blocked.
    std::thread setter([&] {
        std::lock_guard<std::mutex> g(m);
        flag = true;
        cv.notify_all();
    });
    EXPECT_TRUE(platform::WaitUntil(cv, lock, platform::DeadlineAfter(10'000), [&] { return flag; }));
    lock.unlock();
    setter.join();
}

TEST(Clock, DeadlineHelpers) {
    FakeClock clock(5000);
    // With fake time standing at 5000: 100 ms ahead is 5100.
    EXPECT_EQ(platform::DeadlineAfter(100), 5100u);
    // INFINITE and kNoDeadline map to each other in both directions.
    EXPECT_EQ(platform::DeadlineAfter(platform::INFINITE), platform::kNoDeadline);
    EXPECT_EQ(platform::MillisecondsUntil(5100), 100u);
    // A deadline already passed gives 0, never a negative remainder.
    EXPECT_EQ(platform::MillisecondsUntil(4000), 0u);
    EXPECT_EQ(platform::MillisecondsUntil(platform::kNoDeadline), platform::INFINITE);
}

TEST(FakeClock, TimeStandsStillUntilAdvancedAndTheTickWraps) {
    // Starts 256 ticks before the 32-bit counter wraps; advancing by 0x200 reaches 0x1'0000'0100
    // on the 64-bit counter and 0x100 on the 32-bit one.
    FakeClock clock(0xFFFFFF00ull);
    EXPECT_EQ(platform::GetTickCount(), 0xFFFFFF00u);
    std::uint32_t before = platform::GetTickCount();
    clock.Advance(0x200);
    EXPECT_EQ(platform::GetTickCount(), 0x100u);
    EXPECT_EQ(platform::GetTickCount64(), 0x100000100ull);
    // Elapsed time across the wrap, the way callers measure it.
    EXPECT_EQ(static_cast<std::uint32_t>(platform::GetTickCount() - before), 0x200u);
}

// A sleeper that records the tick at which it woke; as a clock-driven thread, Advance waits for the record.
void SleepAndRecord(std::uint32_t ms, std::mutex& m, std::vector<std::pair<std::uint32_t, platform::Tick64>>& log) {
    platform::ClockDrivenThread driven;
    platform::Sleep(ms);
    std::lock_guard<std::mutex> g(m);
    log.emplace_back(ms, platform::GetTickCount64());
}

TEST(FakeClock, AdvanceStepsThroughEveryDeadlineInOrder) {
    FakeClock clock(1000);
    std::mutex m;
    std::vector<std::pair<std::uint32_t, platform::Tick64>> log;
    std::thread a([&] { SleepAndRecord(300, m, log); });
    std::thread b([&] { SleepAndRecord(100, m, log); });
    // Both threads must be blocked in Sleep, with deadlines 1100 and 1300, before time moves.
    ASSERT_TRUE(clock.WaitForWaiters(2));
    // Now 1099, one tick short of the earlier deadline, so nothing wakes.
    clock.Advance(99);
    {
        std::lock_guard<std::mutex> g(m);
        EXPECT_TRUE(log.empty());
    }
    // This jumps from 1099 to 2099, but the clock stops at 1100 and then at 1300. Each sleeper
    // therefore records its own deadline rather than 2099.
    clock.Advance(1000);
    {
        std::lock_guard<std::mutex> g(m);
        ASSERT_EQ(log.size(), 2u);
        EXPECT_EQ(log[0], std::make_pair(100u, platform::Tick64{1100}));
        EXPECT_EQ(log[1], std::make_pair(300u, platform::Tick64{1300}));
    }
    EXPECT_EQ(clock.Now(), 2099u);
    a.join();
    b.join();
}

TEST(FakeClock, SleepLoopsOnManyThreadsWakeExactlyOnTheirTicks) {
    FakeClock clock(0);
    // Thread t sleeps 7 + 5t ms per round, so the slowest thread, at 32 ms, ends at tick 640 after
    // 20 rounds.
    constexpr int kThreads = 6, kRounds = 20;
    std::mutex m;
    std::vector<std::vector<platform::Tick64>> wakes(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            platform::ClockDrivenThread driven;
            for (int r = 0; r < kRounds; ++r) {
                platform::Sleep(static_cast<std::uint32_t>(7 + 5 * t));
                std::lock_guard<std::mutex> g(m);
                wakes[t].push_back(platform::GetTickCount64());
            }
        });
    }
    ASSERT_TRUE(clock.WaitForWaiters(kThreads));
    // Uneven steps that cut through many deadlines at once.
    for (std::uint64_t step : {1u, 13u, 2u, 40u, 97u, 3u, 250u, 1000u}) clock.Advance(step);
    for (auto& t : threads) t.join();
    for (int t = 0; t < kThreads; ++t) {
        ASSERT_EQ(wakes[t].size(), static_cast<std::size_t>(kRounds));
        // Each Sleep starts at the tick of the previous wake, so wakes fall on exact multiples.
        // For example, thread 1 in round 2 wakes at 12 × 3 = 36.
        for (int r = 0; r < kRounds; ++r) EXPECT_EQ(wakes[t][r], static_cast<platform::Tick64>((7 + 5 * t) * (r + 1)));
    }
}

TEST(FakeClock, RunAdvancingLetsTimePassAsFastAsTheWaitsNeed) {
    FakeClock clock(1000);
    // RunAdvancing moves time forward only as far as each wait needs: 1000 + 500 + 100 = 1600.
    // Afterwards no deadline is pending.
    platform::Tick64 woke = platform::RunAdvancing(clock, [] {
        platform::Sleep(500);
        platform::Sleep(100);
        return platform::GetTickCount64();
    });
    EXPECT_EQ(woke, 1600u);
    EXPECT_EQ(clock.Now(), 1600u);
    EXPECT_EQ(clock.NextDeadline(), platform::kNoDeadline);
    EXPECT_FALSE(clock.AdvanceToNextDeadline());
}

TEST(FakeClock, WaitUntilReturnsOnThePredicateBeforeItsDeadline) {
    FakeClock clock;
    std::mutex m;
    std::condition_variable cv;
    bool ready = false;
    std::atomic<int> result{-1};
    std::thread waiter([&] {
        std::unique_lock<std::mutex> lock(m);
        // The clock is never advanced, so only the predicate can end this 60 s wait.
        result = platform::WaitUntil(cv, lock, platform::DeadlineAfter(60'000), [&] { return ready; }) ? 1 : 0;
    });
    ASSERT_TRUE(clock.WaitForWaiters(1));
    {
        std::lock_guard<std::mutex> g(m);
        ready = true;
    }
    cv.notify_all();
    waiter.join();
    EXPECT_EQ(result, 1);
    // A waiter that has returned is no longer counted.
    EXPECT_EQ(clock.Waiters(), 0);
}

TEST(FakeClock, WaitUntilTimesOutWhenAdvancedPastItsDeadline) {
    FakeClock clock;
    std::mutex m;
    std::condition_variable cv;
    std::atomic<int> result{-1};
    std::thread waiter([&] {
        std::unique_lock<std::mutex> lock(m);
        result = platform::WaitUntil(cv, lock, platform::DeadlineAfter(5000), [] { return false; }) ? 1 : 0;
    });
    ASSERT_TRUE(clock.WaitForWaiters(1));
    // One tick short of the 5000 ms deadline, the waiter is still blocked.
    clock.Advance(4999);
    EXPECT_EQ(result, -1);
    // The last tick reaches the deadline, so WaitUntil returns false.
    clock.Advance(1);
    waiter.join();
    EXPECT_EQ(result, 0);
}

TEST(FakeClock, SleepZeroAndPassedDeadlinesDoNotBlock) {
    FakeClock clock;
    // A zero sleep returns without any Advance, even on a thread that does not hold a
    // ClockDrivenThread.
    platform::Sleep(0);
    std::mutex m;
    std::condition_variable cv;
    std::unique_lock<std::mutex> lock(m);
    // A deadline equal to Now already counts as passed.
    EXPECT_FALSE(platform::WaitUntil(cv, lock, clock.Now(), [] { return false; }));
}

TEST(FakeClock, PollUntilWakesOnDataAndOnTheDeadline) {
    FakeClock clock;
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    std::atomic<int> result{-2};
    std::thread waiter([&] {
        pollfd p{fds[0], POLLIN, 0};
        result = platform::PollUntil(&p, 1, platform::DeadlineAfter(1000));
    });
    ASSERT_TRUE(clock.WaitForWaiters(1));
    // With no data, PollUntil reports 0 ready descriptors once time reaches its deadline.
    clock.Advance(1000);
    waiter.join();
    EXPECT_EQ(result, 0);

    std::thread reader([&] {
        pollfd p{fds[0], POLLIN, 0};
        result = platform::PollUntil(&p, 1, platform::DeadlineAfter(1000));
    });
    ASSERT_TRUE(clock.WaitForWaiters(1));
    // Data ends the poll with one ready descriptor, and no fake time passes.
    ASSERT_EQ(write(fds[1], "x", 1), 1);
    reader.join();
    EXPECT_EQ(result, 1);
    close(fds[0]);
    close(fds[1]);
}

TEST(FakeClock, RemovingTheClockHandsWaitersBackToTheRealClock) {
    std::atomic<bool> done{false};
    std::thread waiter;
    {
        FakeClock clock(0);  // a deadline of tick 50 has long passed on the real clock
        waiter = std::thread([&] {
            platform::Sleep(50);
            done = true;
        });
        // The clock is destroyed while the sleeper is blocked. It then waits on real time, where
        // tick 50 is long past.
        ASSERT_TRUE(clock.WaitForWaiters(1));
    }
    waiter.join();
    EXPECT_TRUE(done);
}

}  // namespace
