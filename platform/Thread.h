#pragma once
// A thread with an owner, in place of CreateThread/_beginthreadex handles: it is waitable (signalled once
// its body has returned, so WaitForMultipleObjects can wait for any of several threads), knows its
// numeric thread id before the constructor returns, and is joined by its owner at the latest in the
// destructor. The body must end by itself (a stop flag or event of its owner): nothing ends it from outside.
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

#include "platform/Sync.h"

namespace platform {

// The calling thread's numeric id (the kernel's thread id), as GetCurrentThreadId gives it.
std::uint32_t GetCurrentThreadId();

class Thread : public Waitable {
public:
    // Starts body on a new thread. Started() is false when the system could not start one.
    explicit Thread(std::function<void()> body);
    // Joins the thread (waits for the body to return). Must not run on the thread itself.
    ~Thread() override;

    bool Started() const { return id_ != 0; }
    // The thread's id, known from the start (0 when it could not start).
    std::uint32_t Id() const { return id_; }
    // True once the body has returned.
    bool Ended() const;
    // Waits for the body to return and joins; no-op when already joined or called on the thread itself.
    // Several threads may call it at once: one joins, the others wait for that.
    void Join();

protected:
    bool IsSignaledLocked() const override { return ended_; }

private:
    std::mutex joinMutex_;  // one Join at a time touches thread_
    std::thread thread_;
    std::uint32_t id_ = 0;
    bool ended_ = false;
};

}  // namespace platform
