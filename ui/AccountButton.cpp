/*
 * A remembered-account row button that tracks hover by polling rather than by leave messages. On
 * the first mouse move it tells its notify window that the cursor entered and starts a 10 ms
 * timer, and each timer tick tests whether the cursor is still inside the row, widened by
 * m_nHoverExtraWidth. When the cursor is gone, it resets its hover state, reports the leave, stops
 * the timer and repaints. A global flag shared by all rows stops repeated hover repaints until
 * some row's leave clears it.
 */
#include "ui/AccountButton.h"

#include "common/SkinSettings.h"
#include "ui/Compose.h"
#include "ui/SkinText.h"
#include "ui/UiNotifyMsg.h"

// Shared by every row: set by the first hover repaint and cleared when any row loses the cursor.
bool g_bAccountButtonHoverDrawn = false;

namespace {
// The timer id tells the hover poll apart from other WM_TIMER messages.
constexpr platform::UINT_PTR kRowTimer = 1007;
}

CAccountButton::~CAccountButton() { DestroyWindow(); }

void CAccountButton::SetHoverExtraWidth(int px) {
    // Zero or negative widths are ignored, so the previous width stays.
    if (px > 0) m_nHoverExtraWidth = px;
}

platform::LRESULT CAccountButton::WindowProc(platform::UINT message, platform::WPARAM wParam, platform::LPARAM lParam) {
    using namespace platform;
    switch (message) {
        case WM_MOUSEMOVE:
            // m_bTracking makes the hover notice and the timer start once per entry, not on every
            // move.
            if (!m_bTracking) {
                m_bTracking = TRUE;
                Notify(UiNotifyMsg::kAccountHover, 0, m_nIndex);
                SetTimer(kRowTimer, 10);
            }
            return CButton::WindowProc(message, wParam, lParam);
        case WM_TIMER:
            // Only the row timer is handled; other timer ids return 0 here without reaching the
            // base class.
            if (wParam != kRowTimer) return 0;
            if (CursorInside(m_nHoverExtraWidth)) {
                m_bHover = TRUE;
                if (!g_bAccountButtonHoverDrawn) {
                    Invalidate(FALSE);
                    g_bAccountButtonHoverDrawn = true;
                }
            } else {
                m_nState = 1;
                m_bHover = FALSE;
                g_bAccountButtonHoverDrawn = false;
                Notify(UiNotifyMsg::kAccountLeave, 0, m_nIndex);
                KillTimer(kRowTimer);
                // Clearing the flag lets the next mouse move start tracking again.
                m_bTracking = FALSE;
                Invalidate(FALSE);
            }
            return 0;
        case WM_LBUTTONDOWN:
            Notify(UiNotifyMsg::kAccountClick, 0, m_nIndex);
            return CTButton::WindowProc(message, wParam, lParam);
        default:
            return CTButton::WindowProc(message, wParam, lParam);
    }
}

void CAccountButton::DrawItem(platform::DRAWITEMSTRUCT* item) {
    platform::PixelBuffer mem(item->rcItem.Width(), item->rcItem.Height(), 0);
    // The button image is drawn off-screen and blitted in one go, and then the account name is
    // drawn straight onto the window over it.
    DrawButton(*item, mem);
    compose::BlitToWindow(m_hWnd, mem);
    // The skin values are read on every paint.
    SkinFont font;
    font.points = SkinGetFontSize("RememberUserNameSingle", "TextFont");
    font.bold = SkinGetBool("RememberUserNameSingle", "TextBold");
    SkinGetFontFace("RememberUserNameSingle", &font.face);
    // When the skin has no rect, {0, 0, 0, 0} is used, and the colour defaults to 0xFFFFFF.
    DrawSkinText(m_hWnd, m_strAccountName, SkinGetRect("RememberUserNameSingleRect", {0, 0, 0, 0}), font,
                 platform::COLORREF(SkinGetInt("RememberUserNameSingle", "TextColor", 0xFFFFFF)),
                 DT_VCENTER | DT_SINGLELINE);
}
