#include "platform/PublishedWindow.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>

#include "platform/Clock.h"
#include "platform/Descriptor.h"
#include "platform/NamedPipe.h"

namespace platform {

namespace {

constexpr std::size_t kRequestSize = 20;
// A peer gets this long to send its request once connected.
constexpr std::uint32_t kRequestWaitMs = 2000;
// Connected peers whose request has not come yet; a newer one pushes out the oldest, so that silent
// peers hold neither the listener's descriptors nor the way in for others.
constexpr std::size_t kMaxWaitingPeers = 32;
constexpr std::uint32_t kSendWaitMs = 5000;

void PutLittleEndian(std::string& out, std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out += char((value >> (8 * i)) & 0xFF);
}

std::uint64_t GetLittleEndian(const std::string& in, std::size_t at, int bytes) {
    std::uint64_t value = 0;
    for (int i = 0; i < bytes; ++i) value |= std::uint64_t(static_cast<unsigned char>(in[at + i])) << (8 * i);
    return value;
}

std::string EncodeRequest(UINT message, WPARAM wParam, LPARAM lParam) {
    std::string request;
    PutLittleEndian(request, message, 4);
    PutLittleEndian(request, std::uint64_t(wParam), 8);
    PutLittleEndian(request, std::uint64_t(lParam), 8);
    return request;
}

// Answers the peer with what it has sent so far, without waiting: 1 when that is a whole request of
// an accepted code and the code was posted to target, else 0.
void Answer(PipeConnection& peer, HWND target, const std::vector<UINT>& acceptedCodes) {
    bool truncated = false;
    std::optional<std::string> request = peer.ReadMessage(kRequestSize, 0, &truncated);
    bool accepted = false;
    if (request && !truncated && request->size() == kRequestSize) {
        UINT message = UINT(GetLittleEndian(*request, 0, 4));
        auto wParam = WPARAM(GetLittleEndian(*request, 4, 8));
        auto lParam = LPARAM(GetLittleEndian(*request, 12, 8));
        accepted = std::find(acceptedCodes.begin(), acceptedCodes.end(), message) != acceptedCodes.end() &&
                   PostMessage(target, message, wParam, lParam);
    }
    peer.WriteMessage(accepted ? "\1" : "\0", 1);
}

// A connected peer and the time by which its request must have come.
struct WaitingPeer {
    std::unique_ptr<PipeConnection> connection;
    Tick64 deadline;
};

// Accepts the clients that wait to be let in; when too many peers wait for their request, the oldest
// is answered with what it has sent so far.
void TakeNewPeers(NamedPipeServer& server, std::vector<WaitingPeer>& waiting, HWND target,
                  const std::vector<UINT>& acceptedCodes) {
    for (std::size_t taken = 0; taken < kMaxWaitingPeers; ++taken) {
        std::unique_ptr<PipeConnection> peer = server.Accept(0);
        if (!peer) return;
        if (waiting.size() == kMaxWaitingPeers) {
            Answer(*waiting.front().connection, target, acceptedCodes);
            waiting.erase(waiting.begin());
        }
        waiting.push_back({std::move(peer), DeadlineAfter(kRequestWaitMs)});
    }
}

// Answers each waiting peer whose request (or close) has arrived, as polled[i] says of waiting[i], or
// whose time is up.
void AnswerDuePeers(std::vector<WaitingPeer>& waiting, const pollfd* polled, HWND target,
                    const std::vector<UINT>& acceptedCodes) {
    const Tick64 now = GetTickCount64();
    for (std::size_t i = waiting.size(); i-- > 0;) {
        if (polled[i].revents == 0 && now < waiting[i].deadline) continue;
        Answer(*waiting[i].connection, target, acceptedCodes);
        waiting.erase(waiting.begin() + std::ptrdiff_t(i));
    }
}

}  // namespace

std::string PublishedWindowPipeName(DWORD publishedValue) { return "VornWindow-" + std::to_string(publishedValue); }

CPublishedWindow::CPublishedWindow() = default;

CPublishedWindow::~CPublishedWindow() { Stop(); }

bool CPublishedWindow::Start(HWND target, DWORD publishedValue, std::vector<UINT> acceptedCodes) {
    if (thread_) return false;
    server_ = NamedPipeServer::Create(PublishedWindowPipeName(publishedValue));
    if (!server_) return false;
    wakeFd_ = descriptor::MoveAboveStdio(::eventfd(0, EFD_CLOEXEC));
    if (wakeFd_ < 0) {
        server_.reset();
        return false;
    }
    thread_ = std::make_unique<Thread>([this, target, codes = std::move(acceptedCodes)] { Serve(target, codes); });
    if (!thread_->Started()) {
        Stop();
        return false;
    }
    return true;
}

void CPublishedWindow::Stop() {
    if (wakeFd_ >= 0) {
        std::uint64_t one = 1;
        (void)!::write(wakeFd_, &one, sizeof one);
    }
    thread_.reset();  // joins
    server_.reset();  // removes the socket
    descriptor::Close(wakeFd_);
    wakeFd_ = -1;
}

void CPublishedWindow::Serve(HWND target, const std::vector<UINT>& acceptedCodes) {
    std::vector<WaitingPeer> waiting;
    for (;;) {
        // While the server pauses for want of descriptors, its readable socket is left out (poll skips -1).
        const Tick64 paused = server_->AcceptPausedUntil();
        const bool accepting = GetTickCount64() >= paused;
        std::vector<pollfd> fds = {{wakeFd_, POLLIN, 0}, {accepting ? server_->Descriptor() : -1, POLLIN, 0}};
        Tick64 deadline = accepting ? kNoDeadline : paused;
        for (const WaitingPeer& peer : waiting) {
            fds.push_back({peer.connection->Descriptor(), POLLIN, 0});
            deadline = std::min(deadline, peer.deadline);
        }
        // Only the wake ends the listener: clients of other users are dropped inside Accept.
        if (PollUntil(fds.data(), unsigned(fds.size()), deadline) < 0 || fds[0].revents) return;
        AnswerDuePeers(waiting, &fds[2], target, acceptedCodes);
        if (fds[1].revents) TakeNewPeers(*server_, waiting, target, acceptedCodes);
    }
}

bool SendToPublishedWindow(DWORD publishedValue, UINT message, WPARAM wParam, LPARAM lParam) {
    auto reply = CallNamedPipe(PublishedWindowPipeName(publishedValue), EncodeRequest(message, wParam, lParam), 1,
                               kSendWaitMs);
    return reply && *reply == std::string(1, '\1');
}

}  // namespace platform
