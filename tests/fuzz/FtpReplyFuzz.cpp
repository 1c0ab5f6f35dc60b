// An FTP server's reply on the control connection (a local socket pair stands in for it), read as
// the answer to each command the clients send, and the passive-mode address of a 227 reply.
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

#include "download/FtpClient.h"
#include "tests/fuzz/FuzzSupport.h"

namespace {

const char* const kCommands[] = {"", "USER", "PASS", "TYPE", "PASV", "SIZE", "REST", "RETR", "ABOR", "QUIT"};
constexpr std::size_t kReplyMax = 1024;  // one receive of the client

class SocketPair {
public:
    SocketPair() { fuzz::Check(socketpair(AF_UNIX, SOCK_STREAM, 0, fds_) == 0, "no socket pair"); }
    ~SocketPair() {
        close(fds_[0]);
        close(fds_[1]);
    }
    int client() const { return fds_[0]; }
    int server() const { return fds_[1]; }

private:
    int fds_[2];
};

void CheckPassive(const std::string& host, std::int32_t port) {
    fuzz::Check(port >= 1024 && port <= 65535, "a passive port outside 1024..65535", host);
    fuzz::Check(host.size() <= 15 && std::count(host.begin(), host.end(), '.') == 3, "a passive host not dotted", host);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string command = kCommands[data[0] % std::size(kCommands)];
    const std::string reply(fuzz::AsText(data + 1, std::min(size - 1, kReplyMax)));
    SocketPair pair;
    fuzz::Check(write(pair.server(), reply.data(), reply.size()) == static_cast<ssize_t>(reply.size()), "reply not sent");
    shutdown(pair.server(), SHUT_WR);
    FtpCmd cmd{pair.client(), command, command.empty() ? "" : "argument"};
    FtpReply answer;
    const bool accepted = FtpCommand(&cmd, &answer);
    if (accepted && command == "PASV") CheckPassive(answer.dataHost, answer.dataPort);
    if (accepted) fuzz::Check(answer.code < 500, "an error reply accepted");
    std::string host;
    std::int32_t port = 0;
    if (ParsePassiveAddress(reply, &host, &port)) CheckPassive(host, port);
    return 0;
}
