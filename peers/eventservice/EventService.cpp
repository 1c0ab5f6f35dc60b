// Stand-in for the operator's launch-event service (POST /mobile/event), for tests and the demo.
// It is not the operator's service: it accepts exactly the request that a well-behaved launcher
// sends and checks it byte by byte.
//
//   vorn_eventservice --port P --appkey KEY --secret SECRET --log FILE [--host H] [--max-skew S]
//
// Per connection it reads one request and checks, in order:
//   - the request line "POST /mobile/event HTTP/1.1" followed by CR LF;
//   - the token line "_KP_TOKEN_: " + token, where the token is the compact JSON object
//     {"AppKey":..,"Sign":..,"TimeStamp":..} ending in a bare line feed: the application key, a
//     time stamp within S seconds of now (default 300) and the signature, characters 7 to 12 of the
//     upper-case MD5 of key + time stamp + secret;
//   - the fixed headers, byte for byte, with Host H (default 127.0.0.1) and a Content-Length that
//     counts CR LF plus the JSON body;
//   - the body: CR LF, then the compact JSON object {"DeviceID":..,"EventID":..,"EventValue":{..}}
//     (members in byte order, string values only, a device id of 32 upper-case hexadecimal digits),
//     then the line feed that ends the writer's text, outside the declared length.
// It answers 200 when every check passed and 400 otherwise, and appends one JSON line per request
// to the log: {"ok":true|false,"reason":"...","event":{the body object, when it parsed}}.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <json/json.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>

namespace {

struct Options {
    int port = 0;
    std::string appKey;
    std::string secret;
    std::string host = "127.0.0.1";
    std::string logPath;
    long maxSkew = 300;
};

constexpr size_t kMaxHeader = 8192;
constexpr size_t kMaxBody = 8192;
constexpr int kReadTimeoutMs = 5000;
// A connection that sends nothing at all (a port probe) is neither answered nor logged.
const std::string kNoRequest = "no request";

// Reads until `want` bytes are in `data`, the peer closes, or the time runs out.
bool ReadUntilSize(int fd, std::string& data, size_t want, int timeoutMs) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    char buf[4096];
    while (data.size() < want) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
        ssize_t n = recv(fd, buf, std::min(sizeof buf, want - data.size()), 0);
        if (n <= 0) return false;
        data.append(buf, static_cast<size_t>(n));
    }
    return true;
}

// Reads byte by byte until the header block ends with CR LF CR LF.
bool ReadHeader(int fd, std::string& header) {
    while (header.size() < kMaxHeader) {
        if (!ReadUntilSize(fd, header, header.size() + 1, kReadTimeoutMs)) return false;
        if (header.size() >= 4 && header.compare(header.size() - 4, 4, "\r\n\r\n") == 0) return true;
    }
    return false;
}

std::string Md5Upper(const std::string& text) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(text.data(), text.size(), digest, &len, EVP_md5(), nullptr);
    std::string hex;
    char two[3];
    for (unsigned i = 0; i < len; ++i) {
        std::snprintf(two, sizeof two, "%02X", digest[i]);
        hex += two;
    }
    return hex;
}

std::string Compact(const Json::Value& value) {
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    builder["emitUTF8"] = true;
    return Json::writeString(builder, value);
}

bool ParseJson(const std::string& text, Json::Value* out) {
    Json::CharReaderBuilder builder;
    builder["collectComments"] = false;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    std::string errors;
    return reader->parse(text.data(), text.data() + text.size(), out, &errors);
}

bool AllDigits(const std::string& s) {
    if (s.empty()) return false;
    for (unsigned char c : s)
        if (!std::isdigit(c)) return false;
    return true;
}

bool UpperHex32(const std::string& s) {
    if (s.size() != 32) return false;
    for (unsigned char c : s)
        if (!std::isdigit(c) && !(c >= 'A' && c <= 'F')) return false;
    return true;
}

bool OnlyMembers(const Json::Value& object, const std::set<std::string>& names) {
    if (!object.isObject()) return false;
    std::set<std::string> have;
    for (const auto& name : object.getMemberNames()) have.insert(name);
    return have == names;
}

class RequestCheck {
public:
    explicit RequestCheck(const Options& options) : options_(options) {}

    // Empty when the request passed; otherwise the first check that failed.
    std::string Run(int fd) {
        std::string header;
        if (!ReadHeader(fd, header)) return header.empty() ? kNoRequest : "header not complete";
        const std::string requestLine = "POST /mobile/event HTTP/1.1\r\n";
        if (header.compare(0, requestLine.size(), requestLine) != 0) return "request line";
        size_t pos = requestLine.size();

        const std::string tokenPrefix = "_KP_TOKEN_: ";
        if (header.compare(pos, tokenPrefix.size(), tokenPrefix) != 0) return "token header name";
        pos += tokenPrefix.size();
        size_t lineEnd = header.find('\n', pos);
        if (lineEnd == std::string::npos) return "token line end";
        std::string tokenText = header.substr(pos, lineEnd + 1 - pos);
        if (std::string why = CheckToken(tokenText); !why.empty()) return why;
        pos = lineEnd + 1;

        std::string rest = header.substr(pos);
        const std::string fixedHead = "Accept: */*\r\nContent-Type: application/json;charset=utf-8\r\nHost: " +
                                      options_.host + "\r\nConnection: Keep-Alive\r\nContent-Length: ";
        if (rest.compare(0, fixedHead.size(), fixedHead) != 0) return "fixed headers";
        std::string lengthText = rest.substr(fixedHead.size());
        const std::string tail = "\r\n\r\n";
        if (lengthText.size() <= tail.size() || lengthText.compare(lengthText.size() - tail.size(), tail.size(), tail) != 0)
            return "header end";
        lengthText.resize(lengthText.size() - tail.size());
        if (!AllDigits(lengthText) || lengthText.size() > 5) return "Content-Length";
        size_t declared = std::stoul(lengthText);
        if (declared < 3 || declared > kMaxBody) return "Content-Length range";

        std::string body;
        if (!ReadUntilSize(fd, body, declared, kReadTimeoutMs)) return "body shorter than Content-Length";
        if (body.compare(0, 2, "\r\n") != 0) return "body does not start with CR LF";
        std::string json = body.substr(2);
        std::string after;
        if (!ReadUntilSize(fd, after, 1, 1000) || after != "\n") return "no line feed after the body";
        if (!ParseJson(json, &event_)) return "body is not JSON";
        return CheckBody(json);
    }

