/*
 * Image buttons drawn from PNG resources. SetImages loads normal, hover, pressed and background
 * pictures, and DrawItem composes the background and the current state's picture in memory before
 * blitting. Hover is tracked by polling the cursor on a timer that the first mouse move starts.
 * For each class, a single flag shared by all its buttons gates the hover repaint. CTipButton
 * replaces that poll with its own 100 ms timer and posts tip hover and leave notices to the notify
 * window.
 */
#include "ui/TButton.h"

#include "common/SkinSettings.h"
#include "platform/Clock.h"
#include "ui/Compose.h"
#include "ui/UiNotifyMsg.h"

// Shared by every CTButton: it is set once a button repaints for hover, and while it stays set no
// other button's poll repaints for hover. It is cleared when a polling button finds the cursor
// gone.
bool g_bTButtonHoverDrawn = false;
bool g_bTipButtonHoverDrawn = false;

namespace {
// Window timer ids; the tip button tells its own timer apart from others by kTipTimer.
constexpr platform::UINT_PTR kHoverTimer = 1006;
constexpr platform::UINT_PTR kTipTimer = 1007;
}  // namespace

CTButton::CTButton() {
    for (auto& p : m_pictures) p = std::make_unique<CGdiPlusPngResource>();
}

CTButton::~CTButton() { DestroyWindow(); }

void CTButton::SetImages(platform::UINT idNormal, platform::UINT idHover, platform::UINT idPressed,
                         platform::UINT idBackground, platform::BOOL followPosition, int bgX, int bgY, int bgSource) {
    m_ids = {idNormal, idHover, idPressed, idBackground};
    // m_ids and m_pictures share one index order, which DrawButton's kNormal, kHover, kPressed and
    // kBackground select.
    for (std::size_t i = 0; i < m_ids.size(); ++i) m_pictures[i]->Load(m_ids[i], "PNG");
    m_bFollowPosition = followPosition;
    m_nBackgroundX = bgX;
    m_nBackgroundY = bgY;
    m_nBackgroundSource = bgSource;
    Invalidate(platform::FALSE);
}

void CTButton::SetNotifyWnd(platform::HWND wnd) {
    m_hNotify = wnd;
    if (m_hWnd != 0) platform::SetOwner(m_hWnd, wnd);
}

void CTButton::Notify(platform::UINT message, platform::WPARAM wParam, platform::LPARAM lParam) const {
    if (m_hNotify != 0) platform::PostMessage(m_hNotify, message, wParam, lParam);
}

void CTButton::EnsureToolTip() {
    if (!m_tooltip.created) m_tooltip.Create();
}

void CTButton::SetTooltipText(const char* text, platform::BOOL activate) {
    if (text == nullptr) return;
    EnsureToolTip();
    // The count becomes 1 only the first time, so later calls change the text and the active state
    // without adding tools.
    if (m_tooltip.toolCount == 0) m_tooltip.toolCount = 1;  // tool 1 covers the client rectangle
    m_tooltip.text = text;
    m_tooltip.active = activate != platform::FALSE;
    if (!m_tooltip.active) m_tooltip.Hide();
}

// Each message bound for the button is relayed to the tooltip before the normal pre-translation.
platform::BOOL CTButton::PreTranslateMessage(platform::MSG* msg) {
    EnsureToolTip();
    m_tooltip.Relay(m_hWnd, *msg);
    return CWnd::PreTranslateMessage(msg);
}

// Adds the owner-draw style and keeps the low 16 style bits, so painting arrives through DrawItem.
void CTButton::PreSubclassWindow() {
    SendMessage(platform::BM_SETSTYLE, (GetStyle() & 0xFFFF) | platform::BS_OWNERDRAW, platform::TRUE);
    m_bHover = platform::FALSE;
    m_bTracking = platform::FALSE;
}

// Compares the cursor's screen position with the window rectangle widened on the right by
// extraRight pixels.
bool CTButton::CursorInside(int extraRight) const {
    platform::POINT p;
    platform::GetCursorPos(&p);
    platform::RECT r;
    GetWindowRect(&r);
    r.right += extraRight;
    return r.Contains(p);
}

