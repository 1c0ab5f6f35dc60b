#include "platform/NamedPipe.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/Clock.h"
#include "platform/Descriptor.h"
#include "platform/Volume.h"

namespace platform {

namespace {

// How often a client looks again at a busy pipe.
constexpr std::uint32_t kBusyRetryMs = 10;
constexpr int kBacklog = 8;
// How long the server leaves waiting clients in the backlog after accept lacked descriptors or memory.
constexpr std::uint32_t kAcceptPauseMs = 100;

// The longest pipe file name the launcher uses ("VornWindow-4294967295.pipe"), with room to spare.
constexpr std::size_t kLongestPipeFileName = 32;

bool LeavesRoomForPipes(const std::string& folder) {
    return folder.size() + 1 + kLongestPipeFileName < sizeof(sockaddr_un{}.sun_path);
}

// A real folder (not a link) of the user's own that no one else may enter.
bool IsPrivateFolder(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid() && (st.st_mode & 077) == 0;
}

// Said once a process: without a folder the launcher publishes no window and has no P2P pipe.
void ReportNoPipeFolder(const std::vector<std::string>& tried) {
    static std::once_flag said;
    std::call_once(said, [&] {
        std::string folders;
        for (const std::string& folder : tried) folders += (folders.empty() ? "" : ", ") + folder;
        std::fprintf(stderr,
                     "%s: no private folder for the user's sockets: none of %s is the user's own and closed to "
                     "others (or can be made so) with room for a socket path; set XDG_RUNTIME_DIR to a folder of "
                     "your own with mode 0700\n",
                     program_invocation_short_name, folders.c_str());
    });
}

// Where pipes may live, in the order a server takes them. The setting is taken as it stands; the
// folder under /tmp and the one under the home are made when missing (ownMade).
struct PipeFolderChoice {
    std::string path;
    bool ownMade;
};

// The setting first; without one, or where another user may write into it, a folder of the user's own
// under /tmp; any user can create that name before us, so then a folder under the user's home, whose
// name no one else can take.
std::vector<PipeFolderChoice> PipeFolderChoices() {
    std::vector<PipeFolderChoice> choices;
    if (std::string setting = RuntimeFolderSetting(); !setting.empty()) choices.push_back({setting, false});
    choices.push_back({"/tmp/vorn-" + std::to_string(::getuid()), true});
    if (std::string own = HomeFolder() + "/.vorn-sockets"; LeavesRoomForPipes(own)) choices.push_back({own, true});
    return choices;
}

// The folder a server makes its pipes in: the first choice that is (or is made) private. Empty when
// none is safely the user's.
std::string ServerPipeFolder() {
    std::vector<std::string> tried;
    for (const PipeFolderChoice& choice : PipeFolderChoices()) {
        if (choice.ownMade ? EnsurePrivateFolder(choice.path) : IsPrivateFolder(choice.path)) return choice.path;
        tried.push_back(choice.path);
    }
    ReportNoPipeFolder(tried);
    return {};
}

// The folders a client looks in: every choice that is private now. A server took the first that was
// when it started, which a later look-up may no longer see first (the folder under /tmp another user
// held then may be gone), so a client looks in each; it makes none.
std::vector<std::string> ClientPipeFolders() {
    std::vector<std::string> folders;
    for (const PipeFolderChoice& choice : PipeFolderChoices()) {
        if (IsPrivateFolder(choice.path)) folders.push_back(choice.path);
    }
    return folders;
}

// "\\.\pipe\NAME" or "NAME" -> "NAME.pipe"; empty when the name is not allowed.
std::string PipeFileName(const std::string& pipeName) {
    std::string name = pipeName.substr(pipeName.rfind('\\') == std::string::npos ? 0 : pipeName.rfind('\\') + 1);
    if (name.empty() || name == "." || name == "..") return {};
    for (unsigned char c : name) {
        bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                       c == '_' || c == '-';
        if (!allowed) return {};
    }
    return name + ".pipe";
}

// The socket path of fileName in folder; empty when it does not fit a socket address.
std::string PipePathIn(const std::string& folder, const std::string& fileName) {
    std::string path = folder + "/" + fileName;
    return path.size() < sizeof(sockaddr_un{}.sun_path) ? path : std::string();
}

bool FillAddress(const std::string& path, sockaddr_un* address) {
    std::memset(address, 0, sizeof *address);
    address->sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof address->sun_path) return false;
    std::memcpy(address->sun_path, path.c_str(), path.size());
    return true;
}

int NewSocket() { return descriptor::MoveAboveStdio(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0)); }

