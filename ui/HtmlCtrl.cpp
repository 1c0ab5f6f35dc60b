#include "ui/HtmlCtrl.h"

#include "platform/ShellExecute.h"
#include "ui/UiNotifyMsg.h"

platform::HWND g_hMainWnd = 0;

// A link click on the watched document stays on its page; the address goes to the desktop's
// browser, which opens only absolute http and https addresses, as one argument and never through
// a shell. Every other link (javascript:, file:, mailto:, ...) is swallowed.
bool SDocEvtHandler::OnClick(const std::string& href) {
    if (!m_bConnected) return false;
    if (href.find("javascript:void(0)") == std::string::npos) platform::ShellOpenUrl(href);
    return true;
}

CHtmlCtrl::~CHtmlCtrl() { DestroyWindow(); }

platform::BOOL CHtmlCtrl::PreTranslateMessage(platform::MSG* msg) {
    using namespace platform;
    if (msg->message == WM_RBUTTONDOWN || msg->message == WM_RBUTTONUP || msg->message == WM_RBUTTONDBLCLK) return TRUE;
    return CWebView::PreTranslateMessage(msg);
}

bool CHtmlCtrl::OnBeforeNavigate(const std::string& url, bool linkClick) {
    return !(linkClick && m_sink.OnClick(url));
}

// Only a new page replacing the watched one ends the watch; a frame of the page that navigates
// leaves the page, and its links, as they are.
void CHtmlCtrl::OnNavigateComplete(const std::string&) { m_sink.Disconnect(); }

void CHtmlCtrl::OnDocumentComplete(const std::string&) {
    m_sink.Connect();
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
            m_sink.Disconnect();
            return CWebView::WindowProc(message, wParam, lParam);
        default:
            return CWebView::WindowProc(message, wParam, lParam);
    }
}
