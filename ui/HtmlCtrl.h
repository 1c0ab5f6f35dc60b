#pragma once
// The HTML view used as a plain child control: pages without border or scroll bars, no context
// menu, every completed document reported to the main window, and link clicks opened in the
// desktop's browser instead of inside the control.
#include <string>

#include "platform/window/WebView.h"

// The main window's handle, published by the main window when it starts; the HTML view reports
// its completed documents there.
extern platform::HWND g_hMainWnd;

class CHtmlCtrl : public platform::CWebView {
public:
    CHtmlCtrl() = default;
    ~CHtmlCtrl() override;

    // Whether link clicks are watched: from each completed document until the next navigation.
    bool IsSinkConnected() const { return m_bSinkConnected; }

    platform::BOOL PreTranslateMessage(platform::MSG* msg) override;
    bool OnBeforeNavigate(const std::string& url, bool linkClick) override;
    void OnDocumentComplete(const std::string& url) override;
    platform::LRESULT WindowProc(platform::UINT message, platform::WPARAM wParam, platform::LPARAM lParam) override;

private:
    void OnLinkClick(const std::string& href);

    bool m_bSinkConnected = false;
};
