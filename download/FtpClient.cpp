#include "download/FtpClient.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "download/NnDebugLog.h"
#include "download/NnSettings.h"
#include "download/NnProgressClaim.h"
#include "download/TextConvert.h"
#include "platform/Clock.h"

namespace {

struct Accepted {
    const char* command;
    int codes[2];
};
const Accepted kAccepted[] = {
    {"PWD", {257, 257}}, {"CWD", {250, 250}}, {"USER", {230, 331}}, {"PASS", {230, 230}},
    {"TYPE", {200, 200}}, {"PASV", {227, 227}}, {"SIZE", {213, 213}}, {"REST", {350, 350}},
    {"RETR", {150, 150}}, {"ABOR", {226, 426}}, {"QUIT", {221, 221}},
};

// A control connection with the flags that end its waits and the silence limit of its replies.
struct Control {
    platform::SocketHandle socket;
    const NnFlag* stop;
    std::uint32_t timeoutMs;
    const NnFlag* abandon;
};

bool Exchange(const Control& control, const char* command, const std::string& argument, FtpReply* reply,
              const char* failure) {
    FtpCmd cmd{control.socket, command, argument, control.stop, control.timeoutMs, control.abandon};
    if (FtpCommand(&cmd, reply)) return true;
    if (failure) NnDebugLog("%s", failure);
    return false;
}

// The longest reply read; a server that sends more is treated as broken.
constexpr std::size_t kMaxReplyBytes = 8192;

// The next byte of a reply; with a stop flag, waited for within the reply's limits.
bool ReadByte(const FtpCmd& cmd, const ReplyLimits& limits, char* c) {
    if (cmd.stop && WaitForReplyBytes(cmd.socket, limits, cmd.stop, cmd.abandon) != 1) return false;
    return platform::Recv(cmd.socket, c, 1) == 1;
}

// Reads one CR LF terminated line a byte at a time, so that nothing of the next reply is taken.
bool ReadLine(const FtpCmd& cmd, const ReplyLimits& limits, std::string* line, std::size_t* budget) {
    line->clear();
    char c;
    while (*budget > 0 && ReadByte(cmd, limits, &c)) {
        --*budget;
        *line += c;
        if (line->size() >= 2 && line->compare(line->size() - 2, 2, "\r\n") == 0) {
            line->resize(line->size() - 2);
            return true;
        }
    }
    return false;
}

// Reads one whole reply, however it is split: a line "ddd text", or a first line "ddd-text" and
// further lines up to the one that begins "ddd ". The last line (without CR LF) goes to *last. The
// deadline is set once, for the whole reply: lines that keep coming do not move it.
bool ReadReply(const FtpCmd& cmd, std::string* last) {
    const ReplyLimits limits = ReplyLimitsFrom(cmd.timeoutMs);
    std::size_t budget = kMaxReplyBytes;
    std::string first;
    if (!ReadLine(cmd, limits, &first, &budget) || first.size() < 3) return false;
    for (int i = 0; i < 3; ++i)
        if (first[i] < '0' || first[i] > '9') return false;
    *last = first;
    if (first.size() < 4 || first[3] != '-') return true;
    const std::string end = first.substr(0, 3) + " ";
    while (last->compare(0, 4, end) != 0)
        if (!ReadLine(cmd, limits, last, &budget)) return false;
    return true;
}

// One number of a passive reply: 1 to 3 decimal digits worth 0 to 255.
bool ParseByte(const std::string& text, int* value) {
    if (text.empty() || text.size() > 3) return false;
    *value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        *value = *value * 10 + (c - '0');
    }
    return *value <= 255;
}

// The size of a SIZE reply: a decimal number of bytes, nothing else but trailing blanks. A negative
// or overflowing size would give the download ranges far beyond the file, which never complete.
bool ParseSize(std::string text, std::int64_t* size) {
    while (!text.empty() && text.back() == ' ') text.pop_back();
    std::uint64_t value = 0;
    if (!ParseHttpNumber(text.c_str(), &value)) return false;
    *size = static_cast<std::int64_t>(value);
    return true;
}

}  // namespace

