#include "platform/Timer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>
#include <vector>

#include "platform/Sync.h"

namespace {

using platform::FakeClock;
using platform::PeriodicTimer;

constexpr auto kRealLimit = std::chrono::seconds(10);

// Polls cond in real time for at most ten seconds.
template <class Cond>
bool Eventually(Cond cond) {
    for (int i = 0; i < 10'000; ++i) {
        if (cond()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return cond();
}

TEST(PeriodicTimer, CallsBackOncePerPeriodOfTheFakeClock) {
    FakeClock clock(10'000);
    std::mutex m;
    std::vector<platform::Tick64> calls;
    PeriodicTimer timer;
    ASSERT_TRUE(timer.Start(100, [&] {
        std::lock_guard<std::mutex> g(m);
        calls.push_back(platform::GetTickCount64());
    }));
    ASSERT_TRUE(clock.WaitForWaiters(1));
    clock.Advance(99);
    clock.Advance(901);
    {
        std::lock_guard<std::mutex> g(m);
        ASSERT_EQ(calls.size(), 10u);
        for (std::size_t i = 0; i < calls.size(); ++i) EXPECT_EQ(calls[i], 10'100u + 100 * i);
    }
    timer.Kill();
    clock.Advance(1000);
    std::lock_guard<std::mutex> g(m);
    EXPECT_EQ(calls.size(), 10u);
}

TEST(PeriodicTimer, RunsOnTheRealClock) {
    std::atomic<int> calls{0};
    PeriodicTimer timer;
    ASSERT_TRUE(timer.Start(2, [&] { ++calls; }));
    EXPECT_TRUE(Eventually([&] { return calls.load() >= 5; }));
    EXPECT_TRUE(timer.Running());
    timer.Kill();
    EXPECT_FALSE(timer.Running());
    int after = calls.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(calls.load(), after);
}

TEST(PeriodicTimer, KillWaitsForTheRunningCallbackAndNoneFollows) {
    FakeClock clock;
    platform::Event release(true);
    std::atomic<int> entered{0}, finished{0};
    auto timer = std::make_unique<PeriodicTimer>();
    timer->Start(100, [&] {
        ++entered;
        platform::WaitForSingleObject(release, platform::INFINITE);
        ++finished;
    });
    ASSERT_TRUE(clock.WaitForWaiters(1));
    // Advance returns only after the callback it made due, so it runs on its own thread here.
    auto advance = std::async(std::launch::async, [&] { clock.Advance(100); });
    ASSERT_TRUE(Eventually([&] { return entered.load() == 1; }));
    std::atomic<bool> killReturned{false};
    auto kill = std::async(std::launch::async, [&] {
        timer->Kill();
        killReturned = true;
        return finished.load();
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_FALSE(killReturned);
    release.Set();
    ASSERT_EQ(kill.wait_for(kRealLimit), std::future_status::ready);
    EXPECT_EQ(kill.get(), 1);  // the callback had finished when Kill returned
    ASSERT_EQ(advance.wait_for(kRealLimit), std::future_status::ready);
    timer.reset();  // the owner frees what the callback used
    clock.Advance(1000);
    EXPECT_EQ(entered, 1);
}

TEST(PeriodicTimer, KillFromInsideTheCallbackEndsTheCalls) {
    FakeClock clock;
    std::atomic<int> calls{0};
    std::atomic<bool> restarted{true};
    PeriodicTimer timer;
    timer.Start(50, [&] {
        if (++calls < 3) return;
        restarted = timer.Start(50, [] {});  // refused: not from its own callback
        timer.Kill();
    });
    ASSERT_TRUE(clock.WaitForWaiters(1));
    clock.Advance(1000);
    EXPECT_EQ(calls, 3);
    EXPECT_FALSE(timer.Running());
    EXPECT_FALSE(restarted);
}

// A worker's final report and the owner's stop may kill the same timer at once: both calls must return
// (after the running callback) without joining the timer thread twice.
TEST(PeriodicTimer, KillFromTwoThreadsAtOnceIsSafe) {
    FakeClock clock;
    PeriodicTimer timer;
    for (int round = 0; round < 200; ++round) {
        ASSERT_TRUE(timer.Start(10, [] {}));
        std::atomic<int> ready{0};
        auto kill = [&] {
            ++ready;
            while (ready.load() < 2) std::this_thread::yield();
            timer.Kill();
        };
        std::thread first(kill), second(kill);
        first.join();
        second.join();
        EXPECT_FALSE(timer.Running());
    }
}

TEST(PeriodicTimer, ALongCallbackDelaysTheNextCallInsteadOfPilingUp) {
    FakeClock clock;
    std::vector<platform::Tick64> calls;
    PeriodicTimer timer;
    timer.Start(100, [&] {
        calls.push_back(platform::GetTickCount64());
        // The first call takes 250 ms of clock time (the test advances it on its own thread).
        if (calls.size() == 1) platform::Sleep(250);
    });
    ASSERT_TRUE(clock.WaitForWaiters(1));
    platform::Tick64 start = clock.Now();
    clock.Advance(600);
    timer.Kill();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0], start + 100);
    EXPECT_EQ(calls[1], start + 450);  // 350 was already past when the first call returned
    EXPECT_EQ(calls[2], start + 550);
}

TEST(PeriodicTimer, RestartsWithANewCallback) {
    FakeClock clock;
    std::atomic<int> first{0}, second{0};
    PeriodicTimer timer;
    timer.Start(10, [&] { ++first; });
    ASSERT_TRUE(clock.WaitForWaiters(1));
    clock.Advance(30);
    ASSERT_TRUE(timer.Start(20, [&] { ++second; }));
    ASSERT_TRUE(clock.WaitForWaiters(1));
    clock.Advance(40);
    EXPECT_EQ(first, 3);
    EXPECT_EQ(second, 2);
}

}  // namespace