bool PeerIsOwnUser(int fd) {
    ucred cred{};
    socklen_t len = sizeof cred;
    return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == ::getuid();
}

// accept's failures that end once descriptors or memory are freed.
bool LacksResources(int error) { return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM; }

bool SetBlocking(int fd, bool blocking) {
    int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0) return false;
    return ::fcntl(fd, F_SETFL, blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK)) == 0;
}

// Connects a new client socket to path: the result and, on Ok, the connected descriptor.
PipeOpen ConnectTo(const std::string& path, int* fdOut) {
    sockaddr_un address;
    if (!FillAddress(path, &address)) return PipeOpen::Failed;
    int fd = NewSocket();
    if (fd < 0) return PipeOpen::Failed;
    // Non-blocking, so that a full backlog reports "busy" instead of blocking.
    if (!SetBlocking(fd, false)) {
        ::close(fd);
        return PipeOpen::Failed;
    }
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        int e = errno;
        ::close(fd);
        switch (e) {
        case ENOENT:
        case ECONNREFUSED:  // a socket file that no server holds any more
            return PipeOpen::NotFound;
        case EAGAIN:
            return PipeOpen::Busy;
        case EACCES:
        case EPERM:
            return PipeOpen::Denied;
        default:
            return PipeOpen::Failed;
        }
    }
    if (!PeerIsOwnUser(fd)) {
        ::close(fd);
        return PipeOpen::Denied;
    }
    if (!SetBlocking(fd, true)) {
        ::close(fd);
        return PipeOpen::Failed;
    }
    *fdOut = fd;
    return PipeOpen::Ok;
}

// Connects to the server of a pipe name in the first folder that has one: NotFound when none has.
PipeOpen ConnectToPipe(const std::string& pipeName, int* fd) {
    std::string fileName = PipeFileName(pipeName);
    if (fileName.empty()) return PipeOpen::Failed;
    for (const std::string& folder : ClientPipeFolders()) {
        std::string path = PipePathIn(folder, fileName);
        PipeOpen r = path.empty() ? PipeOpen::NotFound : ConnectTo(path, fd);
        if (r != PipeOpen::NotFound) return r;
    }
    return PipeOpen::NotFound;
}

// Opens the pipe, retrying while it is busy until deadline.
PipeOpen OpenUntil(const std::string& pipeName, Tick64 deadline, int* fd) {
    for (;;) {
        PipeOpen r = ConnectToPipe(pipeName, fd);
        if (r != PipeOpen::Busy || GetTickCount64() >= deadline) return r;
        Sleep(std::min(kBusyRetryMs, MillisecondsUntil(deadline)));
    }
}

// Makes room for a new server socket at path: false when something else is there (a live server, a
// file that is not a socket, another user's socket).
bool ClearStaleSocket(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT;
    if (!S_ISSOCK(st.st_mode) || st.st_uid != ::getuid()) return false;
    int fd = -1;
    if (ConnectTo(path, &fd) != PipeOpen::NotFound) {
        descriptor::Close(fd);
        return false;
    }
    return ::unlink(path.c_str()) == 0 || errno == ENOENT;
}

}  // namespace

bool EnsurePrivateFolder(const std::string& path) {
    ::mkdir(path.c_str(), 0700);
    return IsPrivateFolder(path);
}

std::string RuntimeFolderSetting() {
    for (const char* name : {"VORN_PIPE_DIR", "XDG_RUNTIME_DIR"}) {
        const char* value = std::getenv(name);
        if (value && *value) return value;
    }
    return {};
}

std::string NamedPipePath(const std::string& pipeName) {
    std::string fileName = PipeFileName(pipeName);
    if (fileName.empty()) return {};
    std::string folder = ServerPipeFolder();
    return folder.empty() ? std::string() : PipePathIn(folder, fileName);
}

// ---- PipeConnection ----

PipeConnection::~PipeConnection() { descriptor::Close(fd_); }