int SplitFtpUrl(const char* url, std::string* host, int* port, std::string* path, std::string* user,
                std::string* password) {
    if (!url) return -1;
    std::size_t len = std::strlen(url);
    if (len > kNnUrlMax || len < 6 || !UrlBytesAllowed(url)) return -1;
    std::string rest(url + 6);  // past "ftp://"
    std::size_t slash = rest.find('/');
    if (slash == std::string::npos) return -1;
    *path = rest.substr(slash);
    std::string hostText = rest.substr(0, slash);
    *user = "anonymous";
    *password = "AnonUs@";
    std::size_t at = hostText.find('@');
    if (at != std::string::npos) {
        std::string credentials = hostText.substr(0, at);
        hostText = hostText.substr(at + 1);
        std::size_t colon = credentials.find(':');
        *user = credentials.substr(0, colon);
        if (colon != std::string::npos) *password = credentials.substr(colon + 1);
    }
    if (user->size() > kNnNameMax || password->size() > kNnNameMax) return -1;
    *port = 21;
    std::size_t colon = hostText.find(':');
    if (colon != std::string::npos) {
        std::string portText = hostText.substr(colon + 1);
        if (portText.size() > 7) return -1;
        *port = std::atoi(portText.c_str());
        hostText.resize(colon);
    }
    *host = hostText;
    return 0;
}

std::string UrlWithoutPassword(const std::string& url) {
    std::size_t scheme = url.find("://");
    if (scheme == std::string::npos) return url;
    std::size_t hostStart = scheme + 3;
    std::size_t at = url.find('@', hostStart);
    std::size_t slash = url.find('/', hostStart);
    if (at == std::string::npos || (slash != std::string::npos && at > slash)) return url;
    std::size_t colon = url.find(':', hostStart);
    if (colon == std::string::npos || colon > at) return url;
    return url.substr(0, colon + 1) + "***" + url.substr(at);
}

bool ParsePassiveAddress(const std::string& text, std::string* host, std::int32_t* port) {
    std::size_t open = text.find('(');
    if (open == std::string::npos) return false;
    std::size_t close = text.find(')', open);
    if (close == std::string::npos) return false;
    std::string inner = text.substr(open + 1, close - open - 1);
    if (inner.size() < 10) return false;
    std::vector<std::string> numbers;
    std::size_t from = 0;
    for (std::size_t comma; (comma = inner.find(',', from)) != std::string::npos; from = comma + 1)
        numbers.push_back(inner.substr(from, comma - from));
    numbers.push_back(inner.substr(from));
    if (numbers.size() != 6) return false;
    int bytes[6];
    for (int i = 0; i < 6; ++i)
        if (!ParseByte(numbers[i], &bytes[i])) return false;
    *port = bytes[4] * 256 + bytes[5];
    if (*port < 1024) return false;
    *host = numbers[0] + "." + numbers[1] + "." + numbers[2] + "." + numbers[3];
    return host->size() <= 15;
}

bool FtpCommand(FtpCmd* cmd, FtpReply* reply) {
    if (!cmd->command.empty()) {
        std::string line = cmd->command;
        if (!cmd->argument.empty()) line += " " + cmd->argument;
        line += "\r\n";
        platform::SendAll(cmd->socket, line.data(), line.size());
    }
    std::string text;
    if (!ReadReply(*cmd, &text)) return false;
    reply->code = std::atoi(text.substr(0, 3).c_str());
    reply->text = text.size() > 4 ? text.substr(4, kNnNameMax) : "";
    if (reply->code >= 500) return false;
    if (cmd->command.empty()) return true;
    for (const Accepted& a : kAccepted) {
        if (cmd->command != a.command) continue;
        if (reply->code != a.codes[0] && reply->code != a.codes[1]) return false;
        if (cmd->command == "PASV") return ParsePassiveAddress(reply->text, &reply->dataHost, &reply->dataPort);
        if (cmd->command == "SIZE") return ParseSize(reply->text, &reply->size);
        return true;
    }
    return true;
}

