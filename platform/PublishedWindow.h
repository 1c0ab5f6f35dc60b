#pragma once
// The published window handle: how other programs of the same user reach the launcher's main window
// with its few public codes, where Windows lets any program post to a window handle found in the
// registry. Window handles stay inside the process; outside, the published value names a per-user
// socket (a message-mode named pipe "VornWindow-<value>", platform/NamedPipe.h).
//
// One request is one message of 20 bytes: the message code (u32), wParam (u64) and lParam (i64),
// little-endian. The answer is one byte: 1 when the code was accepted and posted, 0 when refused.
// Only peers of the launcher's own user are served, and only the codes the owner lists; those must
// be codes whose parameters are plain numbers: a code that carries a pointer never comes from outside.
// Peers are served side by side, each as soon as its request arrives: one that connects and says
// nothing delays no other and is dropped after a short time.
#include <atomic>
#include <memory>
#include <vector>

#include "platform/Message.h"
#include "platform/Thread.h"

namespace platform {

class NamedPipeServer;

class CPublishedWindow {
public:
    CPublishedWindow();
    ~CPublishedWindow();  // Stop
    CPublishedWindow(const CPublishedWindow&) = delete;
    CPublishedWindow& operator=(const CPublishedWindow&) = delete;

    // Listens for publishedValue and posts each accepted code to target. False when the socket cannot
    // be made (another live launcher holds the value, no socket folder) or it is running already.
    bool Start(HWND target, DWORD publishedValue, std::vector<UINT> acceptedCodes);
    // Stops listening, joins the listener thread and removes the socket; safe to call again.
    void Stop();

private:
    void Serve(HWND target, const std::vector<UINT>& acceptedCodes);

    int wakeFd_ = -1;  // readable once Stop asks the listener to end
    std::unique_ptr<NamedPipeServer> server_;
    std::unique_ptr<Thread> thread_;
};

// The pipe name of a published value.
std::string PublishedWindowPipeName(DWORD publishedValue);
// Sends one code to the window published as publishedValue: true when it was accepted and posted.
bool SendToPublishedWindow(DWORD publishedValue, UINT message, WPARAM wParam, LPARAM lParam);

}  // namespace platform
