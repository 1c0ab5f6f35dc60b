#include "shell/DlgResDownInfo.h"

#include "shell/PageBackground.h"
#include "ui/Compose.h"

CDlgResDownInfo::CDlgResDownInfo(platform::CWnd* parent) : CDialog(IDD, parent) {}

CDlgResDownInfo::~CDlgResDownInfo() { DestroyWindow(); }

// Enter and Escape never close the main window from here.
platform::BOOL CDlgResDownInfo::PreTranslateMessage(platform::MSG* msg) {
    if (msg->message == platform::WM_KEYDOWN && (msg->wParam == platform::VK_RETURN || msg->wParam == platform::VK_ESCAPE))
        return platform::TRUE;
    return CDialog::PreTranslateMessage(msg);
}

platform::LRESULT CDlgResDownInfo::WindowProc(platform::UINT message, platform::WPARAM wParam, platform::LPARAM lParam) {
    switch (message) {
        case platform::WM_PAINT: {
            platform::RECT at = compose::WindowRectIn(m_hWnd, platform::GetParent(m_hWnd));
            PaintPageBackground(m_hWnd, {at.left, at.top});
            return 0;
        }
        case platform::WM_ERASEBKGND:
            return platform::TRUE;
        default:
            return CDialog::WindowProc(message, wParam, lParam);
    }
}
