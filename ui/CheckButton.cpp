/*
 * Paints an owner-drawn check box from a check-mark picture and its caption over a copy of the
 * parent's pixels. The first erase takes that copy, and WindowProc forces the erase before each
 * paint when one is due. DrawItem then composes copy, mark and text. The checked state changes
 * only through SetCheck; the button's own check messages are ignored.
 */
#include "ui/CheckButton.h"

#include "ui/Compose.h"
#include "ui/GdiPlusPngResource.h"
#include "ui/SkinText.h"

CCheckButton::~CCheckButton() { DestroyWindow(); }

void CCheckButton::SetCheck(int check) {
    // Values other than 0 and 1 keep the state but still repaint.
    if (check == 0) m_bChecked = false;
    if (check == 1) m_bChecked = true;
    Invalidate(platform::FALSE);
}

void CCheckButton::PreSubclassWindow() {
    // The low word of the style is kept and BS_OWNERDRAW added, so painting goes through DrawItem.
    SendMessage(platform::BM_SETSTYLE, (GetStyle() & 0xFFFF) | platform::BS_OWNERDRAW, platform::TRUE);
}

void CCheckButton::TakeSnapshot() {
    if (m_hParent == 0) m_hParent = platform::GetParent(m_hWnd);
    // The rectangle is recomputed on every erase but the pixels are copied only once, so a moved
    // control keeps its first backdrop.
    m_rect = compose::WindowRectIn(m_hWnd, m_hParent);
    if (!m_bSnapshotNeeded) return;
    m_snapshot = compose::ReadWindowPixels(m_hParent, m_rect);
    m_bSnapshotNeeded = false;
}

platform::LRESULT CCheckButton::WindowProc(platform::UINT message, platform::WPARAM wParam, platform::LPARAM lParam) {
    switch (message) {
        case platform::WM_PAINT: {
            // As BeginPaint does: an erase that is due goes first.
            bool erase = false;
            platform::GetUpdateRect(m_hWnd, &erase);
            // Sending the erase here runs TakeSnapshot before the base class calls DrawItem.
            if (erase) CWnd::SendMessage(platform::WM_ERASEBKGND, 0, 0);
            return CButton::WindowProc(message, wParam, lParam);
        }
        case platform::WM_ERASEBKGND:
            TakeSnapshot();
            return platform::TRUE;
        case platform::BM_SETCHECK:
            // Ignored, so clicks handled by the base class cannot change the mark.
            return 0;
        case platform::BM_GETSTATE:
            return m_bChecked ? 1 : 0;
        default:
            return CButton::WindowProc(message, wParam, lParam);
    }
}

void CCheckButton::DrawItem(platform::DRAWITEMSTRUCT* item) {
    platform::PixelBuffer mem(item->rcItem.Width(), item->rcItem.Height(), 0);
    if (m_snapshot) compose::CopyPixels(mem, *m_snapshot);
    // The pictures are loaded anew on every paint.
    CGdiPlusPngResource mark;
    mark.Load(m_bChecked ? 6099 : 6098, "PNG");
    compose::DrawImage(mem, 0, 0, mark.m_pImage.get());
    // Without a picture the mark counts as 10 pixels wide, so the caption starts at 12. The
    // caption's size comes from m_rect as set by the last erase.
    int iw = mark.m_pImage ? mark.m_pImage->width : 10;
    compose::BlitToWindow(m_hWnd, mem);
    DrawSkinText(m_hWnd, GetWindowText(), {iw + 2, 0, m_rect.Width(), m_rect.Height()}, SkinFont{}, m_crText,
                 DT_VCENTER | DT_SINGLELINE);
}
