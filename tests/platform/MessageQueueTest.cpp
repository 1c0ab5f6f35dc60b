// The message core: ordering, sends across threads, timers on the fake clock, quit.
#include <gtest/gtest.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "platform/Clock.h"
#include "platform/Message.h"
#include "platform/Sync.h"
#include "platform/Thread.h"
#include "platform/Window.h"

using namespace platform;

namespace {

constexpr UINT kPing = WM_USER + 1;
constexpr UINT kAsk = WM_USER + 2;

// Pumps the calling thread until pred() holds; bounded by a real-time limit.
template <class Pred>
bool PumpUntil(Pred pred, int limitMs = 5000) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    MSG msg;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end) return false;
        while (PeekMessage(&msg)) DispatchMessage(&msg);
        if (!pred()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// A thread that owns a message window and pumps until told to stop.
class WindowThread {
public:
    explicit WindowThread(MessageHandler handler) {
        thread_ = std::thread([this, handler] {
            MessageWindow window(handler);
            hwnd_ = window.hwnd();
            ready_.Set();
            MSG msg;
            while (GetMessage(&msg)) DispatchMessage(&msg);
        });
        WaitForSingleObject(ready_, 5000);
    }
    ~WindowThread() {
        PostThreadMessage(GetWindowQueueId(hwnd_), WM_QUIT, 0, 0);
        thread_.join();
    }
    HWND hwnd() const { return hwnd_; }

private:
    Event ready_{true};
    std::atomic<HWND> hwnd_{0};
    std::thread thread_;
};

}  // namespace

TEST(MessageQueueTest, PostsFromManyThreadsArriveInOrderPerSender) {
    std::vector<std::pair<WPARAM, LPARAM>> got;
    MessageWindow window([&](UINT m, WPARAM w, LPARAM l) -> LRESULT {
        if (m == kPing) got.emplace_back(w, l);
        return 0;
    });
    std::vector<std::thread> senders;
    for (WPARAM s = 0; s < 4; ++s) {
        senders.emplace_back([&, s] {
            for (LPARAM i = 0; i < 200; ++i) EXPECT_TRUE(PostMessage(window.hwnd(), kPing, s, i));
        });
    }
    for (auto& t : senders) t.join();
    ASSERT_TRUE(PumpUntil([&] { return got.size() == 800; }));
    std::vector<LPARAM> next(4, 0);
    for (auto [s, i] : got) EXPECT_EQ(i, next[s]++) << "sender " << s;
}

TEST(MessageQueueTest, PostToNoWindowFailsAndSendReturnsZero) {
    EXPECT_FALSE(PostMessage(0x12345678, kPing, 0, 0));
    EXPECT_EQ(SendMessage(0x12345678, kPing, 0, 0), 0);
    HWND gone;
    {
        MessageWindow window([](UINT, WPARAM, LPARAM) -> LRESULT { return 7; });
        gone = window.hwnd();
        EXPECT_EQ(SendMessage(gone, kAsk, 0, 0), 7);
    }
    EXPECT_FALSE(IsWindow(gone));
    EXPECT_EQ(SendMessage(gone, kAsk, 0, 0), 0);
}

TEST(MessageQueueTest, SendToOwnThreadIsADirectCallBeforeQueuedPosts) {
    std::vector<UINT> order;
    MessageWindow window([&](UINT m, WPARAM, LPARAM) -> LRESULT {
        order.push_back(m);
        return m == kAsk ? 42 : 0;
    });
    PostMessage(window.hwnd(), kPing, 0, 0);
    EXPECT_EQ(SendMessage(window.hwnd(), kAsk, 0, 0), 42);
    ASSERT_EQ(order, std::vector<UINT>{kAsk});
    ASSERT_TRUE(PumpUntil([&] { return order.size() == 2; }));
    EXPECT_EQ(order[1], kPing);
}

