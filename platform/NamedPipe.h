#pragma once
// Message-mode named pipes, in place of \\.\pipe\NAME: a Unix-domain SOCK_SEQPACKET socket, so every
// write is one message and every read takes one whole message (or its head, when the buffer is short).
//
// Where the pipe lives: "\\.\pipe\NAME" is the socket file "<folder>/NAME.pipe". A server takes the
// first of these folders that is the user's own and closed to others: the environment setting
// VORN_PIPE_DIR when set, else $XDG_RUNTIME_DIR; then /tmp/vorn-<uid>; then, as another user may hold
// that name, $HOME/.vorn-sockets (the last two made with mode 0700 when missing). Without any, there are
// no pipes, and standard error says why once. A client looks for the server in each of them that is
// private, and makes none. NAME may hold only letters, digits, '.', '_' and '-'; other names are refused.
// The socket file is made with mode 0600.
//
// Both sides check the other's user: a client talks only to a server of its own user, and a server
// serves only clients of its own user.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/Clock.h"

namespace platform {

// The folder that the user's sockets live in when set: VORN_PIPE_DIR, else $XDG_RUNTIME_DIR; empty
// when neither is set.
std::string RuntimeFolderSetting();

// Makes the folder path with mode 0700 when it is missing; true only when it then is a real folder
// (not a link) of the user's own that no one else may enter.
bool EnsurePrivateFolder(const std::string& path);

// The socket path where a server makes the pipe of a name ("\\.\pipe\P2PDownPipe" or the bare
// "P2PDownPipe"); empty when the name is not allowed, there is no folder or the path would be too long.
std::string NamedPipePath(const std::string& pipeName);

// One connected end of a pipe; closed by the destructor.
class PipeConnection {
public:
    explicit PipeConnection(int fd) : fd_(fd) {}
    ~PipeConnection();
    PipeConnection(const PipeConnection&) = delete;
    PipeConnection& operator=(const PipeConnection&) = delete;

    // Writes one message; false on error.
    bool WriteMessage(const void* data, std::size_t size);
    bool WriteMessage(const std::string& message) { return WriteMessage(message.data(), message.size()); }
    // Reads the next message within timeoutMs of the layer's clock. A message longer than capacity is
    // cut to capacity bytes and its rest is dropped (*truncated says so). Empty on time-out, error or
    // when the other side has closed.
    std::optional<std::string> ReadMessage(std::size_t capacity, std::uint32_t timeoutMs,
                                           bool* truncated = nullptr);
    // Readable (poll's POLLIN) once a message or the other side's close has arrived.
    int Descriptor() const { return fd_; }

private:
    int fd_;
};

// The server end: creates the pipe's socket file (replacing a stale socket of the own user) and
// removes it again in the destructor.
class NamedPipeServer {
public:
    // Null when the pipe cannot be created (a bad name, a live server of that name, no folder).
    static std::unique_ptr<NamedPipeServer> Create(const std::string& pipeName);
    ~NamedPipeServer();
    NamedPipeServer(const NamedPipeServer&) = delete;
    NamedPipeServer& operator=(const NamedPipeServer&) = delete;

    const std::string& Path() const { return path_; }
    // The next client of the own user within timeoutMs, or null (clients of other users are dropped).
    // Also null as soon as wakeFd (when not -1) becomes readable: the owner's way to stop a wait.
    std::unique_ptr<PipeConnection> Accept(std::uint32_t timeoutMs, int wakeFd = -1);
    // Readable (poll's POLLIN) while a client waits to be accepted.
    int Descriptor() const { return fd_; }
    // When accept finds no free descriptor (or memory), the server leaves its clients waiting until this
    // time of the layer's clock, while Descriptor() stays readable: poll it only from then on. Earlier
    // than now while the server takes clients.
    Tick64 AcceptPausedUntil() const { return pausedUntil_; }

private:
    NamedPipeServer(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
    int fd_;
    std::string path_;
    Tick64 pausedUntil_ = 0;
};

enum class PipeOpen { Ok, NotFound, Busy, Denied, Failed };

// Opens the client end (CreateFile on the pipe): NotFound when no server has the pipe, Busy when the
// server does not take more connections now, Denied when the server is another user's.
PipeOpen OpenNamedPipe(const std::string& pipeName, std::unique_ptr<PipeConnection>* out);
// Waits until the pipe can be opened or timeoutMs (INFINITE: never ends while the pipe exists) passed:
// true when it is ready; false at once when the pipe does not exist. It finds that out by opening the
// pipe and closing it again, so the server sees a connection that ends without a message.
bool WaitNamedPipe(const std::string& pipeName, std::uint32_t timeoutMs);
// CallNamedPipe: opens the pipe (waiting while it is busy, up to timeoutMs), writes request as one
// message and reads one reply message of at most replyCapacity bytes within timeoutMs. Empty on any
// failure, a missing pipe included.
std::optional<std::string> CallNamedPipe(const std::string& pipeName, const std::string& request,
                                         std::size_t replyCapacity, std::uint32_t timeoutMs);

}  // namespace platform
