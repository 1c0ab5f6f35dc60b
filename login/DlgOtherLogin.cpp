/*
 * Shows a web page in a dialog whose size and shape come from a PNG picture. An offscreen browser
 * is pumped by a timer and drawn over the picture once the page has loaded. Page texts from the
 * browser go to the login panel. The panel is told the dialog's window while it exists, so it can
 * close the dialog. CDlgRegister reuses everything with another look and its own message filter.
 */
#include "login/DlgOtherLogin.h"

#include <cstdlib>

#include "common/SkinSettings.h"
#include "login/DlgStartGame.h"
#include "login/LoginHost.h"
#include "platform/Region.h"
#include "ui/BitmapToRegion.h"
#include "login/PaintUpdate.h"
#include "ui/Compose.h"
#include "ui/UiNotifyMsg.h"

namespace {

// A look gives the background picture's resource id and the skin keys for the close button, the
// waiting animation and the browser area.
constexpr WebDialogLook kOtherLoginLook{6153, "DlgOtherLoginCloseRect", "DlgOtherLoginBrowserWaitingRect",
                                        "DlgOtherLoginHtmlRect"};
constexpr WebDialogLook kRegisterLook{6123, "RegisterCloseRect", "RegisterBrowserWaitingRect", "RegisterHtmlRect"};
constexpr platform::RECT kNoRect{0, 0, 0, 0};

bool IsEnterOrEscape(const platform::MSG& msg) {
    return msg.message == platform::WM_KEYDOWN &&
           (msg.wParam == platform::VK_RETURN || msg.wParam == platform::VK_ESCAPE);
}

bool IsRightButton(platform::UINT message) {
    return message == platform::WM_RBUTTONDOWN || message == platform::WM_RBUTTONUP ||
           message == platform::WM_RBUTTONDBLCLK;
}

}  // namespace

CDlgOtherLogin::CDlgOtherLogin(std::string url, platform::CWnd* parent)
    : CDlgOtherLogin(std::move(url), kOtherLoginLook, parent) {}

CDlgOtherLogin::CDlgOtherLogin(std::string url, const WebDialogLook& look, platform::CWnd* parent)
    : CDialog(IDD, parent),
      m_look(look),
      m_pImgBack(std::make_unique<CGdiPlusPngResource>()),
      m_strUrl(std::move(url)),
      m_pBrowser(std::make_unique<CMyBrowserDialog>()) {
    // The picture is loaded here, because ApplyLayout sizes the window from it.
    m_pImgBack->Load(m_look.background, "PNG");
}

CDlgOtherLogin::~CDlgOtherLogin() { DestroyWindow(); }

void CDlgOtherLogin::DoDataExchange() {
    DDX_Control(kClose, m_btnClose);
    DDX_Control(kWaiting, m_gifWaiting);
}

platform::BOOL CDlgOtherLogin::OnInitDialog() {
    CDialog::OnInitDialog();
    // The URL is set before ApplyLayout creates the browser.
    m_pBrowser->SetUrl(m_strUrl);
    ApplyLayout();
    RegisterWithPanel(m_hWnd);
    return platform::TRUE;
}

// The panel's worker closes this dialog after a failed web login: it is told the window, which
// stays a valid name even after the dialog is gone.
void CDlgOtherLogin::RegisterWithPanel(platform::HWND dialog) {
    CDlgStartGame* panel = m_pMainDlg != nullptr ? m_pMainDlg->LoginPanel() : nullptr;
    if (panel != nullptr) panel->SetOpenWebDialog(dialog);
}

void CDlgOtherLogin::OnDestroy() {
    // The timer stops first, so no OnTimer pumps a browser that is being destroyed.
    KillTimer(kPumpTimer);
    // The panel forgets the window before it goes away.
    RegisterWithPanel(0);
    m_pBrowser->Destroy();
    CDialog::OnDestroy();
}

void CDlgOtherLogin::ApplyLayout() {
    const Bitmap* picture = m_pImgBack->m_pImage.get();
    // Without a picture the window is sized to zero.
    int width = picture != nullptr ? picture->width : 0;
    int height = picture != nullptr ? picture->height : 0;
    SetWindowPos(0, 0, 0, width, height, platform::SWP_NOMOVE | platform::SWP_NOZORDER);
    Bitmap outline;
    // The window region is built from a second load of the same picture; if that load fails, the
    // window keeps its rectangular shape.
    if (LoadResourceBitmap(0x000000, &outline, m_look.background, "PNG"))
        platform::SetWindowRgn(m_hWnd, BitmapToRegion(&outline, 0x00FF00, 0), platform::TRUE);
    CenterWindow();

    platform::RECT close = SkinGetRect(m_look.closeRect, kNoRect);
    platform::RECT waiting = SkinGetRect(m_look.waitingRect, kNoRect);
    m_btnClose.SetImages(6124, 6125, 6126, m_look.background, platform::TRUE, 0, 0, 0);
    m_btnClose.MoveWindow(close);
    m_rcBrowser = SkinGetRect(m_look.browserRect, kNoRect);
    m_gifWaiting.Load(6151, "GIF");
    m_gifWaiting.MoveWindow(waiting);
    m_gifWaiting.ShowWindow(platform::SW_SHOW);
    m_gifWaiting.Play();

    std::string shrink;
    // The zoom factor is stored in the skin as a font face text; an empty or non-numeric value
    // gives 0.
    SkinGetFontFace("BrowserShrink", &shrink);
    m_pBrowser->SetRect(m_rcBrowser);
    m_pBrowser->SetZoom(std::atof(shrink.c_str()));
    m_pBrowser->Create(this);
    // Pumping starts only once the browser exists.
    SetTimer(kPumpTimer, kPumpPeriodMs);
}