TEST(MessageQueueTest, CrossThreadSendRunsOnTheOwnerAndWaitsForTheResult) {
    std::atomic<std::thread::id> ranOn;
    WindowThread owner([&](UINT m, WPARAM w, LPARAM l) -> LRESULT {
        if (m != kAsk) return 0;
        ranOn = std::this_thread::get_id();
        // The sender waits: a pointer into its stack is safe to use.
        *reinterpret_cast<int*>(l) += int(w);
        return 999;
    });
    int record = 1;
    EXPECT_EQ(SendMessage(owner.hwnd(), kAsk, 41, reinterpret_cast<LPARAM>(&record)), 999);
    EXPECT_EQ(record, 42);
    EXPECT_NE(ranOn.load(), std::this_thread::get_id());
}

TEST(MessageQueueTest, ThreadsThatSendToEachOtherServeEachOtherWhileWaiting) {
    // The main thread sends to the worker; the worker's handler sends back before it returns.
    MessageWindow mine([](UINT m, WPARAM w, LPARAM) -> LRESULT { return m == kAsk ? LRESULT(w * 2) : 0; });
    HWND mineHwnd = mine.hwnd();
    WindowThread worker([mineHwnd](UINT m, WPARAM w, LPARAM) -> LRESULT {
        if (m != kAsk) return 0;
        return SendMessage(mineHwnd, kAsk, w + 1, 0) + 1;
    });
    EXPECT_EQ(SendMessage(worker.hwnd(), kAsk, 10, 0), 23);
}

TEST(MessageQueueTest, AWorkersModalLoopServesTheOwnerThatWaitsInASend) {
    // The worker raises a "box" (a nested pump) and, from inside it, asks the user-interface
    // thread a question with a send; the user-interface thread is itself blocked in a send to the
    // worker. Both sends complete.
    std::atomic<bool> boxOpen{false}, endBox{false};
    MessageWindow ui([&](UINT m, WPARAM w, LPARAM) -> LRESULT { return m == kAsk ? LRESULT(w + 100) : 0; });
    HWND uiHwnd = ui.hwnd();
    std::atomic<LRESULT> answer{0};
    WindowThread worker([&, uiHwnd](UINT m, WPARAM, LPARAM) -> LRESULT {
        if (m == kPing) {
            boxOpen = true;
            answer = SendMessage(uiHwnd, kAsk, 5, 0);
            MSG msg;
            while (!endBox && GetMessage(&msg)) DispatchMessage(&msg);  // the modal loop
            boxOpen = false;
        }
        if (m == kAsk) {
            endBox = true;  // as EndDialog does: end the loop and wake it
            PostThreadMessage(GetCurrentQueueId(), WM_NULL, 0, 0);
            return 77;
        }
        return 0;
    });
    PostMessage(worker.hwnd(), kPing, 0, 0);
    ASSERT_TRUE(PumpUntil([&] { return answer.load() == 105; }));
    EXPECT_TRUE(boxOpen.load());
    EXPECT_EQ(SendMessage(worker.hwnd(), kAsk, 0, 0), 77);
    ASSERT_TRUE(PumpUntil([&] { return !boxOpen.load(); }));
}

TEST(MessageQueueTest, ASendToAThreadThatEndsWithoutServingItReturnsZero) {
    Event created(true), release(true);
    std::atomic<HWND> target{0};
    std::thread owner([&] {
        target = CreateMessageWindow([](UINT, WPARAM, LPARAM) -> LRESULT { return 5; });
        created.Set();
        WaitForSingleObject(release, 5000);  // ends without ever pumping
    });
    WaitForSingleObject(created, 5000);
    std::atomic<LRESULT> result{-1};
    std::thread sender([&] { result = SendMessage(target, kAsk, 0, 0); });
    release.Set();
    owner.join();
    sender.join();
    EXPECT_EQ(result.load(), 0);
    EXPECT_FALSE(IsWindow(target));
}

TEST(MessageQueueTest, QuitComesAfterThePostedMessages) {
    std::vector<UINT> got;
    MessageWindow window([&](UINT m, WPARAM, LPARAM) -> LRESULT {
        got.push_back(m);
        return 0;
    });
    PostMessage(window.hwnd(), kPing, 0, 0);
    PostQuitMessage(3);
    PostMessage(window.hwnd(), kAsk, 0, 0);
    MSG msg;
    while (GetMessage(&msg)) DispatchMessage(&msg);
    EXPECT_EQ(msg.message, UINT(WM_QUIT));
    EXPECT_EQ(msg.wParam, 3u);
    EXPECT_EQ(got, (std::vector<UINT>{kPing, kAsk}));
}

