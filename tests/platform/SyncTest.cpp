/*
 * Tests the sync layer's Event, its wait functions and CriticalSection. Timed waits park on
 * FakeClock: tests call WaitForWaiters to learn that a thread is blocked and Advance to reach a
 * time-out. kRealLimit bounds the real time spent on waits that should end by a signal.
 * Event(true) is used as a manual-reset event that stays set after releasing waiters. Event(false)
 * is used as an auto-reset event whose signal a successful wait consumes.
 */
#include "platform/Sync.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

namespace {

using platform::Event;
using platform::FakeClock;
using platform::INFINITE;
using platform::WAIT_FAILED;
using platform::WAIT_OBJECT_0;
using platform::WAIT_TIMEOUT;

// A real-time bound on futures that should finish once signalled. Reaching it means a waiter was
// never released.
constexpr auto kRealLimit = std::chrono::seconds(10);

TEST(Event, ManualResetStaysSetAndReleasesEveryWaiter) {
    Event e(true);
    auto a = std::async(std::launch::async, [&] { return platform::WaitForSingleObject(e, INFINITE); });
    auto b = std::async(std::launch::async, [&] { return platform::WaitForSingleObject(e, INFINITE); });
    e.Set();
    ASSERT_EQ(a.wait_for(kRealLimit), std::future_status::ready);
    ASSERT_EQ(b.wait_for(kRealLimit), std::future_status::ready);
    EXPECT_EQ(a.get(), WAIT_OBJECT_0);
    EXPECT_EQ(b.get(), WAIT_OBJECT_0);
    EXPECT_TRUE(e.IsSet());
    e.Reset();
    EXPECT_FALSE(e.IsSet());
    EXPECT_EQ(platform::WaitForSingleObject(e, 0), WAIT_TIMEOUT);
}

TEST(Event, AutoResetReleasesOneWaiterPerSet) {
    FakeClock clock;
    Event e(false);
    std::atomic<int> released{0};
    // Both threads park with a 60000 ms fake time-out, and the clock never advances, so only Set
    // can release them.
    auto waitOnce = [&] {
        if (platform::WaitForSingleObject(e, 60'000) == WAIT_OBJECT_0) ++released;
    };
    std::thread a(waitOnce), b(waitOnce);
    ASSERT_TRUE(clock.WaitForWaiters(2));
    e.Set();
    // Polls for up to about 10 s of real time for the first release. The 20 ms that follow give a
    // second release time to show up if one happened.
    for (int i = 0; i < 10'000 && released.load() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Exactly one waiter leaves; the other stays parked on the clock.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(released, 1);
    EXPECT_EQ(clock.Waiters(), 1);
    EXPECT_FALSE(e.IsSet());
    e.Set();
    a.join();
    b.join();
    EXPECT_EQ(released, 2);
    EXPECT_FALSE(e.IsSet());
}

TEST(Event, InitiallySetAutoEventIsTakenByTheFirstWait) {
    // The second argument makes the event start set. The first zero-time wait consumes the signal
    // and the second times out.
    Event e(false, true);
    EXPECT_EQ(platform::WaitForSingleObject(e, 0), WAIT_OBJECT_0);
    EXPECT_EQ(platform::WaitForSingleObject(e, 0), WAIT_TIMEOUT);
}

TEST(Wait, TimesOutOnTheLayersClock) {
    FakeClock clock;
    Event e(true);
    auto result = std::async(std::launch::async, [&] { return platform::WaitForSingleObject(e, 500); });
    ASSERT_TRUE(clock.WaitForWaiters(1));
    // At 499 of 500 ms the wait is still blocked, and the last millisecond ends it with
    // WAIT_TIMEOUT.
    clock.Advance(499);
    EXPECT_EQ(result.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
    clock.Advance(1);
    EXPECT_EQ(result.get(), WAIT_TIMEOUT);
}

TEST(Wait, AnyReturnsTheLowestSignalledIndexAndTakesOnlyThatSignal) {
    Event a(false), b(false), c(false);
    b.Set();
    c.Set();
    // With b and c set, the result is WAIT_OBJECT_0 + 1 and only b's signal is consumed. The next
    // call returns index 2 for c, and the one after that times out.
    EXPECT_EQ(platform::WaitForMultipleObjects({&a, &b, &c}, false, 0), WAIT_OBJECT_0 + 1);
    EXPECT_FALSE(b.IsSet());
    EXPECT_TRUE(c.IsSet());
    EXPECT_EQ(platform::WaitForMultipleObjects({&a, &b, &c}, false, 0), WAIT_OBJECT_0 + 2);
    EXPECT_EQ(platform::WaitForMultipleObjects({&a, &b, &c}, false, 0), WAIT_TIMEOUT);
}

TEST(Wait, AllTakesEverySignalAtOnceOrNone) {
    Event a(false), b(false), manual(true);
    a.Set();
    manual.Set();
    // b is not set, so the wait-all fails at once and leaves a set.
    EXPECT_EQ(platform::WaitForMultipleObjects({&a, &b, &manual}, true, 0), WAIT_TIMEOUT);
    EXPECT_TRUE(a.IsSet());  // a failed wait-all takes nothing
    b.Set();
    // With all three set, the wait-all returns WAIT_OBJECT_0 and consumes both auto-reset signals,
    // while the manual event stays set.
    EXPECT_EQ(platform::WaitForMultipleObjects({&a, &b, &manual}, true, 0), WAIT_OBJECT_0);
    EXPECT_FALSE(a.IsSet());
    EXPECT_FALSE(b.IsSet());
    EXPECT_TRUE(manual.IsSet());
}

TEST(Wait, AllWaitsForTheLastObject) {
    FakeClock clock;
    Event a(true), b(true);
    a.Set();
    auto result = std::async(std::launch::async, [&] { return platform::WaitForMultipleObjects({&a, &b}, true, 1000); });
    ASSERT_TRUE(clock.WaitForWaiters(1));
    // a was set before the wait began, so setting b after the waiter parks completes the set.
    b.Set();
    ASSERT_EQ(result.wait_for(kRealLimit), std::future_status::ready);
    EXPECT_EQ(result.get(), WAIT_OBJECT_0);
}

TEST(Wait, EmptyOrNullListsFail) {
    Event a(true);
    EXPECT_EQ(platform::WaitForMultipleObjects(std::span<platform::Waitable* const>(), false, 0), WAIT_FAILED);
    // A null entry fails the whole call, even though the entry before it is valid.
    EXPECT_EQ(platform::WaitForMultipleObjects({&a, nullptr}, false, 0), WAIT_FAILED);
}

TEST(CriticalSection, IsRecursiveAndExcludesOtherThreads) {
    platform::CriticalSection cs;
    // The same thread enters twice, once with Enter and once through the guard. Other threads'
    // TryEnter keeps failing until both entries have been left.
    cs.Enter();
    {
        platform::CriticalSectionGuard again(cs);
        auto other = std::async(std::launch::async, [&] {
            bool got = cs.TryEnter();
            if (got) cs.Leave();
            return got;
        });
        EXPECT_FALSE(other.get());
    }
    auto stillHeld = std::async(std::launch::async, [&] {
        bool got = cs.TryEnter();
        if (got) cs.Leave();
        return got;
    });
    EXPECT_FALSE(stillHeld.get());
    cs.Leave();
    auto free = std::async(std::launch::async, [&] {
        bool got = cs.TryEnter();
        if (got) cs.Leave();
        return got;
    });
    EXPECT_TRUE(free.get());
}

}  // namespace