void CDlgOtherLogin::OnTimer(platform::UINT_PTR id) {
    if (id != kPumpTimer) return;
    CMyBrowserDialog::MessageProcess();
    // Repainting happens only when the offscreen picture changed.
    if (m_pBrowser->UpdateOffscreen()) Invalidate(platform::FALSE);
}

void CDlgOtherLogin::OnPaint() {
    platform::RECT client;
    GetClientRect(&client);
    platform::PixelBuffer mem(client.Width(), client.Height(), 0xFF000000u);
    compose::DrawImage(mem, 0, 0, m_pImgBack->m_pImage.get());
    // Until the page has loaded, only the background and the waiting animation are shown.
    if (m_bPageLoaded && m_pBrowser->GetBuffer() != nullptr) m_pBrowser->Draw(mem);
    BlitUpdateArea(m_hWnd, mem);
}

void CDlgOtherLogin::OnRedirectUrl(std::string text) {
    CDlgStartGame* panel = m_pMainDlg != nullptr ? m_pMainDlg->LoginPanel() : nullptr;
    if (panel != nullptr) panel->OnWebLoginUrl(m_strUrl, std::move(text));
}

// Page texts are not logged: the final one carries the login token.
platform::LRESULT CDlgOtherLogin::WindowProc(platform::UINT message, platform::WPARAM wParam, platform::LPARAM lParam) {
    if (message == UiNotifyMsg::kBrowserPageText && lParam != 0) {
        // lParam points to the page text as a C string.
        OnRedirectUrl(reinterpret_cast<const char*>(lParam));
    } else if (message == UiNotifyMsg::kPageLoaded) {
        m_gifWaiting.Stop();
        m_gifWaiting.ShowWindow(platform::SW_HIDE);
        m_bPageLoaded = true;
    }
    // Every message, including the two handled above, is also passed to the browser.
    m_pBrowser->ForwardMouseMessage(message, wParam, lParam);
    return CDialog::WindowProc(message, wParam, lParam);
}

platform::BOOL CDlgOtherLogin::OnCommand(platform::WPARAM wParam, platform::LPARAM lParam) {
    if (platform::LOWORD(wParam) == kClose) {
        OnOK();
        return platform::TRUE;
    }
    return CDialog::OnCommand(wParam, lParam);
}

// The base filter swallows Enter, Escape and every right-button message.
bool CDlgOtherLogin::FilterMessage(platform::MSG* msg) { return IsEnterOrEscape(*msg) || IsRightButton(msg->message); }

platform::BOOL CDlgOtherLogin::PreTranslateMessage(platform::MSG* msg) {
    if (FilterMessage(msg)) return platform::TRUE;
    // Messages that pass the filter reach the browser before the dialog handles them.
    m_pBrowser->ForwardKeyMessage(msg);
    return CDialog::PreTranslateMessage(msg);
}

CDlgRegister::CDlgRegister(std::string url, platform::CWnd* parent)
    : CDlgOtherLogin(std::move(url), kRegisterLook, parent) {}

bool CDlgRegister::FilterMessage(platform::MSG* msg) {
    if (IsEnterOrEscape(*msg)) return true;
    double zoom = Browser().GetZoom();
    // Mouse coordinates are scaled in place by the zoom, so a zoom of 1.25 turns (100, 40) into
    // (125, 50). A zoom of 0 or less leaves them unchanged, and right-button messages are not
    // filtered here.
    if (zoom > 0 && (msg->message == platform::WM_MOUSEMOVE || msg->message == platform::WM_LBUTTONDOWN)) {
        platform::POINT p = platform::PointFromParam(msg->lParam);
        msg->lParam = platform::MakePointParam(static_cast<int>(p.x * zoom), static_cast<int>(p.y * zoom));
    }
    return false;
}

// The picture covers the whole window: nothing to erase.
platform::BOOL CDlgOtherLogin::OnEraseBkgnd(platform::HDC) { return platform::FALSE; }
