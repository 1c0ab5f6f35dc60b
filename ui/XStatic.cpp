/*
 * The label draws itself whole on WM_PAINT: first the slice of the skin background at
 * m_rcBackground, copied to the window, then the text, on one line and centred vertically. Erasing
 * is skipped because the paint covers the full client area.
 */
#include "ui/XStatic.h"

#include "common/SkinSettings.h"
#include "ui/Compose.h"

CXStatic::~CXStatic() { DestroyWindow(); }

void CXStatic::UpdateBkOffset() {
    // The grandparent is looked up once and kept. Until it is found, m_rcBackground stays at 0,0
    // and the skin's top-left corner is drawn.
    if (m_hGrandParent == 0) m_hGrandParent = platform::GetParent(platform::GetParent(m_hWnd));
    if (m_hGrandParent != 0) m_rcBackground = compose::WindowRectIn(m_hWnd, m_hGrandParent);
    Invalidate(platform::FALSE);
}

// Worker threads set the label too: their call is handed to the label's own thread.
void CXStatic::SetText(const std::string& text) {
    // When the helper gives false, the lambda, which holds its own copy of the text, calls SetText
    // again on the label's thread and does the work there.
    if (!platform::OnWindowThreadOrQueue(m_hWnd, [this, text] { SetText(text); })) return;
    m_strText = text;
    Invalidate(platform::FALSE);
}

platform::LRESULT CXStatic::WindowProc(platform::UINT message, platform::WPARAM wParam, platform::LPARAM lParam) {
    switch (message) {
        case platform::WM_PAINT:
            Paint();
            return 0;
        case platform::WM_ERASEBKGND:
            return platform::TRUE;
        default:
            return CStatic::WindowProc(message, wParam, lParam);
    }
}

void CXStatic::Paint() {
    platform::RECT client;
    GetClientRect(&client);
    platform::PixelBuffer mem(client.Width(), client.Height(), 0);
    compose::DrawImage(mem, 0, 0, g_pSkinBackground ? g_pSkinBackground->m_pImage.get() : nullptr,
                       m_rcBackground.left, m_rcBackground.top, client.Width(), client.Height());
    compose::BlitToWindow(m_hWnd, mem);
    DrawSkinText(m_hWnd, m_strText, client, m_font, m_crText, DT_VCENTER | DT_SINGLELINE);
    platform::ValidateRect(m_hWnd, nullptr);
}
