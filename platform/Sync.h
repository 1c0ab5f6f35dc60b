#pragma once
// Events, critical sections and the waits for one or several objects, in place of the Windows kernel
// objects. Waits time out on the layer's clock (platform/Clock.h), so the fake clock drives them in tests.
//
// Waitable objects: Event, Thread (signalled once its body has returned) and Process (signalled once the
// program has exited). All waitable state is guarded by one lock of the layer, which makes a wait for
// all objects one atomic step, as on Windows.
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <mutex>
#include <span>

#include "platform/Clock.h"

namespace platform {

inline constexpr std::uint32_t WAIT_OBJECT_0 = 0;
inline constexpr std::uint32_t WAIT_TIMEOUT = 258;
inline constexpr std::uint32_t WAIT_FAILED = 0xFFFFFFFFu;

// Something a thread can wait for.
class Waitable {
public:
    Waitable() = default;
    virtual ~Waitable() = default;
    Waitable(const Waitable&) = delete;
    Waitable& operator=(const Waitable&) = delete;

protected:
    friend struct SyncAccess;
    // Both run with the layer's wait lock held.
    virtual bool IsSignaledLocked() const = 0;
    // A satisfied wait consumes the signal of an auto-reset object.
    virtual void ConsumeLocked() {}
    // Runs f with the layer's wait lock held, then wakes every waiting thread to re-check.
    template <class F>
    static void ChangeState(F f) {
        {
            std::unique_lock<std::mutex> lock(WaitMutex());
            f();
            NotifyWaiters();
        }
        NotifyWatchers();
    }
    static std::mutex& WaitMutex();
    static void NotifyWaiters();
    // Calls every StateWatcher, without the wait lock.
    static void NotifyWatchers();
};

// Told after any waitable object changed its state, for waits that sleep on something else than the
// layer's wait lock (the message queue's wait that serves sends while a thread ends). Registered for
// its lifetime; onStateChange runs on the changing thread with no lock of this layer held and must
// only wake its waiter. Not a base class: a derived part would be gone, while its destructor ran,
// before the registration ends, and a change on another thread could call into it meanwhile.
class StateWatcher final {
public:
    explicit StateWatcher(std::function<void()> onStateChange);
    ~StateWatcher();
    StateWatcher(const StateWatcher&) = delete;
    StateWatcher& operator=(const StateWatcher&) = delete;
    void OnStateChange() const { onStateChange_(); }

private:
    const std::function<void()> onStateChange_;
};

// Whether obj is signalled right now (does not consume an auto-reset signal).
bool IsSignaled(const Waitable& obj);

// An event: manual reset (stays signalled until Reset; releases every waiter) or auto reset (a satisfied
// wait resets it; releases one waiter per Set).
class Event : public Waitable {
public:
    explicit Event(bool manualReset, bool initiallySet = false);
    void Set();
    void Reset();
    // Signalled right now (does not consume an auto-reset signal).
    bool IsSet() const;

protected:
    bool IsSignaledLocked() const override { return set_; }
    void ConsumeLocked() override;

private:
    const bool manualReset_;
    bool set_;
};

// Waits until obj is signalled or timeoutMs (INFINITE: never) has passed on the layer's clock:
// WAIT_OBJECT_0 or WAIT_TIMEOUT.
std::uint32_t WaitForSingleObject(Waitable& obj, std::uint32_t timeoutMs);

// Waits for any (waitAll false) or all of objs: WAIT_OBJECT_0 + i (the lowest signalled index for
// wait-any; WAIT_OBJECT_0 for wait-all), WAIT_TIMEOUT, or WAIT_FAILED for an empty list or a null entry.
// Wait-all takes every object's signal in one atomic step.
std::uint32_t WaitForMultipleObjects(std::span<Waitable* const> objs, bool waitAll, std::uint32_t timeoutMs);
std::uint32_t WaitForMultipleObjects(std::initializer_list<Waitable*> objs, bool waitAll, std::uint32_t timeoutMs);

// A recursive lock with CRITICAL_SECTION semantics: the owning thread may enter again; each Enter is
// matched by one Leave. Also a Lockable for std::lock_guard / std::unique_lock.
class CriticalSection {
public:
    CriticalSection() = default;
    CriticalSection(const CriticalSection&) = delete;
    CriticalSection& operator=(const CriticalSection&) = delete;

    void Enter() { mutex_.lock(); }
    void Leave() { mutex_.unlock(); }
    bool TryEnter() { return mutex_.try_lock(); }

    void lock() { Enter(); }
    void unlock() { Leave(); }
    bool try_lock() { return TryEnter(); }

private:
    std::recursive_mutex mutex_;
};

// Holds a critical section for its scope.
class CriticalSectionGuard {
public:
    explicit CriticalSectionGuard(CriticalSection& cs) : cs_(cs) { cs_.Enter(); }
    ~CriticalSectionGuard() { cs_.Leave(); }
    CriticalSectionGuard(const CriticalSectionGuard&) = delete;
    CriticalSectionGuard& operator=(const CriticalSectionGuard&) = delete;

private:
    CriticalSection& cs_;
};

}  // namespace platform
