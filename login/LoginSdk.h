#pragma once
// The two blocks handed to the login library's exports OfficialLoginType and ThirdLoginType, and
// the exports' signature. Both blocks are fixed wire formats: every size and offset is checked below.
#include <cstddef>
#include <cstdint>
#include <string>

struct LoginSdkRequest {
    char userName[128];
    char password[128];
    char serverName[128];
    char serverAddress[64];
    std::int32_t kind;
    std::int32_t port;
    char uniqueId[44];
    std::int32_t siteFlag;
};
static_assert(sizeof(LoginSdkRequest) == 504);
static_assert(offsetof(LoginSdkRequest, userName) == 0);
static_assert(offsetof(LoginSdkRequest, password) == 128);
static_assert(offsetof(LoginSdkRequest, serverName) == 256);
static_assert(offsetof(LoginSdkRequest, serverAddress) == 384);
static_assert(offsetof(LoginSdkRequest, kind) == 448);
static_assert(offsetof(LoginSdkRequest, port) == 452);
static_assert(offsetof(LoginSdkRequest, uniqueId) == 456);
static_assert(offsetof(LoginSdkRequest, siteFlag) == 500);

struct LoginSdkResult {
    char token[2048];
    char message[128];
};
static_assert(sizeof(LoginSdkResult) == 2176);
static_assert(offsetof(LoginSdkResult, token) == 0);
static_assert(offsetof(LoginSdkResult, message) == 2048);

// OfficialLoginType and ThirdLoginType: 0 on success (token and message filled), 3 when the login
// service cannot be reached, anything else for a refused login.
extern "C" {
typedef int (*LoginSdkFunction)(LoginSdkRequest* request, LoginSdkResult* result);
}

inline constexpr int kLoginSdkSuccess = 0;
inline constexpr int kLoginSdkConnectError = 3;

// Copies text into a field of size bytes, cut to size - 1 bytes so that the field keeps its zero.
template <std::size_t N>
void CopySdkText(char (&field)[N], const std::string& text) {
    std::size_t n = text.size() < N - 1 ? text.size() : N - 1;
    text.copy(field, n);
    field[n] = '\0';
}

// A field's text up to its first zero byte, never beyond the field.
template <std::size_t N>
std::string ReadSdkText(const char (&field)[N]) {
    std::size_t n = 0;
    while (n < N && field[n] != '\0') ++n;
    return std::string(field, n);
}
