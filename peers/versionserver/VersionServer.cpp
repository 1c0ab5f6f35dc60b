// Stand-in for the version server: answers each request (a decimal version) from a table.
// See README.md for the options.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {

// Filled by Parse from flag and value pairs; anything not given keeps its default.
struct Options {
    int port = 0;
    std::string table;
    std::string mode = "answer";  // answer | silent | close | noaccept
    int delayMs = 0;
    std::string log;
    std::string ready;
    std::string trailer;  // sent trailerDelayMs after each reply (a reply that arrives late)
    int trailerDelayMs = 0;
    std::string lineEnd;  // appended to every reply
    int pieceBytes = 0;   // above 0: each reply goes out in pieces of this many bytes ...
    int pieceDelayMs = 0; // ... this long apart
};

// Each line maps the text before its first blank to the rest; "1.2 OK new" gives key "1.2" and
// value "OK new". Lines without a blank are skipped, a later duplicate key wins, and an unreadable
// file gives an empty table.
std::map<std::string, std::string> LoadTable(const std::string& path) {
    std::map<std::string, std::string> table;
    std::ifstream in(path, std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        size_t blank = line.find(' ');
        if (line.empty() || blank == std::string::npos) continue;
        table[line.substr(0, blank)] = line.substr(blank + 1);
    }
    return table;
}

// An exact match first, then the "*" entry, else "FAIL".
std::string Reply(const std::map<std::string, std::string>& table, const std::string& request) {
    auto it = table.find(request);
    if (it == table.end()) it = table.find("*");
    return it == table.end() ? "FAIL" : it->second;
}

void Append(const std::string& path, const std::string& text) {
    if (path.empty()) return;
    std::FILE* f = std::fopen(path.c_str(), "ab");
    if (!f) return;
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
}

// The bytes that --line-end names; "nul" is the zero byte of a server that sends its text as a C string.
std::string LineEnd(const std::string& name) {
    if (name == "crlf") return "\r\n";
    if (name == "lf") return "\n";
    if (name == "nul") return std::string(1, '\0');
    return "";
}

// Unknown keys skip their value; a lone last key is ignored; a non-numeric number becomes 0.
Options Parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string key = argv[i], value = argv[i + 1];
        if (key == "--port") o.port = std::atoi(value.c_str());
        else if (key == "--table") o.table = value;
        else if (key == "--mode") o.mode = value;
        else if (key == "--delay-ms") o.delayMs = std::atoi(value.c_str());
        else if (key == "--log") o.log = value;
        else if (key == "--ready") o.ready = value;
        else if (key == "--trailer") o.trailer = value;
        else if (key == "--trailer-delay-ms") o.trailerDelayMs = std::atoi(value.c_str());
        else if (key == "--line-end") o.lineEnd = LineEnd(value);
        else if (key == "--piece-bytes") o.pieceBytes = std::atoi(value.c_str());
        else if (key == "--piece-delay-ms") o.pieceDelayMs = std::atoi(value.c_str());
    }
    return o;
}

// The whole reply at once, or in pieces with a pause before each further piece (as a network may
// deliver it).
void SendReply(int fd, const std::string& reply, const Options& o) {
    // Example: 10 bytes in pieces of 4 go out as 4, 4 and 2 bytes, with two pauses. An empty reply
    // sends nothing.
    const size_t piece = o.pieceBytes > 0 ? static_cast<size_t>(o.pieceBytes) : reply.size();
    for (size_t at = 0; at < reply.size(); at += piece) {
        if (at > 0) std::this_thread::sleep_for(std::chrono::milliseconds(o.pieceDelayMs));
        send(fd, reply.data() + at, std::min(piece, reply.size() - at), MSG_NOSIGNAL);
    }
}

}  // namespace

int main(int argc, char** argv) {
    Options o = Parse(argc, argv);
    auto table = LoadTable(o.table);
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(o.port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return 1;
    // With noaccept, connections only queue in the backlog and are never taken.
    if (listen(listener, o.mode == "noaccept" ? 0 : 16) != 0) return 1;
    // Written after listen, so the port is bound by the time the file appears.
    Append(o.ready, "ready\n");
    if (o.mode == "noaccept") {
        for (;;) pause();
    }
    std::vector<pollfd> fds{{listener, POLLIN, 0}};
    for (;;) {
        // Single-threaded: every delay below stalls all other clients too.
        if (poll(fds.data(), fds.size(), -1) < 0) return 1;
        if (fds[0].revents & POLLIN) {
            int client = accept(listener, nullptr, nullptr);
            // close mode accepts and closes at once, so the client reads end of stream.
            if (client >= 0 && o.mode == "close") close(client);
            else if (client >= 0) fds.push_back({client, POLLIN, 0});
        }
        for (size_t i = 1; i < fds.size(); ++i) {
            // A hang-up or error is also sent to recv, whose result of 0 or less closes that
            // client.
            if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            char buffer[256];
            ssize_t n = recv(fds[i].fd, buffer, sizeof buffer, 0);
            if (n <= 0) {
                close(fds[i].fd);
                // Steps i back so that the element moved into slot i is not skipped.
                fds.erase(fds.begin() + static_cast<long>(i--));
                continue;
            }
            // One recv is one request, with no framing: text that arrives in two reads gets two
            // replies.
            std::string request(buffer, static_cast<size_t>(n));
            Append(o.log, request + "\n");
            // silent logs the request and keeps the connection open without answering.
            if (o.mode == "silent") continue;
            if (o.delayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(o.delayMs));
            SendReply(fds[i].fd, Reply(table, request) + o.lineEnd, o);
            if (o.trailer.empty()) continue;
            // The trailer arrives trailerDelayMs after the reply, as a second, late answer.
            std::this_thread::sleep_for(std::chrono::milliseconds(o.trailerDelayMs));
            send(fds[i].fd, o.trailer.data(), o.trailer.size(), MSG_NOSIGNAL);
        }
    }
}
