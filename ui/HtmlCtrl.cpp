#include "ui/HtmlCtrl.h"

#include "platform/ShellExecute.h"
#include "ui/UiNotifyMsg.h"

platform::HWND g_hMainWnd = 0;

CHtmlCtrl::~CHtmlCtrl() { DestroyWindow(); }

platform::BOOL CHtmlCtrl::PreTranslateMessage(platform::MSG* msg) {
    using namespace platform;
    if (msg->message == WM_RBUTTONDOWN || msg->message == WM_RBUTTONUP || msg->message == WM_RBUTTONDBLCLK) return TRUE;
    return CWebView::PreTranslateMessage(msg);
}

// A link click on a watched document stays on its page; the address goes to the desktop's
// browser, which opens only absolute http and https addresses, as one argument and never through
// a shell. Every other link (javascript:, file:, mailto:, ...) is swallowed.
void CHtmlCtrl::OnLinkClick(const std::string& href) {
    if (href.find("javascript:void(0)") != std::string::npos) return;
    platform::ShellOpenUrl(href);
}

bool CHtmlCtrl::OnBeforeNavigate(const std::string& url, bool linkClick) {
    if (linkClick && m_bSinkConnected) {
        OnLinkClick(url);
        return false;
    }
    m_bSinkConnected = false;  // the next document connects again
    return true;
}

void CHtmlCtrl::OnDocumentComplete(const std::string&) {
    m_bSinkConnected = true;
    // No scroll bars, as the host flags ask of the page.
    RunScript("document.documentElement.style.overflow='hidden';");
    if (g_hMainWnd != 0) platform::PostMessage(g_hMainWnd, UiNotifyMsg::kPageLoaded, 0, 0);
}

platform::LRESULT CHtmlCtrl::WindowProc(platform::UINT message, platform::WPARAM wParam, platform::LPARAM lParam) {
    switch (message) {
        case platform::WM_CREATE: {
            platform::LRESULT r = CWebView::WindowProc(message, wParam, lParam);
            EnableContextMenu(false);
            return r;
        }
        case platform::WM_DESTROY:
            m_bSinkConnected = false;
            return CWebView::WindowProc(message, wParam, lParam);
        default:
            return CWebView::WindowProc(message, wParam, lParam);
    }
}