bool PipeConnection::WriteMessage(const void* data, std::size_t size) {
    for (;;) {
        ssize_t n = ::send(fd_, data, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        return n >= 0 && static_cast<std::size_t>(n) == size;
    }
}

std::optional<std::string> PipeConnection::ReadMessage(std::size_t capacity, std::uint32_t timeoutMs, bool* truncated) {
    pollfd p{fd_, POLLIN, 0};
    if (PollUntil(&p, 1, DeadlineAfter(timeoutMs)) <= 0) return std::nullopt;
    std::vector<char> buffer(capacity > 0 ? capacity : 1);
    for (;;) {
        // MSG_TRUNC: the result is the message's full length even when the buffer took only its head.
        ssize_t n = ::recv(fd_, buffer.data(), capacity, MSG_TRUNC);
        if (n < 0 && errno == EINTR) continue;
        // 0 is the other side's close (an empty message cannot be told from it, and counts as none).
        if (n <= 0) return std::nullopt;
        std::size_t length = static_cast<std::size_t>(n);
        if (truncated) *truncated = length > capacity;
        return std::string(buffer.data(), std::min(length, capacity));
    }
}

// ---- NamedPipeServer ----

std::unique_ptr<NamedPipeServer> NamedPipeServer::Create(const std::string& pipeName) {
    std::string path = NamedPipePath(pipeName);
    sockaddr_un address;
    if (!FillAddress(path, &address) || !ClearStaleSocket(path)) return nullptr;
    int fd = NewSocket();
    if (fd < 0) return nullptr;
    // Only the own user may connect (the server checks each client's user as well). bind gives the socket
    // file the socket's own mode, so the file is made closed: nothing is changed by its path afterwards,
    // where a link could stand by then. Non-blocking, so that Accept never hangs on a client that went
    // away after the wait.
    if (::fchmod(fd, 0600) != 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return nullptr;
    }
    if (::listen(fd, kBacklog) != 0 || !SetBlocking(fd, false)) {
        ::close(fd);
        ::unlink(path.c_str());
        return nullptr;
    }
    return std::unique_ptr<NamedPipeServer>(new NamedPipeServer(fd, std::move(path)));
}

NamedPipeServer::~NamedPipeServer() {
    ::close(fd_);
    ::unlink(path_.c_str());
}

std::unique_ptr<PipeConnection> NamedPipeServer::Accept(std::uint32_t timeoutMs, int wakeFd) {
    Tick64 deadline = DeadlineAfter(timeoutMs);
    for (;;) {
        const bool accepting = GetTickCount64() >= pausedUntil_;
        // poll skips a negative descriptor: the listening socket rests during a pause.
        pollfd p[2] = {{accepting ? fd_ : -1, POLLIN, 0}, {wakeFd, POLLIN, 0}};
        int ready = PollUntil(p, wakeFd >= 0 ? 2 : 1, accepting ? deadline : std::min(deadline, pausedUntil_));
        if (ready < 0 || p[1].revents) return nullptr;
        if (ready == 0) {
            if (GetTickCount64() >= deadline) return nullptr;
            continue;  // the pause is over
        }
        int client = descriptor::MoveAboveStdio(::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC));
        if (client < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == ECONNABORTED || errno == EINTR) continue;
            if (!LacksResources(errno)) return nullptr;
            // The client stays in the backlog and the socket readable: trying again at once would spin.
            pausedUntil_ = DeadlineAfter(kAcceptPauseMs);
            continue;
        }
        if (PeerIsOwnUser(client)) return std::make_unique<PipeConnection>(client);
        ::close(client);
    }
}

// ---- the client calls ----

PipeOpen OpenNamedPipe(const std::string& pipeName, std::unique_ptr<PipeConnection>* out) {
    int fd = -1;
    PipeOpen r = ConnectToPipe(pipeName, &fd);
    if (r == PipeOpen::Ok) *out = std::make_unique<PipeConnection>(fd);
    return r;
}

bool WaitNamedPipe(const std::string& pipeName, std::uint32_t timeoutMs) {
    int fd = -1;
    PipeOpen r = OpenUntil(pipeName, DeadlineAfter(timeoutMs), &fd);
    descriptor::Close(fd);
    return r == PipeOpen::Ok;
}

std::optional<std::string> CallNamedPipe(const std::string& pipeName, const std::string& request,
                                         std::size_t replyCapacity, std::uint32_t timeoutMs) {
    Tick64 deadline = DeadlineAfter(timeoutMs);
    int fd = -1;
    if (OpenUntil(pipeName, deadline, &fd) != PipeOpen::Ok) return std::nullopt;
    PipeConnection connection(fd);
    if (!connection.WriteMessage(request)) return std::nullopt;
    return connection.ReadMessage(replyCapacity, MillisecondsUntil(deadline));
}

}  // namespace platform
