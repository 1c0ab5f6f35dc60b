/*
 * Runs threadCount threads on the derived Run and tracks one end event per thread, keyed by thread
 * id. Create registers each event under lock_. OnThreadEnd sets the event of the calling thread.
 * WaitAll waits on the events, and CloseAll drops them.
 */
#include "download/WorkerThread.h"

namespace JxWorkerThread {

CWorkerThread::~CWorkerThread() { JoinThreads(); }

bool CWorkerThread::Create() {
    for (int i = 0; i < threadCount; ++i) {
        auto end = std::make_unique<platform::Event>(false);
        // Held until the thread's entry is in `ends`, so its OnThreadEnd finds it.
        std::lock_guard<std::mutex> guard(lock_);
        auto thread = std::make_unique<platform::Thread>([this] { Run(); });
        if (!thread->Started()) return false;
        ends[thread->Id()] = std::move(end);
        threads_.push_back(std::move(thread));
    }
    return true;
}

void CWorkerThread::WaitAll() {
    std::vector<platform::Event*> events;
    {
        std::lock_guard<std::mutex> guard(lock_);
        for (auto& [id, end] : ends) events.push_back(end.get());
    }
    for (platform::Event* end : events) platform::WaitForSingleObject(*end, platform::INFINITE);
}

void CWorkerThread::OnThreadEnd() {
    std::uint32_t self = platform::GetCurrentThreadId();
    std::lock_guard<std::mutex> guard(lock_);
    for (auto& [id, end] : ends) {
        if (id == self) {
            --activeCount;
            end->Set();
        }
        if (activeCount < 1) break;
    }
}

void CWorkerThread::CloseAll() {
    std::lock_guard<std::mutex> guard(lock_);
    // Destroys the events; pointers that WaitAll collected become invalid.
    ends.clear();
}

void CWorkerThread::JoinThreads() {
    // Join is applied to every started thread, including those that already ran OnThreadEnd.
    for (auto& thread : threads_) thread->Join();
}

}  // namespace JxWorkerThread
