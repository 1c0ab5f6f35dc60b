#pragma once
// The raw FTP client of the mirror engine and of the size probes.
#include <cstdint>
#include <string>

#include "download/DownBase.h"
#include "download/RawHttp.h"

// One reply on a control connection.
struct FtpReply {
    std::int32_t code = 0;
    std::string text;           // the reply line after the code, at most 259 characters
    std::string dataHost;       // passive-mode host as dotted text
    std::int32_t dataPort = 0;  // passive-mode port
    std::int64_t size = 0;      // value of a SIZE reply
};

// One command on a control connection; an empty command only reads a reply. With a stop flag, the
// reply is read within the limits of ReplyLimitsFrom(timeoutMs) (no wait for a byte longer than
// timeoutMs, all of it by a deadline set at the command), and the wait ends once the stop or the
// abandon flag (may be null) is raised; without one, the reply is read without a limit.
struct FtpCmd {
    platform::SocketHandle socket = platform::INVALID_SOCKET;
    std::string command;
    std::string argument;
    const NnFlag* stop = nullptr;
    std::uint32_t timeoutMs = 0;
    const NnFlag* abandon = nullptr;
};

// Splits "ftp://[user[:password]@]host[:port]/path". Without credentials the user is "anonymous"
// and the password "AnonUs@"; the port defaults to 21. 0, or -1 for a URL that does not split.
int SplitFtpUrl(const char* url, std::string* host, int* port, std::string* path, std::string* user,
                std::string* password);

// The URL with the password of its login (ftp://user:password@host/...) replaced by "***",
// for diagnostics.
std::string UrlWithoutPassword(const std::string& url);

// Sends the command (if any), reads one whole reply (every line of it, however it arrives) and
// judges its code for that command.
bool FtpCommand(FtpCmd* cmd, FtpReply* reply);

// The passive-mode address of a 227 reply's text: false unless it is well formed with a port of
// 1,024 or more, each of its six numbers 0 to 255.
bool ParsePassiveAddress(const std::string& text, std::string* host, std::int32_t* port);

// The remote size by SIZE, -1 on failure.
std::int64_t FtpGetSize(const char* url, const NnFlag* stop);

// Thread procedure: fetches what an FTP range still lacks. Returns the record's state.
unsigned NnFtpRangeWorker(NnConnRecord* conn);