    const Json::Value& event() const { return event_; }

private:
    std::string CheckToken(const std::string& tokenText) {
        if (tokenText.size() < 2 || tokenText[tokenText.size() - 2] == '\r') return "token line must end in a bare line feed";
        Json::Value token;
        if (!ParseJson(tokenText, &token)) return "token is not JSON";
        if (!OnlyMembers(token, {"AppKey", "Sign", "TimeStamp"})) return "token members";
        for (const char* name : {"AppKey", "Sign", "TimeStamp"})
            if (!token[name].isString()) return std::string("token member not a string: ") + name;
        if (Compact(token) + "\n" != tokenText) return "token is not the compact form";
        std::string key = token["AppKey"].asString();
        std::string stamp = token["TimeStamp"].asString();
        if (key != options_.appKey) return "AppKey";
        if (!AllDigits(stamp) || stamp.size() > 18) return "TimeStamp";
        long long when = std::stoll(stamp);
        long long now = static_cast<long long>(std::time(nullptr));
        if (when < now - options_.maxSkew || when > now + options_.maxSkew) return "TimeStamp out of range";
        std::string sign = Md5Upper(key + stamp + options_.secret).substr(7, 6);
        if (token["Sign"].asString() != sign) return "Sign";
        return {};
    }

    std::string CheckBody(const std::string& json) {
        if (!OnlyMembers(event_, {"DeviceID", "EventID", "EventValue"})) return "body members";
        if (!event_["DeviceID"].isString() || !UpperHex32(event_["DeviceID"].asString())) return "DeviceID";
        if (!event_["EventID"].isString()) return "EventID";
        static const std::set<std::string> kEventIds = {"",      "Downloaded", "Install",    "Quit",  "Play",
                                                        "LaunchDler", "Pause", "Continue", "Ready2Play",
                                                        "Md5Check", "Decompress", "Error", "301", "302", "303"};
        if (!kEventIds.count(event_["EventID"].asString())) return "EventID value";
        const Json::Value& values = event_["EventValue"];
        if (!values.isObject()) return "EventValue";
        for (const auto& name : values.getMemberNames())
            if (!values[name].isString() || values[name].asString().empty()) return "EventValue member " + name;
        if (Compact(event_) != json) return "body is not the compact form";
        return {};
    }

    const Options& options_;
    Json::Value event_;
};

void Reply(int fd, bool ok, const std::string& reason) {
    std::string body = ok ? "{\"code\":0}\n" : "{\"code\":1,\"reason\":\"" + reason + "\"}\n";
    std::ostringstream out;
    out << (ok ? "HTTP/1.1 200 OK\r\n" : "HTTP/1.1 400 Bad Request\r\n")
        << "Content-Type: application/json\r\nContent-Length: " << body.size() << "\r\nConnection: close\r\n\r\n"
        << body;
    std::string text = out.str();
    send(fd, text.data(), text.size(), MSG_NOSIGNAL);
}

void Log(const Options& options, bool ok, const std::string& reason, const Json::Value& event) {
    Json::Value line;
    line["ok"] = ok;
    line["reason"] = reason;
    if (!event.isNull()) line["event"] = event;
    std::ofstream out(options.logPath, std::ios::app | std::ios::binary);
    out << Compact(line) << "\n";
}

bool ParseOptions(int argc, char** argv, Options* options) {
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string name = argv[i];
        std::string value = argv[i + 1];
        if (name == "--port") options->port = std::atoi(value.c_str());
        else if (name == "--appkey") options->appKey = value;
        else if (name == "--secret") options->secret = value;
        else if (name == "--host") options->host = value;
        else if (name == "--log") options->logPath = value;
        else if (name == "--max-skew") options->maxSkew = std::atol(value.c_str());
        else return false;
    }
    return options->port > 0 && !options->appKey.empty() && !options->secret.empty() && !options->logPath.empty();
}

int Listen(int port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return -1;
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 64) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!ParseOptions(argc, argv, &options)) {
        std::fprintf(stderr, "usage: %s --port P --appkey KEY --secret SECRET --log FILE [--host H] [--max-skew S]\n",
                     argv[0]);
        return 2;
    }
    signal(SIGPIPE, SIG_IGN);
    int listener = Listen(options.port);
    if (listener < 0) {
        std::perror("listen");
        return 1;
    }
    for (;;) {
        int fd = accept(listener, nullptr, nullptr);
        if (fd < 0) continue;
        RequestCheck check(options);
        std::string reason = check.Run(fd);
        bool ok = reason.empty();
        if (reason != kNoRequest) {
            Reply(fd, ok, reason);
            Log(options, ok, reason, check.event());
        }
        close(fd);
    }
}
