#pragma once
// The HTML view used as a plain child control: pages without border or scroll bars, no context
// menu, every completed document reported to the main window, and link clicks opened in the
// desktop's browser instead of inside the control.
#include <string>

#include "platform/window/WebView.h"

// The main window's handle, published by the main window when it starts; the HTML view reports
// its completed documents there.
extern platform::HWND g_hMainWnd;

// The link sink: connected to the document on display, it takes the document's link clicks.
class SDocEvtHandler {
public:
    void Connect() { m_bConnected = true; }
    void Disconnect() { m_bConnected = false; }
    bool IsConnected() const { return m_bConnected; }
    // A click on a link to href: true when the sink took it (the view then stays on its page).
    bool OnClick(const std::string& href);

private:
    bool m_bConnected = false;
};

class CHtmlCtrl : public platform::CWebView {
public:
    CHtmlCtrl() = default;
    ~CHtmlCtrl() override;

    // Whether link clicks are watched: from each completed document until another replaces it.
    bool IsSinkConnected() const { return m_sink.IsConnected(); }

    platform::BOOL PreTranslateMessage(platform::MSG* msg) override;
    bool OnBeforeNavigate(const std::string& url, bool linkClick) override;
    void OnNavigateComplete(const std::string& url) override;
    void OnDocumentComplete(const std::string& url) override;
    platform::LRESULT WindowProc(platform::UINT message, platform::WPARAM wParam, platform::LPARAM lParam) override;

private:
    SDocEvtHandler m_sink;
};
