#pragma once
// Base of objects that run a fixed number of threads on one virtual Run and wait for their ends.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/Sync.h"
#include "platform/Thread.h"

namespace JxWorkerThread {

class CWorkerThread {
public:
    CWorkerThread() = default;
    // Joins every started thread. A derived class whose Run uses its own members must make sure
    // its threads have ended before its part is destroyed (WaitAll, or JoinThreads in its destructor).
    virtual ~CWorkerThread();
    CWorkerThread(const CWorkerThread&) = delete;
    CWorkerThread& operator=(const CWorkerThread&) = delete;

    // Starts threadCount threads on Run. False when a thread cannot be started; the threads
    // already started keep running.
    bool Create();
    // Waits, without a time-out, for the end event of every started thread, in thread-id order.
    // Each end is consumed by one WaitAll.
    void WaitAll();
    // Run calls this as its last act: marks the calling thread's end.
    void OnThreadEnd();
    // Closes every end event; call after WaitAll.
    void CloseAll();

protected:
    // The thread body. It must end with OnThreadEnd(), or WaitAll waits for ever.
    virtual void Run() = 0;
    // Waits for every started thread to return.
    void JoinThreads();

    int threadCount = 0;  // how many threads Create starts (set by the derived class)
    int activeCount = 0;  // how many of them have not yet reported their end

private:
    // Guards ends and activeCount: a thread may reach OnThreadEnd before Create has filled ends.
    std::mutex lock_;
    std::map<std::uint32_t, std::unique_ptr<platform::Event>> ends;
    std::vector<std::unique_ptr<platform::Thread>> threads_;
};

}  // namespace JxWorkerThread
