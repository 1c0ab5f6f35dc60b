#include "platform/PublishedWindow.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "platform/Descriptor.h"
#include "platform/NamedPipe.h"

namespace platform {

namespace {

constexpr std::size_t kRequestSize = 20;
// A peer gets this long to send its request once connected, so that a silent one cannot hold the
// listener for long.
constexpr std::uint32_t kRequestWaitMs = 2000;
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
    for (;;) {
        // Only the wake ends the wait: clients of other users are dropped inside Accept.
        std::unique_ptr<PipeConnection> peer = server_->Accept(INFINITE, wakeFd_);
        if (!peer) return;
        bool truncated = false;
        std::optional<std::string> request = peer->ReadMessage(kRequestSize, kRequestWaitMs, &truncated);
        bool accepted = false;
        if (request && !truncated && request->size() == kRequestSize) {
            UINT message = UINT(GetLittleEndian(*request, 0, 4));
            auto wParam = WPARAM(GetLittleEndian(*request, 4, 8));
            auto lParam = LPARAM(GetLittleEndian(*request, 12, 8));
            accepted = std::find(acceptedCodes.begin(), acceptedCodes.end(), message) != acceptedCodes.end() &&
                       PostMessage(target, message, wParam, lParam);
        }
        peer->WriteMessage(accepted ? "\1" : "\0", 1);
    }
}

bool SendToPublishedWindow(DWORD publishedValue, UINT message, WPARAM wParam, LPARAM lParam) {
    auto reply = CallNamedPipe(PublishedWindowPipeName(publishedValue), EncodeRequest(message, wParam, lParam), 1,
                               kSendWaitMs);
    return reply && *reply == std::string(1, '\1');
}

}  // namespace platform
