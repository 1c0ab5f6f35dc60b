// Stand-in for the P2P downloader. It serves the pipe \\.\pipe\P2PDownPipe (message mode; the
// platform layer places it under $VORN_PIPE_DIR), reads 4-byte little-endian commands, appends
// one line per command to the record file ("stop" for 1340, else "command <n>"), answers every
// command with a reply of --reply-bytes bytes, and ends after the stop command.
//
//   p2p --record <file> [--reply-bytes <n>] [--ready <file>]
// --ready names a file written once the pipe exists, so that a test knows when to call.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "platform/NamedPipe.h"

int main(int argc, char** argv) {
    std::string record, ready;
    std::size_t replyBytes = 4;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string flag = argv[i];
        if (flag == "--record") record = argv[i + 1];
        else if (flag == "--reply-bytes") replyBytes = std::strtoull(argv[i + 1], nullptr, 10);
        else if (flag == "--ready") ready = argv[i + 1];
    }
    if (record.empty()) return 2;
    auto server = platform::NamedPipeServer::Create("\\\\.\\pipe\\P2PDownPipe");
    if (!server) return 1;
    if (!ready.empty()) std::ofstream(ready) << server->Path() << "\n";
    const std::uint32_t kMinute = 60000;
    for (bool stopped = false; !stopped;) {
        auto client = server->Accept(kMinute);
        if (!client) return 3;  // nobody called for a minute: a test went away
        auto message = client->ReadMessage(64, kMinute);
        if (!message) continue;
        std::uint32_t code = 0;
        std::memcpy(&code, message->data(), std::min<std::size_t>(message->size(), sizeof code));
        stopped = message->size() == 4 && code == 1340;
        std::ofstream(record, std::ios::app) << (stopped ? std::string("stop") : "command " + std::to_string(code))
                                             << "\n";
        client->WriteMessage(std::string(replyBytes, 'r'));
    }
    return 0;
}
