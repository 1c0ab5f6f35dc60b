/*
 * Tests for platform::Thread. Each test starts threads whose bodies block on events or sleep, then
 * checks the thread ids, the signalled state a thread takes once its body returns, joining in the
 * destructor, and two Join calls at the same time. Threads are passed to WaitForMultipleObjects
 * like any other waitable object.
 */
#include "platform/Thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

using platform::Event;
using platform::INFINITE;
using platform::WAIT_OBJECT_0;

TEST(Thread, KnowsItsIdAndSignalsWhenItsBodyReturns) {
    Event go1(true), go2(true), go3(true);
    std::atomic<std::uint32_t> seenId{0};
    platform::Thread t1([&] { platform::WaitForSingleObject(go1, INFINITE); });
    platform::Thread t2([&] {
        seenId = platform::GetCurrentThreadId();
        platform::WaitForSingleObject(go2, INFINITE);
    });
    platform::Thread t3([&] { platform::WaitForSingleObject(go3, INFINITE); });
    ASSERT_TRUE(t1.Started() && t2.Started() && t3.Started());
    EXPECT_NE(t2.Id(), 0u);
    EXPECT_NE(t2.Id(), platform::GetCurrentThreadId());
    go2.Set();
    // Only go2 is set, so t2 is the only thread that can finish. A wait for any of the three
    // therefore reports index 1, which is WAIT_OBJECT_0 + 1.
    EXPECT_EQ(platform::WaitForMultipleObjects({&t1, &t2, &t3}, false, 10'000), WAIT_OBJECT_0 + 1);
    EXPECT_EQ(seenId.load(), t2.Id());
    EXPECT_TRUE(t2.Ended());
    EXPECT_FALSE(t1.Ended());
    go1.Set();
    go3.Set();
    EXPECT_EQ(platform::WaitForMultipleObjects({&t1, &t2, &t3}, true, 10'000), WAIT_OBJECT_0);
}

TEST(Thread, DestructorJoins) {
    std::atomic<bool> ran{false};
    {
        platform::Thread t([&] {
            // The body sleeps before it sets ran. So ran can be true right after the scope closes
            // only if the destructor waited for the body.
            platform::Sleep(20);
            ran = true;
        });
    }
    EXPECT_TRUE(ran);
}

// A supervisor and the owner may both wait for the same worker: each Join returns once the body has
// returned, and the thread is joined once.
TEST(Thread, JoinFromTwoThreadsAtOnceIsSafe) {
    for (int round = 0; round < 200; ++round) {
        platform::Thread worker([] {});
        std::atomic<int> ready{0};
        auto join = [&] {
            ++ready;
            while (ready.load() < 2) std::this_thread::yield();
            worker.Join();
        };
        std::thread first(join), second(join);
        first.join();
        second.join();
        EXPECT_TRUE(worker.Ended());
    }
}

}  // namespace
