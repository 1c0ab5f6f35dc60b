#pragma once
// The queue of login attempts between the panel (the only producer) and its worker (the only
// consumer), and the one library call that serves the front attempt.
#include <atomic>
#include <cstddef>
#include <deque>

#include "login/LoginRequest.h"
#include "login/LoginSdk.h"
#include "platform/Sync.h"

// The login library's two exports; a null one is an export the library does not have.
struct LoginSdkExports {
    LoginSdkFunction official = nullptr;
    LoginSdkFunction third = nullptr;
};

// ProcessLoginRequest's result for a success that brought no token: without one no game can start,
// so the attempt failed.
inline constexpr int kLoginNoToken = -2;

class LoginQueue {
public:
    LoginQueue() = default;
    LoginQueue(const LoginQueue&) = delete;
    LoginQueue& operator=(const LoginQueue&) = delete;

    void PushLoginRequest(LoginRequest request);
    // Serves the front request with one library call: -1 (out untouched) when the queue is empty,
    // else the library's result, but kLoginNoToken for a success without a token; a missing library
    // or export gives the connection error, 3.
    // out receives the attempt's official flag, and after a success its token, message, user name
    // and password.
    int ProcessLoginRequest(LoginRequest& out);
    bool HasPending() const { return m_count.load() > 0; }
    void SetSdk(LoginSdkExports sdk);

private:
    LoginSdkExports Sdk() const;

    mutable platform::CriticalSection m_cs;
    std::deque<LoginRequest> m_requests;
    std::atomic<std::size_t> m_count{0};
    LoginSdkExports m_sdk;
};