class MessageTimerTest : public ::testing::Test {
protected:
    FakeClock clock;
    std::vector<UINT_PTR> ticks;
    MessageWindow window{[this](UINT m, WPARAM w, LPARAM) -> LRESULT {
        if (m == WM_TIMER) ticks.push_back(w);
        return 0;
    }};
    void Drain() {
        MSG msg;
        while (PeekMessage(&msg)) DispatchMessage(&msg);
    }
};

TEST_F(MessageTimerTest, FiresEachPeriodAndAtMostOnePendingPerTimer) {
    ASSERT_EQ(SetTimer(window.hwnd(), 1006, 100), 1006u);
    clock.Advance(99);
    Drain();
    EXPECT_TRUE(ticks.empty());
    clock.Advance(1);
    Drain();
    EXPECT_EQ(ticks, std::vector<UINT_PTR>{1006});
    clock.Advance(1000);  // ten periods pass while nobody pumps: one WM_TIMER
    Drain();
    EXPECT_EQ(ticks.size(), 2u);
}

TEST_F(MessageTimerTest, ResetRestartsAndKillStopsEvenWhenDue) {
    SetTimer(window.hwnd(), 7, 100);
    clock.Advance(90);
    SetTimer(window.hwnd(), 7, 100);  // restarts: due 100 ms from now
    clock.Advance(90);
    Drain();
    EXPECT_TRUE(ticks.empty());
    clock.Advance(10);
    EXPECT_TRUE(KillTimer(window.hwnd(), 7));  // due, not yet retrieved: never delivered
    Drain();
    EXPECT_TRUE(ticks.empty());
    EXPECT_FALSE(KillTimer(window.hwnd(), 7));
}

TEST_F(MessageTimerTest, TimersOfOneWindowKeepTheirOwnPeriods) {
    SetTimer(window.hwnd(), 1, 30);
    SetTimer(window.hwnd(), 2, 50);
    for (int i = 0; i < 10; ++i) {
        clock.Advance(10);
        Drain();
    }
    EXPECT_EQ(std::count(ticks.begin(), ticks.end(), 1u), 3);
    EXPECT_EQ(std::count(ticks.begin(), ticks.end(), 2u), 2);
}

TEST_F(MessageTimerTest, PeriodsBelowTenMillisecondsAreRaisedToTen) {
    for (UINT period : {0u, 1u, 9u}) {
        ticks.clear();
        SetTimer(window.hwnd(), 3, period);
        clock.Advance(9);
        Drain();
        EXPECT_TRUE(ticks.empty()) << period;
        clock.Advance(1);
        Drain();
        EXPECT_EQ(ticks.size(), 1u) << period;
        clock.Advance(9);
        Drain();
        EXPECT_EQ(ticks.size(), 1u) << period << ": every 10 ms, not faster";
        clock.Advance(1);
        Drain();
        EXPECT_EQ(ticks.size(), 2u) << period;
        KillTimer(window.hwnd(), 3);
    }
}

TEST_F(MessageTimerTest, AWaitingPumpWakesWhenTheFakeClockReachesTheTimer) {
    std::atomic<int> fired{0};
    Event ready(true);
    std::atomic<HWND> hwnd{0};
    std::thread t([&] {
        MessageWindow w([&](UINT m, WPARAM, LPARAM) -> LRESULT {
            if (m == WM_TIMER && ++fired == 3) PostQuitMessage(0);
            return 0;
        });
        SetTimer(w.hwnd(), 1, 1000);
        hwnd = w.hwnd();
        ready.Set();
        MSG msg;
        while (GetMessage(&msg)) DispatchMessage(&msg);
    });
    WaitForSingleObject(ready, 5000);
    ASSERT_TRUE(clock.WaitForWaiters(1));
    clock.Advance(3000);
    t.join();
    EXPECT_EQ(fired.load(), 3);
}

