/*
 * Draws a skinned progress bar. The constructor reads the skin rectangles, colour and font and
 * loads the four pictures once. The setters change position, text and cancel state and invalidate.
 * Paint composes skin background, frame picture, bar and light into a memory bitmap, copies it to
 * the window, then draws the text on top. Setters called off the bar's thread are re-queued to it,
 * so the fields Paint reads are written only there; only the range is atomic, since SetPos checks
 * it on the calling thread.
 */
#include "ui/BmpProgCtrl.h"

#include "common/GameLoadInfo.h"
#include "common/SkinSettings.h"
#include "ui/Compose.h"

namespace {

// The holder is returned even when Load fails, with a null picture, so Picture yields null and
// painting skips that picture.
std::unique_ptr<CGdiPlusPngResource> LoadPng(unsigned id) {
    auto holder = std::make_unique<CGdiPlusPngResource>();
    holder->Load(id, "PNG");
    return holder;
}

const Bitmap* Picture(const std::unique_ptr<CGdiPlusPngResource>& holder) {
    return holder ? holder->m_pImage.get() : nullptr;
}

}  // namespace

// Each skin value has a fallback used when the skin lacks it, e.g. a bar rectangle of 22..433 by
// 0..40 and white text.
CBmpProgCtrl::CBmpProgCtrl()
    : m_rcText(SkinGetRect("TextProgress", {23, 8, 409, 24})),
      m_crText(platform::COLORREF(SkinGetInt("TextProgress", "TextColor", 0xFFFFFF))),
      m_rcBar(SkinGetRect("DownLoading", {22, 0, 433, 40})),
      m_nLightOffset(SkinGetIntOrZero("DownLoading", "LightPos")),
      m_pBar(LoadPng(6062)),
      m_pBackground(LoadPng(6063)),
      m_pCancelBar(LoadPng(6070)),
      m_pLight(LoadPng(6074)) {
    m_font.points = SkinGetFontSize("TextProgress", "TextFont");
    m_font.bold = SkinGetBool("TextProgress", "TextBold");
    SkinGetFontFace("TextProgress", &m_font.face);
}

CBmpProgCtrl::~CBmpProgCtrl() { DestroyWindow(); }

// The bounds are stored in order, so SetRange(100, 1) gives the same range as SetRange(1, 100).
void CBmpProgCtrl::SetRange(int a, int b) {
    m_nMin = a < b ? a : b;
    m_nMax = a < b ? b : a;
}

// Steps below 1 are refused and leave the old step in place.
platform::BOOL CBmpProgCtrl::SetStep(int n) {
    if (n < 1) return platform::FALSE;
    m_nStep = n;
    return platform::TRUE;
}

// Position, text and cancel state may be set from worker threads (the update threads): there the
// call is handed to the bar's own thread, so that only that thread touches what painting reads.
platform::BOOL CBmpProgCtrl::SetPos(int pos, const std::string& text) {
    // The range check runs on the caller's thread against the atomic bounds, so an out-of-range
    // position is refused at once even when the update would be queued.
    if (pos < m_nMin || pos > m_nMax) return platform::FALSE;
    // When the call is handed to the bar's thread, TRUE is returned before the position changes;
    // the queued call repeats the check there.
    if (!platform::OnWindowThreadOrQueue(m_hWnd, [this, pos, text] { SetPos(pos, text); })) return platform::TRUE;
    m_nPos = pos;
    m_strText = text;
    Invalidate(platform::FALSE);
    return platform::TRUE;
}

void CBmpProgCtrl::SetText(const std::string& text, int cancelState) {
    if (!platform::OnWindowThreadOrQueue(m_hWnd, [this, text, cancelState] { SetText(text, cancelState); })) return;
    m_strText = text;
    m_nCancelState = cancelState;
    Invalidate(platform::FALSE);
}

void CBmpProgCtrl::SetCancelState(int state) {
    if (!platform::OnWindowThreadOrQueue(m_hWnd, [this, state] { SetCancelState(state); })) return;
    m_nCancelState = state;
    Invalidate(platform::FALSE);
}

int CBmpProgCtrl::BarWidth() const {
    // Both atomic bounds are read once, so one computation uses a single pair. Example: bar width
    // 411, range 1..100 and position 50 give 411 * 49 / 99 = 203 pixels; the lowest position gives
    // 0.
    int min = m_nMin, max = m_nMax;
    if (max == min) return 0;
    int w = static_cast<int>(m_rcBar.Width() * (double(m_nPos - min) / double(max - min)));
    return w > 0 && w <= m_rcBar.Width() ? w : 0;
}

platform::LRESULT CBmpProgCtrl::WindowProc(platform::UINT message, platform::WPARAM wParam, platform::LPARAM lParam) {
    switch (message) {
        case platform::WM_PAINT:
            Paint();
            return 0;
        // Background erasing is skipped because Paint covers the whole client from the memory
        // bitmap.
        case platform::WM_ERASEBKGND:
            return 0;
        default:
            return CStatic::WindowProc(message, wParam, lParam);
    }
}

void CBmpProgCtrl::Paint() {
    platform::RECT client;
    GetClientRect(&client);
    platform::PixelBuffer mem(client.Width(), client.Height(), 0);
    // The skin background lies under the bar where the bar lies in the main window.
    platform::HWND parent = platform::GetParent(m_hWnd);
    // The bar window's offset in its grandparent's client area selects the matching piece of the
    // skin background; without a grandparent the piece starts at the picture's corner.
    platform::HWND grandparent = parent ? platform::GetParent(parent) : 0;
    platform::RECT source = grandparent ? compose::WindowRectIn(m_hWnd, grandparent) : platform::RECT{};
    compose::DrawImage(mem, 0, 0, g_pSkinBackground ? g_pSkinBackground->m_pImage.get() : nullptr, source.left,
                       source.top, client.Width(), client.Height());
    compose::DrawImage(mem, 0, 0, Picture(m_pBackground));
    int barW = BarWidth();
    if (barW > 0) {
        // Any cancel state other than 0 draws the cancel bar, cropped to the filled width, and no
        // light.
        const Bitmap* bar = Picture(m_nCancelState == 0 ? m_pBar : m_pCancelBar);
        if (bar) compose::DrawImage(mem, m_rcBar.left, m_rcBar.top, bar, 0, 0, barW, bar->height);
        const Bitmap* light = Picture(m_pLight);
        if (m_nCancelState == 0 && light) {
            // Only the light's right end shows on a short bar; otherwise it ends at the bar's end.
            int lightW = light->width;
            // Example with a 30-pixel light: a 10-pixel bar draws light columns 20..29 at the
            // bar's left; a 100-pixel bar draws the whole light from left + 70 plus the skin
            // offset. The light is drawn at the client's top, not the bar's top.
            int sx = barW <= lightW ? lightW - barW : 0;
            int x = barW <= lightW ? m_rcBar.left : m_rcBar.left + barW - lightW + m_nLightOffset;
            compose::DrawImage(mem, x, 0, light, sx, 0, barW, light->height);
        }
    }
    compose::BlitToWindow(m_hWnd, mem);
    // The text goes straight onto the window after the blit, so it is not part of the memory
    // bitmap; state 1 replaces the stored text with the cancel message.
    if (m_nCancelState == 1) m_strText = CancelUpdateText;
    DrawSkinText(m_hWnd, m_strText, m_rcText, m_font, m_crText, DT_VCENTER | DT_SINGLELINE);
    // Paint does not use BeginPaint, so the update region is cleared here and the window is no
    // longer marked for repainting.
    platform::ValidateRect(m_hWnd, nullptr);
}
