#pragma once
// What the web view's tests share: a host window that paints itself in one colour, a view that
// records what it was asked and what loaded, and pumping this thread's messages while waiting for
// what a test needs (an event, a window mapped, a pixel painted), never for a fixed time.
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/window/WebView.h"
#include "tests/support/WindowManager.h"

namespace webviewtest {

using namespace platform;

// The bound of every wait for an event: far beyond what the event takes on a machine that other work
// loads (a first page load there took over 30 s), it only ends a test whose event never comes.
constexpr int kEventLimitMs = 120000;

// Runs a command line (xdotool, import) on another thread while this thread serves its windows.
inline int RunPumping(const std::string& command) {
    auto done = std::async(std::launch::async, [command] { return std::system(command.c_str()); });
    MSG msg;
    while (done.wait_for(std::chrono::milliseconds(2)) != std::future_status::ready) {
        while (PeekMessage(&msg)) DispatchMessage(&msg);
    }
    return done.get();
}

// Serves this thread's windows until pred holds (true) or limitMs passed (false).
inline bool PumpUntil(const std::function<bool()>& pred, int limitMs) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    MSG msg;
    for (;;) {
        while (PeekMessage(&msg)) DispatchMessage(&msg);
        if (pred()) return true;
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// Runs a shell condition (xdotool, xprop) every 50 ms, serving this thread's windows meanwhile,
// until it holds (true) or limitMs passed (false).
inline bool CommandUntil(const std::string& condition, int limitMs = kEventLimitMs) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    for (;;) {
        if (RunPumping(condition) == 0) return true;
        if (std::chrono::steady_clock::now() > end) return false;
        PumpUntil([] { return false; }, 50);
    }
}

// Returns once the window manager serves requests from its event loop and has handled every one
// made to the server before the call (the caller has synchronised its own connection), serving this
// thread's windows meanwhile. False when it did not within the bound.
inline bool WindowManagerCaughtUp() {
    return testsupport::WindowManagerCaughtUp("", std::chrono::milliseconds(kEventLimitMs),
                                              [](std::chrono::milliseconds pause) {
                                                  PumpUntil([] { return false; }, static_cast<int>(pause.count()));
                                                  return true;
                                              });
}

// Whether a window of this title is mapped (under a window manager: once the manager has mapped it).
inline std::string WindowMapped(const std::string& title) {
    return "xdotool search --onlyvisible --name '^" + title + "$' >/dev/null";
}

class RecordingView : public CWebView {
public:
    bool OnBeforeNavigate(const std::string& url, bool linkClick) override {
        asked.push_back({url, linkClick});
        return !linkClick;  // links open elsewhere, never in the view
    }
    void OnDocumentComplete(const std::string& url) override { loaded.push_back(url); }
    std::vector<std::pair<std::string, bool>> asked;
    std::vector<std::string> loaded;
};

class Host : public CWnd {
public:
    explicit Host(std::uint32_t color = 0xFF404040) : color_(color) {}
    void OnPaint() override {
        RECT c = platform::GetClientRect(m_hWnd);
        WithSurface(m_hWnd, [&](PixelBuffer& px, POINT o, RECT) {
            for (int y = 0; y < c.Height(); ++y)
                for (int x = 0; x < c.Width(); ++x) px.At(o.x + x, o.y + y) = color_;
        });
        ValidateRect(m_hWnd, nullptr);
    }

private:
    std::uint32_t color_;
};

}  // namespace webviewtest