// Waiting for a thread that sends to the waiter: the sends are served, the posts stay, nothing spins.
namespace {

// CPU time the calling thread has used, in milliseconds.
double ThreadCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1000.0 + double(t.tv_nsec) / 1e6;
}

}  // namespace

TEST(WaitServingSendsTest, AThreadBlockedInASendToTheWaiterIsServedAndTheWaitEnds) {
    std::vector<UINT> handled;
    MessageWindow mine([&](UINT m, WPARAM w, LPARAM) -> LRESULT {
        handled.push_back(m);
        return LRESULT(w * 2);
    });
    PostMessage(mine.hwnd(), kPing, 0, 0);
    std::vector<LRESULT> answers;
    Thread sender([&] {
        for (WPARAM w = 1; w <= 3; ++w) answers.push_back(SendMessage(mine.hwnd(), kAsk, w, 0));
    });
    EXPECT_EQ(WaitServingSends(sender, 5000), WAIT_OBJECT_0);
    EXPECT_EQ(answers, (std::vector<LRESULT>{2, 4, 6}));
    EXPECT_EQ(handled, (std::vector<UINT>{kAsk, kAsk, kAsk})) << "the posted message waits for the pump";
    MSG msg;
    ASSERT_TRUE(PeekMessage(&msg));
    EXPECT_EQ(msg.message, kPing);
}

TEST(WaitServingSendsTest, TheWaiterSleepsUntilASendOrTheEnd) {
    constexpr std::uint32_t kRunMs = 600;
    MessageWindow mine([](UINT, WPARAM, LPARAM) -> LRESULT { return 1; });
    Event never(true);
    std::atomic<LRESULT> answer{0};
    Thread sender([&] {
        WaitForSingleObject(never, kRunMs / 2);
        answer = SendMessage(mine.hwnd(), kAsk, 0, 0);
        WaitForSingleObject(never, kRunMs / 2);
    });
    auto start = std::chrono::steady_clock::now();
    double cpuBefore = ThreadCpuMs();
    EXPECT_EQ(WaitServingSends(sender, 10000), WAIT_OBJECT_0);
    double cpuMs = ThreadCpuMs() - cpuBefore;
    auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(answer.load(), 1);
    EXPECT_GE(waited, std::chrono::milliseconds(kRunMs - 50));
    EXPECT_LT(cpuMs, 50.0) << "the waiting thread spun";
}

TEST(WaitServingSendsTest, TimesOutOnTheLayersClock) {
    FakeClock clock;
    Event never(true);
    std::atomic<std::uint32_t> result{0};
    std::thread waiter([&] { result = WaitServingSends(never, 1000); });
    ASSERT_TRUE(clock.WaitForWaiters(1));
    clock.Advance(999);
    EXPECT_EQ(result.load(), 0u);
    clock.Advance(1);
    waiter.join();
    EXPECT_EQ(result.load(), WAIT_TIMEOUT);
}

// A wait that ends while another thread keeps changing states: the change must never reach the
// ending wait's half-destroyed waker (which called a pure virtual function and ended the process).
TEST(WaitServingSendsTest, WaitsThatEndWhileAnotherThreadKeepsChangingStatesEndCleanly) {
    constexpr int kWaits = 200000;
    constexpr auto kLongest = std::chrono::seconds(20);
    std::atomic<bool> done{false};
    Event busy(true);
    std::thread changer([&] {
        while (!done) busy.Set();
    });
    Event ended(true, true);
    const auto until = std::chrono::steady_clock::now() + kLongest;
    for (int k = 0; k < kWaits && std::chrono::steady_clock::now() < until; ++k)
        ASSERT_EQ(WaitServingSends(ended, 1000), WAIT_OBJECT_0);
    done = true;
    changer.join();
}

