/*
 * Runs the download page of the main window: a progress bar, remaining-time and status labels, and
 * stop, retry and full-package buttons, each placed and styled from the skin. DoDataExchange binds
 * the controls. The first Layout call does the one-time setup, and later moves and resizes only
 * refresh the labels' background offsets. Stop and retry presses are each recorded as a flag-only
 * statistics record before being passed to the main dialog through m_pMainDlg.
 */
#include "shell/DlgDownInfo.h"

#include "common/GameLoadInfo.h"
#include "common/SkinSettings.h"
#include "platform/ShellExecute.h"
#include "report/StatReporter.h"
#include "shell/PageBackground.h"
#include "shell/YwSafeLoginDlg.h"
#include "ui/AfxMessageBox.h"

namespace {

// Rectangle used when the skin has no entry for a control.
constexpr platform::RECT kNone{0, 0, 0, 0};

void MoveTo(platform::CWnd& control, const platform::RECT& r) { control.MoveWindow(r, platform::TRUE); }

// Each press adds a new record with id 0 and one flag set, rather than changing an existing
// record.
void RecordFlag(std::uint8_t StatRecord::*flag) {
    StatRecord record;
    record.*flag = 1;
    CStatReporter::GetInstance()->AddRecord(record);
}

}  // namespace

CDlgDownInfo::CDlgDownInfo(platform::CWnd* parent) : CDialog(IDD, parent) {}

CDlgDownInfo::~CDlgDownInfo() { DestroyWindow(); }

void CDlgDownInfo::DoDataExchange() {
    DDX_Control(kProgress, m_progDownload);
    DDX_Control(kStop, m_btnStop);
    DDX_Control(kRetry, m_btnRetry);
    DDX_Control(kDownPackage, m_btnDownPackage);
    DDX_Control(kTime, m_stTime);
    DDX_Control(kStatus, m_stStatus);
}

platform::BOOL CDlgDownInfo::OnInitDialog() {
    CDialog::OnInitDialog();
    Layout();
    // Set after the first Layout, so that call does the one-time setup and moves or resizes before
    // it skip Layout.
    m_bInited = 1;
    return platform::TRUE;
}

void CDlgDownInfo::ReadLabelStyle(const char* control, CXStatic& label) {
    SkinGetFontFace(control, &label.m_font.face);
    label.m_font.points = SkinGetFontSize(control, "TextFont");
    label.m_crText = platform::COLORREF(SkinGetInt(control, "TextColor", 0xFFFFFF));
    label.m_font.bold = SkinGetBool(control, "TextBold");
}

platform::BOOL CDlgDownInfo::Layout() {
    if (!m_bInited) {
        m_rcPage = SkinGetRect("DownInfo", kNone);
        platform::RECT stop = SkinGetRect("ButtonStop", kNone);
        platform::RECT package = SkinGetRect("ButtonDownPackage", kNone);
        MoveTo(m_btnStop, stop);
        // Retry shares the stop button's rectangle and starts hidden, so the two take turns in one
        // place.
        MoveTo(m_btnRetry, stop);
        MoveTo(m_btnDownPackage, package);
        MoveTo(m_progDownload, SkinGetRect("DownAllprogress", kNone));
        MoveTo(m_stTime, SkinGetRect("TextRemainingTime", kNone));
        MoveTo(m_stStatus, SkinGetRect("TextDownVersion", kNone));
        SetStopPictures(true);
        // The background offset is the page origin plus the button origin: a page at (10, 20) and
        // a button at (300, 40) give (310, 60).
        m_btnRetry.SetImages(6071, 6072, 6073, 6001, platform::TRUE, m_rcPage.left + stop.left,
                             m_rcPage.top + stop.top, 1);
        m_btnDownPackage.SetImages(6086, 6087, 6086, 6001, platform::TRUE, m_rcPage.left + package.left,
                                   m_rcPage.top + package.top, 1);
        m_btnRetry.ShowWindow(platform::SW_HIDE);
        ReadLabelStyle("TextRemainingTime", m_stTime);
        ReadLabelStyle("TextDownVersion", m_stStatus);
        m_progDownload.SetText(CheckText, 0);
        // The bar counts percent, 0 to 100 in steps of 1.
        m_progDownload.SetRange(0, 100);
        m_progDownload.SetStep(1);
    }
    // The labels copy the background from where they now lie in the main window.
    m_stTime.UpdateBkOffset();
    m_stStatus.UpdateBkOffset();
    return platform::TRUE;
}

