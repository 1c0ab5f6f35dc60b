// Message-only windows: how a plain thread receives sent and posted messages.
#include "platform/Message.h"
#include "platform/Window.h"

namespace platform {
namespace {

class HandlerWindow : public CWnd {
public:
    // Auto-delete: the window object frees itself when the window is finally destroyed.
    explicit HandlerWindow(MessageHandler handler) : handler_(std::move(handler)) { m_bAutoDelete = true; }
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
        // Lifecycle messages are answered here, so the handler only sees other messages.
        if (message == WM_CREATE || message == WM_DESTROY || message == WM_NCDESTROY) return 0;
        return handler_(message, wParam, lParam);
    }

private:
    MessageHandler handler_;
};

}  // namespace

HWND CreateMessageWindow(MessageHandler handler) {
    auto* window = new HandlerWindow(std::move(handler));
    if (!window->CreateEx(0, "#message", "", WS_POPUP, RECT{}, nullptr, 0)) {
        // On a failed creation the object is freed here, and 0 is returned.
        delete window;
        return 0;
    }
    return window->m_hWnd;
}

MessageWindow::MessageWindow(MessageHandler handler) : hwnd_(CreateMessageWindow(std::move(handler))) {}

MessageWindow::~MessageWindow() {
    // A window that failed to be created (hwnd_ 0) needs no destroying.
    if (hwnd_) DestroyWindow(hwnd_);
}

}  // namespace platform
