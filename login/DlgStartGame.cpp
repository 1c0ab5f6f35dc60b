#include "login/DlgStartGame.h"

#include "common/SkinSettings.h"
#include "ui/Compose.h"

CDlgStartGame::CDlgStartGame(platform::CWnd* parent) : CDialog(IDD, parent) {}

std::string CDlgStartGame::LoginToken() const { return {}; }

platform::BOOL CDlgStartGame::ApplySkinLayout() { return platform::TRUE; }

// The panel shows the skin background that lies under it.
platform::LRESULT CDlgStartGame::WindowProc(platform::UINT message, platform::WPARAM wParam, platform::LPARAM lParam) {
    if (message == platform::WM_ERASEBKGND) return platform::TRUE;
    if (message != platform::WM_PAINT) return CDialog::WindowProc(message, wParam, lParam);
    platform::RECT dirty = platform::GetUpdateRect(m_hWnd);
    platform::RECT at = compose::WindowRectIn(m_hWnd, platform::GetParent(m_hWnd));
    if (dirty.Width() > 0 && dirty.Height() > 0) {
        platform::PixelBuffer mem(dirty.Width(), dirty.Height(), 0xFF000000u);
        compose::DrawImage(mem, 0, 0, g_pSkinBackground ? g_pSkinBackground->m_pImage.get() : nullptr,
                           at.left + dirty.left, at.top + dirty.top, dirty.Width(), dirty.Height());
        compose::BlitToWindow(m_hWnd, mem, dirty.left, dirty.top);
    }
    platform::ValidateRect(m_hWnd, nullptr);
    return 0;
}