void CDlgDownInfo::SetStopPictures(bool enabled) {
    platform::RECT stop = SkinGetRect("ButtonStop", kNone);
    int bgX = m_rcPage.left + stop.left, bgY = m_rcPage.top + stop.top;
    // A disabled stop button shows one picture in every state.
    if (enabled)
        m_btnStop.SetImages(6056, 6057, 6058, 6001, platform::TRUE, bgX, bgY, 1);
    else
        m_btnStop.SetImages(6152, 6152, 6152, 6001, platform::TRUE, bgX, bgY, 1);
}

void CDlgDownInfo::EnableStopButton() {
    m_btnStop.EnableWindow(platform::TRUE);
    SetStopPictures(true);
    MoveTo(m_btnRetry, SkinGetRect("ButtonStop", kNone));
}

void CDlgDownInfo::DisableStopButton() {
    m_btnStop.EnableWindow(platform::FALSE);
    SetStopPictures(false);
    MoveTo(m_btnRetry, SkinGetRect("ButtonStop", kNone));
}

// Enter and Escape never close the main window from here.
platform::BOOL CDlgDownInfo::PreTranslateMessage(platform::MSG* msg) {
    return IsPageEndKey(msg) ? platform::TRUE : CDialog::PreTranslateMessage(msg);
}

platform::BOOL CDlgDownInfo::OnCommand(platform::WPARAM wParam, platform::LPARAM lParam) {
    switch (platform::LOWORD(wParam)) {
        case kStop:
            OnStop();
            return platform::TRUE;
        case kRetry:
            OnRetry();
            return platform::TRUE;
        case kDownPackage:
            OnDownPackage();
            return platform::TRUE;
        default:
            return CDialog::OnCommand(wParam, lParam);
    }
}

platform::LRESULT CDlgDownInfo::WindowProc(platform::UINT message, platform::WPARAM wParam, platform::LPARAM lParam) {
    switch (message) {
        case platform::WM_PAINT:
            OnPaint();
            return 0;
        case platform::WM_ERASEBKGND:
            // Nothing is erased here; OnPaint draws the whole page.
            return platform::TRUE;
        case platform::WM_MOVE:
        case platform::WM_SIZE: {
            // Default handling runs first, then Layout refreshes the label backgrounds for the new
            // place.
            platform::LRESULT r = CDialog::WindowProc(message, wParam, lParam);
            if (m_bInited) Layout();
            return r;
        }
        default:
            return CDialog::WindowProc(message, wParam, lParam);
    }
}

void CDlgDownInfo::OnPaint() { PaintPageBackground(m_hWnd, {m_rcPage.left, m_rcPage.top}); }

void CDlgDownInfo::OnStop() {
    // Recorded as soon as the button is pressed, also when the user then cancels.
    RecordFlag(&StatRecord::isCU);
    if (AfxMessageBox(StopText, platform::MB_OKCANCEL) != platform::IDOK) return;
    // Disabled before the stop, so a second press cannot ask again.
    m_btnStop.EnableWindow(platform::FALSE);
    if (m_pMainDlg) m_pMainDlg->StopDownload();
}

// The page gives up its retry only for a check that will run: a refused one leaves it as it was.
void CDlgDownInfo::OnRetry() {
    // Counted even when the check is refused.
    RecordFlag(&StatRecord::isTA);
    if (!m_pMainDlg || !m_pMainDlg->StartCheckUpdate()) return;
    m_btnRetry.EnableWindow(platform::FALSE);
    // A check is running now, so the retry countdown timer is stopped and the progress text
    // cleared.
    m_pMainDlg->KillTimer(LauncherTimer::kRetryCountdown);
    m_progDownload.SetText("", 0);
}

void CDlgDownInfo::OnDownPackage() { platform::ShellOpenUrl(g_strDownPackage); }
