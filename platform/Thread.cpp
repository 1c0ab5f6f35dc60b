/*
 * Starts a std::thread that reports its kernel id through a promise before the body runs, so Id is
 * known when the constructor returns. Once the body returns, ChangeState marks the thread ended
 * and wakes any waits on it.
 */
#include "platform/Thread.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <future>
#include <system_error>

namespace platform {

std::uint32_t GetCurrentThreadId() { return static_cast<std::uint32_t>(::syscall(SYS_gettid)); }

Thread::Thread(std::function<void()> body) {
    std::promise<std::uint32_t> started;
    std::future<std::uint32_t> id = started.get_future();
    try {
        thread_ = std::thread([this, &started, body = std::move(body)] {
            started.set_value(GetCurrentThreadId());
            body();
            ChangeState([this] { ended_ = true; });
        });
    } catch (const std::system_error&) {
        // If no thread could start, id_ stays 0 and Started is false.
        return;
    }
    // Blocking here also keeps started alive while the new thread still uses it by reference.
    id_ = id.get();
}

Thread::~Thread() { Join(); }

bool Thread::Ended() const {
    std::lock_guard<std::mutex> lock(WaitMutex());
    return ended_;
}

void Thread::Join() {
    // id_ never changes after the constructor, unlike thread_, which a concurrent join resets.
    if (id_ == GetCurrentThreadId()) return;
    std::lock_guard<std::mutex> lock(joinMutex_);
    if (thread_.joinable()) thread_.join();
}

}  // namespace platform