// The wait of a thread that keeps its window served while it waits for a worker: it ends on the first
// signalled object or on anything to retrieve, and takes nothing from the queue.
TEST(MsgWaitForMultipleObjectsTest, EndsOnASignalledObjectOrAMessageAndLeavesTheMessageQueued) {
    MessageWindow mine([](UINT, WPARAM, LPARAM) -> LRESULT { return 0; });
    Event first(true);
    Event second(true);
    EXPECT_EQ(MsgWaitForMultipleObjects({&first, &second}, 0), WAIT_TIMEOUT);

    Thread poster([&] { PostMessage(mine.hwnd(), kPing, 0, 0); });
    EXPECT_EQ(MsgWaitForMultipleObjects({&first, &second}, 5000), WAIT_OBJECT_0 + 2);
    MSG msg;
    ASSERT_TRUE(PeekMessage(&msg));
    EXPECT_EQ(msg.message, kPing);

    Thread setter([&] { second.Set(); });
    EXPECT_EQ(MsgWaitForMultipleObjects({&first, &second}, 5000), WAIT_OBJECT_0 + 1);
    first.Set();
    EXPECT_EQ(MsgWaitForMultipleObjects({&first, &second}, 5000), WAIT_OBJECT_0) << "the first signalled object";

    first.Reset();
    second.Reset();
    PostQuitMessage(0);
    EXPECT_EQ(MsgWaitForMultipleObjects({&first, &second}, 5000), WAIT_OBJECT_0 + 2) << "a quit to retrieve";
    EXPECT_FALSE(GetMessage(&msg));
}

// A hover asked for while the thread waits for a worker: the wait ends for it at its time, as for any
// message to take, and the hover is delivered; the wait never returns with nothing to take, and
// neither before nor after the hover does the waiting thread spin.
TEST(MsgWaitForMultipleObjectsTest, ADueHoverEndsTheWaitAtItsTimeAndIsDeliveredWithoutSpinning) {
    constexpr DWORD kHoverMs = 400;
    constexpr int kMostReturns = 20;
    constexpr int kRealLimitMs = 3000;
    FakeClock clock;
    const Tick64 asked = clock.Now();
    Event stop(true);
    Event ready(true);
    std::atomic<Tick64> hoverAt{0};
    std::atomic<int> returns{0};
    std::atomic<int> emptyReturns{0};
    std::atomic<double> waiterCpuMs{0};
    std::thread waiter([&] {
        MessageWindow window([&](UINT m, WPARAM, LPARAM) -> LRESULT {
            if (m == WM_MOUSEHOVER) hoverAt = clock.Now();
            return 0;
        });
        TRACKMOUSEEVENT tme{TME_HOVER, window.hwnd(), kHoverMs};
        EXPECT_TRUE(TrackMouseEvent(&tme));
        const double cpuBefore = ThreadCpuMs();
        ready.Set();
        for (int i = 0; i < kMostReturns; ++i) {
            const std::uint32_t woke = MsgWaitForMultipleObjects({&stop}, 60000);
            ++returns;
            if (woke != WAIT_OBJECT_0 + 1) break;
            MSG msg;
            if (!PeekMessage(&msg)) {
                ++emptyReturns;
                continue;
            }
            DispatchMessage(&msg);
        }
        waiterCpuMs = ThreadCpuMs() - cpuBefore;
    });
    ASSERT_EQ(WaitForSingleObject(ready, 5000), WAIT_OBJECT_0);
    ASSERT_TRUE(clock.WaitForWaiters(1));
    clock.Advance(kHoverMs - 1);
    EXPECT_EQ(hoverAt.load(), 0u) << "no hover before its time";
    EXPECT_EQ(returns.load(), 0);
    // The hover's time: advanced on a helper, so that a waiter that spun without taking it is ended below.
    auto advanced = std::async(std::launch::async, [&] { clock.Advance(1); });
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kRealLimitMs);
    while (hoverAt.load() == 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // A while after the hover, in which a spinning waiter would use up its core.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    stop.Set();
    waiter.join();
    advanced.wait();
    EXPECT_EQ(hoverAt.load(), asked + kHoverMs) << "the hover is delivered at its time";
    EXPECT_EQ(emptyReturns.load(), 0) << "the wait returned with nothing to take";
    EXPECT_EQ(returns.load(), 2) << "once for the hover, once for the stop";
    EXPECT_LT(waiterCpuMs.load(), 100.0) << "the waiting thread spun";
}
