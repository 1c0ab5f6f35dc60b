// The login library's answer as the launcher reads it: any result code and any bytes in the result
// block (a token and a message that may fill their fields without a closing zero), and the request
// block filled from any user name, password and unique id (a web login takes them from page texts).
// Parts: the user name, the password, the unique id, then the library's answer: its first byte picks
// the result code, the rest fills the result block.
#include <algorithm>
#include <cstring>

#include "login/LoginQueue.h"
#include "tests/fuzz/FuzzSupport.h"

namespace {

// What the stand-in library hands back on its next call, and the request it saw.
struct LibraryAnswer {
    int code = 0;
    std::string block;
    LoginSdkRequest seen{};
};
LibraryAnswer g_answer;

int FuzzedLibrary(LoginSdkRequest* request, LoginSdkResult* result) {
    g_answer.seen = *request;
    std::memcpy(result, g_answer.block.data(), std::min(g_answer.block.size(), sizeof(LoginSdkResult)));
    return g_answer.code;
}

// A field's text: the input cut to the field, always with its closing zero.
template <std::size_t N>
void CheckRequestField(const char (&field)[N], const std::string& given, const char* name) {
    const std::size_t end = std::find(field, field + N, '\0') - field;
    fuzz::Check(end < N, "a request field has no closing zero", name);
    const std::string expected = given.substr(0, std::min(given.find('\0'), N - 1));
    fuzz::Check(std::string(field, end) == expected, "a request field differs from its text", name);
}

// The text of a result field up to its first zero, never beyond the field.
std::string FieldText(const std::string& block, std::size_t offset, std::size_t size) {
    if (offset >= block.size()) return {};
    const std::string field = block.substr(offset, std::min(size, block.size() - offset));
    return field.substr(0, field.find('\0'));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::vector<std::string> parts = fuzz::SplitParts(fuzz::AsText(data, size), 4);
    const std::string& answer = parts[3];
    g_answer = LibraryAnswer{};
    g_answer.code = answer.empty() ? kLoginSdkSuccess : static_cast<signed char>(answer[0]) % 5;
    g_answer.block = answer.empty() ? std::string() : answer.substr(1);

    LoginRequest request;
    request.userName = parts[0];
    request.password = parts[1];
    request.uniqueId = parts[2];
    request.official = !parts[0].empty() && parts[0][0] % 2 == 0;
    LoginQueue queue;
    queue.SetSdk({FuzzedLibrary, FuzzedLibrary});
    queue.PushLoginRequest(request);
    LoginRequest out;
    // A success without a token is no login.
    const std::string token = FieldText(g_answer.block, offsetof(LoginSdkResult, token), sizeof(LoginSdkResult::token));
    const int expected = g_answer.code == kLoginSdkSuccess && token.empty() ? kLoginNoToken : g_answer.code;
    fuzz::Check(queue.ProcessLoginRequest(out) == expected, "the library's code was not returned");

    CheckRequestField(g_answer.seen.userName, request.userName, "userName");
    CheckRequestField(g_answer.seen.password, request.password, "password");
    CheckRequestField(g_answer.seen.uniqueId, request.uniqueId, "uniqueId");
    fuzz::Check(out.official == request.official, "the attempt's kind was lost");
    if (expected != kLoginSdkSuccess) {
        fuzz::Check(out.token.empty() && out.userName.empty(), "a failed login handed over a token or name");
        return 0;
    }
    fuzz::Check(out.token == token, "the token differs from the block's");
    fuzz::Check(out.message == FieldText(g_answer.block, offsetof(LoginSdkResult, message),
                                         sizeof(LoginSdkResult::message)),
                "the message differs from the block's");
    fuzz::Check(out.userName == request.userName && out.password == request.password,
                "the login's name or password changed");
    return 0;
}
