/*
 * Serves queued login attempts. The panel pushes requests and the worker takes the front one. The
 * worker copies it into the library's fixed request block and calls the official or the third
 * export, as the request's flag chooses. The deque and the exports share one critical section, and
 * m_count mirrors the deque size for HasPending.
 */
#include "login/LoginQueue.h"

#include <cstdio>
#include <memory>
#include <optional>

void FillLoginSdkRequest(const LoginRequest& request, LoginSdkRequest* block) {
    *block = LoginSdkRequest{};
    CopySdkText(block->userName, request.userName);
    CopySdkText(block->password, request.password);
    CopySdkText(block->serverName, request.serverName);
    CopySdkText(block->serverAddress, request.serverAddress);
    CopySdkText(block->uniqueId, request.uniqueId);
    block->kind = request.kind;
    block->port = request.port;
    block->siteFlag = request.siteFlag;
}

void LoginQueue::PushLoginRequest(LoginRequest request) {
    platform::CriticalSectionGuard guard(m_cs);
    m_requests.push_back(std::move(request));
    // m_count is set under the lock after every change, so HasPending can read the size without
    // taking m_cs.
    m_count = m_requests.size();
}

void LoginQueue::SetSdk(LoginSdkExports sdk) {
    platform::CriticalSectionGuard guard(m_cs);
    m_sdk = sdk;
}

LoginSdkExports LoginQueue::Sdk() const {
    platform::CriticalSectionGuard guard(m_cs);
    return m_sdk;
}

int LoginQueue::ProcessLoginRequest(LoginRequest& out) {
    std::optional<LoginRequest> taken;
    {
        platform::CriticalSectionGuard guard(m_cs);
        if (m_requests.empty()) return -1;
        // The request leaves the queue before the library call, so the lock is not held during the
        // call and pushes are not blocked by it.
        taken = std::move(m_requests.front());
        m_requests.pop_front();
        m_count = m_requests.size();
    }
    // The blocks hold a password and a token: on the heap, as large blocks the library fills.
    auto request = std::make_unique<LoginSdkRequest>();
    auto result = std::make_unique<LoginSdkResult>();
    *result = LoginSdkResult{};
    FillLoginSdkRequest(*taken, request.get());

    LoginSdkExports sdk = Sdk();
    LoginSdkFunction call = taken->official ? sdk.official : sdk.third;
    // A null export gives kLoginSdkConnectError (3), the same code as an unreachable service.
    int code = call != nullptr ? call(request.get(), result.get()) : kLoginSdkConnectError;
    *request = LoginSdkRequest{};
    // A success whose token starts with a zero byte is turned into kLoginNoToken (-2), so the
    // caller sees a failure.
    if (code == kLoginSdkSuccess && result->token[0] == '\0') code = kLoginNoToken;

    out.official = taken->official;
    std::string message = ReadSdkText(result->message);
    // The token is a credential: the log names the outcome and the library's message only.
    if (code == kLoginSdkSuccess) {
        std::printf("success code %d, msg %s\r\n", code, message.c_str());
        out.token = ReadSdkText(result->token);
        out.message = message;
        out.userName = taken->userName;
        out.password = taken->password;
    } else {
        std::printf("fail code %d, msg %s\r\n", code, message.c_str());
    }
    std::fflush(stdout);
    *result = LoginSdkResult{};
    return code;
}
