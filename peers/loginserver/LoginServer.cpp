// Stand-in for the operator's login service: answers the login library's request blocks from an
// accounts file and records what it was asked. See README.md for the options and the protocol.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "login/LoginSdk.h"

namespace {

struct Account {
    std::string password;
    std::string token;
};

struct Options {
    int port = 0;
    std::string accounts;
    std::string log;
    std::string ready;
    bool silent = false;  // takes each request and never answers it
    int answerPieceMs = 0;  // answers in kAnswerPieces pieces, each this long after the one before
};

constexpr int kAnswerPieces = 4;

std::map<std::string, Account> LoadAccounts(const std::string& path) {
    std::map<std::string, Account> accounts;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string name;
        Account account;
        if (!(fields >> name >> account.password)) continue;
        fields >> account.token;  // none: a faulty service's success without a token
        accounts[name] = account;
    }
    return accounts;
}

bool ReadAll(int fd, void* data, size_t size) {
    auto* p = static_cast<char*>(data);
    while (size > 0) {
        pollfd pfd{fd, POLLIN, 0};
        if (::poll(&pfd, 1, 5000) <= 0) return false;
        ssize_t n = ::recv(fd, p, size, 0);
        if (n <= 0) return false;
        p += n;
        size -= size_t(n);
    }
    return true;
}

bool WriteAll(int fd, const void* data, size_t size) {
    auto* p = static_cast<const char*>(data);
    while (size > 0) {
        ssize_t n = ::send(fd, p, size, MSG_NOSIGNAL);
        if (n <= 0) return false;
        p += n;
        size -= size_t(n);
    }
    return true;
}

// A slow service: each piece pieceMs after the one before (the first pieceMs after the request), so
// the client never waits long for a byte and still has the whole answer only at the end.
bool WriteInPieces(int fd, const std::string& answer, int pieceMs) {
    const size_t piece = (answer.size() + kAnswerPieces - 1) / kAnswerPieces;
    for (size_t at = 0; at < answer.size(); at += piece) {
        ::usleep(useconds_t(pieceMs) * 1000);
        if (!WriteAll(fd, answer.data() + at, std::min(piece, answer.size() - at))) return false;
    }
    return true;
}

// 0 with the account's token (which may be empty), 1 for a wrong password or web token, 2 for an unknown account.
int Answer(char call, const LoginSdkRequest& request, const std::map<std::string, Account>& accounts,
           LoginSdkResult* result) {
    auto it = accounts.find(ReadSdkText(request.userName));
    if (it == accounts.end()) {
        CopySdkText(result->message, "no such account");
        return 2;
    }
    const std::string& secret = call == 'O' ? it->second.password : it->second.token;
    if (ReadSdkText(request.password) != secret) {
        CopySdkText(result->message, call == 'O' ? "wrong password" : "wrong web token");
        return 1;
    }
    CopySdkText(result->token, it->second.token);
    CopySdkText(result->message, "welcome");
    return 0;
}

// One line per request; the password never appears.
void Record(const std::string& path, char call, const LoginSdkRequest& request, int code) {
    if (path.empty()) return;
    std::FILE* f = std::fopen(path.c_str(), "ab");
    if (f == nullptr) return;
    std::fprintf(f, "%s user=%s server=%s address=%s port=%d kind=%d site=%d unique=%s result=%d\n",
                 call == 'O' ? "official" : "third", ReadSdkText(request.userName).c_str(),
                 ReadSdkText(request.serverName).c_str(), ReadSdkText(request.serverAddress).c_str(), request.port,
                 request.kind, request.siteFlag, ReadSdkText(request.uniqueId).c_str(), code);
    std::fclose(f);
}

// A silent service's record of a request it does not answer.
constexpr int kUnanswered = -1;

// Keeps the connection open, unanswered, until the client gives up on it.
void HoldUntilClosed(int client) {
    char discard[256];
    while (::recv(client, discard, sizeof discard, 0) > 0) {
    }
}

void Serve(int client, const Options& options) {
    char call = 0;
    LoginSdkRequest request{};
    if (!ReadAll(client, &call, 1) || (call != 'O' && call != 'T') || !ReadAll(client, &request, sizeof request))
        return;
    if (options.silent) {
        Record(options.log, call, request, kUnanswered);
        HoldUntilClosed(client);
        return;
    }
    LoginSdkResult result{};
    int32_t code = Answer(call, request, LoadAccounts(options.accounts), &result);
    Record(options.log, call, request, code);
    unsigned char head[4] = {static_cast<unsigned char>(code), static_cast<unsigned char>(code >> 8),
                             static_cast<unsigned char>(code >> 16), static_cast<unsigned char>(code >> 24)};
    std::string answer(reinterpret_cast<const char*>(head), sizeof head);
    answer.append(reinterpret_cast<const char*>(&result), sizeof result);
    WriteInPieces(client, answer, options.answerPieceMs);
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string key = argv[i];
        if (key == "--silent") {
            options.silent = true;
            continue;
        }
        if (i + 1 == argc) break;
        const char* value = argv[++i];
        if (key == "--port") options.port = std::atoi(value);
        else if (key == "--accounts") options.accounts = value;
        else if (key == "--log") options.log = value;
        else if (key == "--ready") options.ready = value;
        else if (key == "--answer-piece-ms") options.answerPieceMs = std::atoi(value);
    }
    if (options.port <= 0 || options.accounts.empty()) {
        std::fprintf(stderr, "usage: loginserver --port N --accounts FILE [--log FILE] [--ready FILE] [--silent] "
                     "[--answer-piece-ms MS]\n");
        return 2;
    }
    ::signal(SIGPIPE, SIG_IGN);
    int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int on = 1;
    ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(options.port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener, 16) != 0) {
        std::perror("loginserver");
        return 1;
    }
    // Written only once the port is this server's, so that a caller never mistakes another listener for it.
    if (!options.ready.empty()) {
        if (std::FILE* ready = std::fopen(options.ready.c_str(), "wb")) std::fclose(ready);
    }
    for (;;) {
        int client = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) continue;
        Serve(client, options);
        ::close(client);
    }
}
