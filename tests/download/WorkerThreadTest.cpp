#include "download/WorkerThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>

namespace {

// Records which threads ran; each Run may hold back its end until released.
class Recorder : public JxWorkerThread::CWorkerThread {
public:
    explicit Recorder(int count, bool holdEnd = false) : holdEnd_(holdEnd) {
        threadCount = count;
        activeCount = count;
    }
    ~Recorder() override {
        release_.Set();
        JoinThreads();
    }
    void Release() { release_.Set(); }
    int runs() const { return runs_; }
    std::set<std::uint32_t> ids() {
        std::lock_guard<std::mutex> g(mutex_);
        return ids_;
    }

protected:
    void Run() override {
        {
            std::lock_guard<std::mutex> g(mutex_);
            ids_.insert(platform::GetCurrentThreadId());
        }
        ++runs_;
        if (holdEnd_) platform::WaitForSingleObject(release_, platform::INFINITE);
        OnThreadEnd();
    }

private:
    bool holdEnd_;
    platform::Event release_{true};
    std::atomic<int> runs_{0};
    std::mutex mutex_;
    std::set<std::uint32_t> ids_;
};

TEST(WorkerThreadTest, NoThreadsCreatesNothingAndWaitAllReturns) {
    Recorder r(0);
    EXPECT_TRUE(r.Create());
    r.WaitAll();
    r.CloseAll();
    EXPECT_EQ(r.runs(), 0);
}

TEST(WorkerThreadTest, WaitAllReturnsAfterEveryThreadEnded) {
    Recorder r(4, /*holdEnd=*/true);
    ASSERT_TRUE(r.Create());
    std::atomic<bool> waited{false};
    platform::Thread waiter([&] {
        r.WaitAll();
        waited = true;
    });
    platform::Sleep(50);
    EXPECT_FALSE(waited);  // every Run still holds its end back
    r.Release();
    waiter.Join();
    EXPECT_TRUE(waited);
    EXPECT_EQ(r.runs(), 4);
    EXPECT_EQ(r.ids().size(), 4u);
    r.CloseAll();
}

// A Run that ends at once may reach OnThreadEnd while Create is still registering threads;
// its end must not be lost (WaitAll would wait for ever).
TEST(WorkerThreadTest, ImmediateEndsAreNeverLost) {
    for (int round = 0; round < 100; ++round) {
        Recorder r(4);
        ASSERT_TRUE(r.Create());
        r.WaitAll();
        r.CloseAll();
        EXPECT_EQ(r.runs(), 4);
    }
}

}  // namespace
