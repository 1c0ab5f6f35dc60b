/*
 * Runs the client-download page: Layout places its buttons from skin rectangles, OnCommand routes
 * clicks, and OnPaint shows the page as transparent with a notice picture over it. Both start
 * paths fill the main window's game record with the default install folder through a
 * CDlgResDownSetting. Then they call the main window's StartFullDownload, the second only after
 * the user confirms a folder in that dialog. Nothing happens on a click until the owner sets
 * m_pMainDlg.
 */
#include "shell/DlgResDownInfo.h"

#include "common/SkinSettings.h"
#include "shell/DlgResDownSetting.h"
#include "shell/PageBackground.h"
#include "shell/YwSafeLoginDlg.h"
#include "ui/Compose.h"
#include "ui/GdiPlusPngResource.h"

namespace {

constexpr platform::RECT kNone{0, 0, 0, 0};
constexpr unsigned kNoticePicture = 6113;

}  // namespace

CDlgResDownInfo::CDlgResDownInfo(platform::CWnd* parent) : CDialog(IDD, parent) {}

CDlgResDownInfo::~CDlgResDownInfo() { DestroyWindow(); }

void CDlgResDownInfo::DoDataExchange() {
    DDX_Control(kStart, m_btnStart);
    DDX_Control(kResStop, m_btnResStop);
    DDX_Control(kRestart, m_btnRestart);
    DDX_Control(kMoreOption, m_btnMoreOption);
}

platform::BOOL CDlgResDownInfo::OnInitDialog() {
    CDialog::OnInitDialog();
    Layout();
    m_bInited = 1;
    return platform::TRUE;
}

platform::BOOL CDlgResDownInfo::Layout() {
    // OnInitDialog sets m_bInited only after its own Layout call, so every later call returns at
    // once and the first placement stands.
    if (m_bInited) return platform::TRUE;
    m_rcPage = SkinGetRect("DownInfo", kNone);
    m_rcWarning = SkinGetRect("ImageResDownWaring", kNone);
    const platform::RECT start = SkinGetRect("ButtonResDownStart", kNone);
    const platform::RECT more = SkinGetRect("ButtonMoreOption", kNone);
    m_btnStart.MoveWindow(start, platform::TRUE);
    m_btnResStop.MoveWindow(SkinGetRect("ButtonResDownStopRect", kNone), platform::TRUE);
    m_btnRestart.MoveWindow(SkinGetRect("ButtonResDownRestartRect", kNone), platform::TRUE);
    // Without pictures or actions, the two lie where the skin puts the start button: shown, they
    // would paint over it and take its clicks.
    m_btnResStop.ShowWindow(platform::SW_HIDE);
    m_btnRestart.ShowWindow(platform::SW_HIDE);
    m_btnMoreOption.MoveWindow(more, platform::TRUE);
    // The position arguments are the page's origin plus the button's corner: a page at (20, 100)
    // and a button at (30, 40) give 50 and 140.
    m_btnStart.SetImages(6107, 6108, 6109, 6001, platform::TRUE, m_rcPage.left + start.left, m_rcPage.top + start.top, 1);
    m_btnMoreOption.SetImages(6110, 6111, 6112, 6001, platform::TRUE, m_rcPage.left + more.left,
                              m_rcPage.top + more.top, 1);
    return platform::TRUE;
}

// Enter and Escape never close the main window from here.
platform::BOOL CDlgResDownInfo::PreTranslateMessage(platform::MSG* msg) {
    return IsPageEndKey(msg) ? platform::TRUE : CDialog::PreTranslateMessage(msg);
}

platform::BOOL CDlgResDownInfo::OnCommand(platform::WPARAM wParam, platform::LPARAM lParam) {
    switch (platform::LOWORD(wParam)) {
        case kStart:
            OnStartDefault();
            return platform::TRUE;
        case kMoreOption:
            OnMoreOption();
            return platform::TRUE;
        // These commands are swallowed here, so the dialog's default handling never sees them.
        case kResStop:
        case kRestart:
            return platform::TRUE;
        default:
            return CDialog::OnCommand(wParam, lParam);
    }
}

platform::LRESULT CDlgResDownInfo::WindowProc(platform::UINT message, platform::WPARAM wParam, platform::LPARAM lParam) {
    switch (message) {
        case platform::WM_PAINT:
            OnPaint();
            return 0;
        case platform::WM_ERASEBKGND:
            // Erasing is skipped because OnPaint fills the update area from the skin background
            // itself.
            return platform::TRUE;
        default:
            return CDialog::WindowProc(message, wParam, lParam);
    }
}

// The skin background under the page, and the notice over its piece of the background.
void CDlgResDownInfo::OnPaint() {
    PaintPageBackground(m_hWnd, {m_rcPage.left, m_rcPage.top});
    CGdiPlusPngResource notice;
    if (!notice.Load(kNoticePicture, "PNG") || !notice.m_pImage) return;
    const Bitmap* picture = notice.m_pImage.get();
    // The notice is composed off screen in three layers: opaque black, then the skin background
    // piece under m_rcWarning, then the picture. Its see-through pixels therefore show the
    // background, not black, once blitted.
    platform::PixelBuffer mem(picture->width, picture->height, 0xFF000000u);
    compose::DrawImage(mem, 0, 0, g_pSkinBackground ? g_pSkinBackground->m_pImage.get() : nullptr,
                       m_rcPage.left + m_rcWarning.left, m_rcPage.top + m_rcWarning.top, picture->width,
                       picture->height);
    compose::DrawImage(mem, 0, 0, picture);
    compose::BlitToWindow(m_hWnd, mem, m_rcWarning.left, m_rcWarning.top);
}

void CDlgResDownInfo::OnStartDefault() {
    if (!m_pMainDlg) return;
    // The dialog is built but never shown: it only carries the game record to
    // ApplyDefaultInstallPath, which writes the default folder into it.
    CDlgResDownSetting setting(m_pMainDlg);
    setting.m_pGame = m_pMainDlg->m_pGame;
    ApplyDefaultInstallPath(setting);
    m_pMainDlg->StartFullDownload();
}

void CDlgResDownInfo::OnMoreOption() {
    if (!m_pMainDlg) return;
    CDlgResDownSetting setting(m_pMainDlg);
    setting.m_pGame = m_pMainDlg->m_pGame;
    ApplyDefaultInstallPath(setting);
    // The default folder is written before the dialog opens, so a cancelled dialog leaves it in
    // the game record; IDOK comes only after OnBeginInstall's room check passes.
    if (setting.DoModal() == platform::IDOK) m_pMainDlg->StartFullDownload();
}
