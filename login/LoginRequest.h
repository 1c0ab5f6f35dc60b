#pragma once
// One login attempt as the panel builds it and the worker hands it to the login library.
#include <cstdint>
#include <string>

struct LoginSdkRequest;

// The login server address used until the game record's other-login settings replace it.
inline constexpr const char* kDefaultLoginServerAddress = "127.0.0.1";

struct LoginRequest {
    std::string userName;       // the typed account, or the user name of a web login
    std::string password;       // the typed password, or the token of a web login
    std::string serverName = "190";
    std::string serverAddress = kDefaultLoginServerAddress;
    std::string uniqueId;       // web logins only
    std::int32_t kind = 0;      // 0 official, 3 web login
    std::int32_t port = 59960;
    std::int32_t siteFlag = 265;
    bool official = true;       // OfficialLoginType, else ThirdLoginType
    std::string token;          // after a success: the quick-login string
    std::string message;        // after a success: the library's message
};

// Zero-fills block and copies the request's texts (cut to fit) and numbers into it.
void FillLoginSdkRequest(const LoginRequest& request, LoginSdkRequest* block);