std::int64_t FtpGetSize(const char* url, const NnFlag* stop) {
    std::string host, path, user, password;
    int port = 0;
    if (SplitFtpUrl(url, &host, &port, &path, &user, &password) != 0) {
        NnDebugLog("SplitUrl error\n");
        return -1;
    }
    platform::SocketHandle s = platform::INVALID_SOCKET;
    if (ConnWithTime(&s, NnTuning().probeTimeoutMs, 3, host.c_str(), static_cast<std::uint16_t>(port), stop) != 0) {
        NnDebugLog("Ftp ConnWithTime error\n");
        return -1;
    }
    platform::Socket control(s);
    const Control link{s, stop, NnTuning().probeTimeoutMs, nullptr};
    FtpReply reply;
    if (!Exchange(link, "", "", &reply, nullptr) || !Exchange(link, "USER", user, &reply, nullptr) ||
        !Exchange(link, "PASS", password, &reply, nullptr) || !Exchange(link, "SIZE", path, &reply, nullptr))
        return -1;
    std::int64_t size = reply.size;
    FtpReply quit;
    Exchange(link, "QUIT", "", &quit, nullptr);
    return size;
}

unsigned NnFtpRangeWorker(NnConnRecord* c) {
    NnWaitStartDelay(c);
    if (static_cast<std::int64_t>(c->done) >= static_cast<std::int64_t>(c->length)) {
        c->state = 0;
        return 0;
    }
    const std::uint32_t timeout = NnTuning().rangeTimeoutMs;
    platform::SocketHandle s = platform::INVALID_SOCKET;
    if (ConnWithTime(&s, timeout, 3, c->host.c_str(), static_cast<std::uint16_t>(c->port), c->stop, c->abandon) != 0) {
        NnDebugLog("conn fail");
        return static_cast<unsigned>(c->state);
    }
    platform::Socket control(s);
    // The abandon flag ends every reply's wait too: an abandoned mirror's thread is waited for.
    const Control link{s, c->stop, timeout, c->abandon};
    platform::Socket data;
    FtpReply reply;
    bool ready = Exchange(link, "", "", &reply, "ftp cmd fail") &&
                 Exchange(link, "USER", c->ftpUser, &reply, "ftp user fail") &&
                 Exchange(link, "PASS", c->ftpPassword, &reply, "ftp pass fail") &&
                 Exchange(link, "TYPE", "I", &reply, "ftp type fail") &&
                 Exchange(link, "PASV", "", &reply, "ftp pasv fail");
    if (ready) {
        // The data connection goes to the server we logged in to, whatever address the reply names:
        // a reply must not steer the connection to a third host.
        std::string peer;
        std::uint16_t controlPort = 0;
        platform::SocketHandle d = platform::INVALID_SOCKET;
        ready = platform::GetPeerAddress(s, &peer, &controlPort) &&
                ConnWithTime(&d, timeout, 3, peer.c_str(), static_cast<std::uint16_t>(reply.dataPort), c->stop,
                             c->abandon) == 0;
        if (!ready) NnDebugLog("conn2 fail");
        data.reset(d);
    }
    ready = ready && Exchange(link, "REST", std::to_string(c->start + c->done), &reply, "ftp rest fail") &&
            Exchange(link, "RETR", c->path, &reply, "ftp retr fail");
    if (ready) {
        NnProgressClaim claim(c);
        std::vector<char> buffer(c->blockSize);
        std::uint32_t attemptStart = platform::GetTickCount();
        std::uint64_t attemptBytes = 0;
        while (!platform::StopRaised(c->stop) && !platform::StopRaised(c->abandon) && c->done < c->length) {
            int want = static_cast<int>(std::min<std::uint64_t>(c->blockSize, c->length - c->done.load()));
            int got = RecvN(data.get(), buffer.data(), want, 0, timeout, c->stop, c->abandon, c->onBytes, c->context);
            attemptBytes += got;
            NnUpdateSpeed(c, attemptBytes, attemptStart);
            // What arrived is kept even when the chunk is short: it is counted in the progress already.
            if (got > 0 && !NnWriteRange(c, buffer.data(), static_cast<std::size_t>(got))) {
                NnDebugLog("ftp write fail");
                break;
            }
            c->done += got;
            if (got > 0) claim.Wrote();
            if (got < want) {
                NnDebugLog("ftp RecvN fail");
                break;
            }
        }
        // Servers that do not read the control connection during a transfer (vsftpd) answer ABOR
        // only once the data connection is closed, so it is closed first.
        data.reset();
        if (Exchange(link, "ABOR", c->path, &reply, "ftp abor fail")) {
            Exchange(link, "", "", &reply, nullptr);  // the transfer's closing reply
            Exchange(link, "QUIT", "", &reply, nullptr);
        }
    }
    if (c->done == c->length) c->state = 0;
    return static_cast<unsigned>(c->state);
}
