#pragma once
// The web-login dialog and its twin, the registration dialog: a modal window (template 160) that
// shows one off-screen browser page, pumps it on a timer and hands every text the page reports to
// the login panel, which looks in it for the token of a finished web login.
#include <memory>
#include <string>

#include "platform/WindowDialog.h"
#include "ui/GdiPlusPngResource.h"
#include "ui/GifControl.h"
#include "ui/MyBrowserDialog.h"
#include "ui/TButton.h"

class ILoginHost;

// What tells the twins apart on the screen.
struct WebDialogLook {
    unsigned background;
    const char* closeRect;
    const char* waitingRect;
    const char* browserRect;
};

class CDlgOtherLogin : public platform::CDialog {
public:
    enum { IDD = 160 };
    enum : int { kClose = 1055, kWaiting = 6151 };
    static constexpr platform::UINT_PTR kPumpTimer = 1006;
    static constexpr platform::UINT kPumpPeriodMs = 33;

    explicit CDlgOtherLogin(std::string url, platform::CWnd* parent = nullptr);
    ~CDlgOtherLogin() override;

    ILoginHost* m_pMainDlg = nullptr;

    // Hands a text of the page to the login panel, with the address the dialog was opened with.
    void OnRedirectUrl(std::string text);
    bool PageLoaded() const { return m_bPageLoaded; }
    const platform::RECT& BrowserRect() const { return m_rcBrowser; }
    CMyBrowserDialog& Browser() { return *m_pBrowser; }

    platform::BOOL OnInitDialog() override;
    void DoDataExchange() override;
    platform::BOOL PreTranslateMessage(platform::MSG* msg) override;
    platform::LRESULT WindowProc(platform::UINT message, platform::WPARAM wParam, platform::LPARAM lParam) override;
    platform::BOOL OnCommand(platform::WPARAM wParam, platform::LPARAM lParam) override;
    void OnPaint() override;
    void OnTimer(platform::UINT_PTR id) override;
    void OnDestroy() override;
    platform::BOOL OnEraseBkgnd(platform::HDC dc) override;

protected:
    CDlgOtherLogin(std::string url, const WebDialogLook& look, platform::CWnd* parent);
    // Messages the dialog keeps from the browser; true when consumed.
    virtual bool FilterMessage(platform::MSG* msg);

private:
    void ApplyLayout();
    void RegisterWithPanel(platform::HWND dialog);

    WebDialogLook m_look;
    std::unique_ptr<CGdiPlusPngResource> m_pImgBack;
    platform::RECT m_rcBrowser{};
    std::string m_strUrl;
    CTButton m_btnClose;
    std::unique_ptr<CMyBrowserDialog> m_pBrowser;
    CGifControl m_gifWaiting;
    bool m_bPageLoaded = false;
};

// Registration: right-clicks reach the page, and mouse positions are scaled by the browser's zoom.
class CDlgRegister : public CDlgOtherLogin {
public:
    explicit CDlgRegister(std::string url, platform::CWnd* parent = nullptr);

protected:
    bool FilterMessage(platform::MSG* msg) override;
};
