/*
 * Gives a plain window push-button behaviour by handling its own painting and clicking. WM_PAINT
 * builds the item state and calls the subclass's DrawItem. A left press focuses and captures, and
 * a release inside the enabled button sends BN_CLICKED to the parent. Subclasses post through
 * Notify to the window stored by SetNotifyWnd.
 */
#include "ui/OwnerDrawButton.h"

COwnerDrawButton::~COwnerDrawButton() { DestroyWindow(); }

// The handle is stored even before the window exists; it goes into the owner slot only when there
// is a window.
void COwnerDrawButton::SetNotifyWnd(platform::HWND wnd) {
    m_hNotify = wnd;
    if (m_hWnd != 0) platform::SetOwner(m_hWnd, wnd);
}

void COwnerDrawButton::Notify(platform::UINT message, platform::WPARAM wParam, platform::LPARAM lParam) const {
    if (platform::HWND target = GetNotifyWnd()) platform::PostMessage(target, message, wParam, lParam);
}

platform::LRESULT COwnerDrawButton::WindowProc(platform::UINT message, platform::WPARAM wParam, platform::LPARAM lParam) {
    using namespace platform;
    switch (message) {
        case WM_PAINT: {
            // As BeginPaint does: an erase that is due goes first.
            bool erase = false;
            platform::GetUpdateRect(m_hWnd, &erase);
            if (erase) CWnd::SendMessage(WM_ERASEBKGND, 0, 0);
            DRAWITEMSTRUCT item;
            item.hwndItem = m_hWnd;
            GetClientRect(&item.rcItem);
            item.itemState = (IsWindowEnabled() ? 0 : ODS_DISABLED) | (m_bPushed ? ODS_SELECTED : 0) |
                             (platform::GetFocus() == m_hWnd ? ODS_FOCUS : 0);
            DrawItem(item);
            // Validating the whole client ends this update, as EndPaint would, so WM_PAINT does
            // not repeat.
            ValidateRect(m_hWnd, nullptr);
            return 0;
        }
        case WM_LBUTTONDOWN:
            m_bPushed = true;
            CWnd::SetFocus();
            CWnd::SetCapture();
            Invalidate(FALSE);
            return 0;
        case WM_LBUTTONUP: {
            bool wasPushed = m_bPushed;
            m_bPushed = false;
            if (GetCapture() == m_hWnd) ReleaseCapture();
            Invalidate(FALSE);
            RECT client;
            GetClientRect(&client);
            // A click needs the press to have begun on this button, a release within the client
            // area and the button still enabled, so a drag out and back in still counts.
            if (wasPushed && client.Contains(PointFromParam(lParam)) && IsWindowEnabled())
                platform::SendMessage(platform::GetParent(m_hWnd), WM_COMMAND,
                                      MAKEWPARAM(WORD(GetDlgCtrlID()), WORD(BN_CLICKED)), LPARAM(m_hWnd));
            return 0;
        }
        case BM_GETSTATE:
            return (m_bPushed ? BST_PUSHED : 0) | (platform::GetFocus() == m_hWnd ? BST_FOCUS : 0);
        case BM_SETSTYLE:
            return 0;
        default:
            return CWnd::WindowProc(message, wParam, lParam);
    }
}