platform::LRESULT CTButton::WindowProc(platform::UINT message, platform::WPARAM wParam, platform::LPARAM lParam) {
    using namespace platform;
    switch (message) {
        // Only the first move starts the 10 ms poll; m_bTracking stops later moves from restarting
        // it until the cursor leaves.
        case WM_MOUSEMOVE:
            if (!m_bTracking) {
                m_bTracking = TRUE;
                SetTimer(kHoverTimer, 10);
            }
            break;
        case WM_TIMER:
            // While inside, hover is set, but the repaint happens only if the shared flag is
            // clear. Once outside, the state returns to 1, the flag clears for all buttons and the
            // poll stops.
            if (CursorInside()) {
                m_bHover = TRUE;
                if (!g_bTButtonHoverDrawn) {
                    Invalidate(FALSE);
                    g_bTButtonHoverDrawn = true;
                }
            } else {
                m_nState = 1;
                m_bHover = FALSE;
                g_bTButtonHoverDrawn = false;
                KillTimer(kHoverTimer);
                m_bTracking = FALSE;
                Invalidate(FALSE);
            }
            break;
        case WM_LBUTTONDOWN:
            // State 3 shows the pressed picture until the poll sees the cursor leave and resets it
            // to 1.
            m_nState = 3;
            break;
        // Erasing is skipped because DrawItem covers the whole client from memory.
        case WM_ERASEBKGND:
            return 0;
        case WM_MOUSEHOVER:
            m_tooltip.OnHover(m_hWnd);
            break;
        case WM_MOUSELEAVE:
            m_tooltip.Hide();
            break;
        default:
            break;
    }
    return CButton::WindowProc(message, wParam, lParam);
}

// With source 1 the background comes from the shared skin image, otherwise from this button's own
// background picture. With m_bFollowPosition set, the part taken starts at the button's position
// in its parent. A disabled or pressed button shows the pressed picture, a hovered one the hover
// picture, and any other the normal one.
void CTButton::DrawButton(const platform::DRAWITEMSTRUCT& item, platform::PixelBuffer& mem) {
    const Bitmap* background = m_nBackgroundSource == 1
                                   ? (g_pSkinBackground ? g_pSkinBackground->m_pImage.get() : nullptr)
                                   : m_pictures[kBackground]->m_pImage.get();
    platform::POINT source{m_nBackgroundX, m_nBackgroundY};
    if (m_bFollowPosition) {
        platform::RECT r = compose::WindowRectIn(m_hWnd, platform::GetParent(m_hWnd));
        source = {r.left, r.top};
    }
    compose::DrawImage(mem, 0, 0, background, source.x, source.y, mem.width, mem.height);
    int shown = kNormal;
    if ((item.itemState & platform::ODS_DISABLED) || m_nState == 3)
        shown = kPressed;
    else if (m_bHover)
        shown = kHover;
    compose::DrawImage(mem, 0, 0, m_pictures[shown]->m_pImage.get());
}

void CTButton::DrawItem(platform::DRAWITEMSTRUCT* item) {
    // Background and picture are composed in a buffer the size of the item and reach the window in
    // one blit.
    platform::PixelBuffer mem(item->rcItem.Width(), item->rcItem.Height(), 0);
    DrawButton(*item, mem);
    compose::BlitToWindow(m_hWnd, mem);
}

CTipButton::~CTipButton() { DestroyWindow(); }

platform::LRESULT CTipButton::WindowProc(platform::UINT message, platform::WPARAM wParam, platform::LPARAM lParam) {
    using namespace platform;
    // Mouse moves skip CTButton's handler, so only the 100 ms tip timer runs, and the first move
    // starts the hover clock.
    if (message == WM_MOUSEMOVE) {
        if (!m_bTracking) {
            m_bTracking = TRUE;
            m_dwHoverStart = platform::GetTickCount();
            SetTimer(kTipTimer, 100);
        }
        return CButton::WindowProc(message, wParam, lParam);
    }
    if (message != WM_TIMER) return CTButton::WindowProc(message, wParam, lParam);
    // Other timer ids go straight to the base button, past CTButton's poll.
    if (wParam != kTipTimer) return CButton::WindowProc(message, wParam, lParam);
    if (CursorInside()) {
        m_bHover = TRUE;
        // Once the cursor has stayed more than 500 ms, each later tick posts kTipHover again with
        // the normal image id and m_nIndex; with 100 ms ticks the first notice comes on about the
        // sixth. Unsigned subtraction keeps the difference right when the tick count wraps around.
        if (platform::GetTickCount() - m_dwHoverStart > 500) Notify(UiNotifyMsg::kTipHover, m_ids[kNormal], m_nIndex);
        if (!g_bTipButtonHoverDrawn) {
            Invalidate(FALSE);
            g_bTipButtonHoverDrawn = true;
        }
    } else {
        m_nState = 1;
        m_bHover = FALSE;
        g_bTipButtonHoverDrawn = false;
        // Leaving posts kTipLeave only once, because the timer stops here.
        Notify(UiNotifyMsg::kTipLeave, m_ids[kNormal], m_nIndex);
        KillTimer(kTipTimer);
        m_bTracking = FALSE;
        Invalidate(FALSE);
    }
    // The tip timer's message is consumed here and not passed on.
    return 0;
}
