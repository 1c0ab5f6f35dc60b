/*
 * Implements the tooltip as a popup window of its own. Create leaves it inactive with a 400 ms
 * delay. Relay asks the system for a hover notice once the cursor moves over the tool window, and
 * OnHover, called when that notice comes, makes the popup on first use and shows it 20 pixels
 * below the cursor. The popup paints a black one-pixel frame round a flat fill, then the text.
 * Hide, and any press relayed from the tool, take it down.
 */
#include "ui/ToolTip.h"

#include "platform/window/DefaultLook.h"

namespace {
const platform::LOGFONT kTipFont{-12, 400, ""};
constexpr platform::COLORREF kTipBack = platform::RGB(0xFF, 0xFF, 0xE1);
}  // namespace

// Popup handles only WM_PAINT itself; every other message goes to the default handling.
class CToolTip::Popup : public platform::CWnd {
public:
    platform::LRESULT WindowProc(platform::UINT message, platform::WPARAM wParam, platform::LPARAM lParam) override {
        if (message != platform::WM_PAINT) return CWnd::WindowProc(message, wParam, lParam);
        platform::RECT client = platform::GetClientRect(m_hWnd);
        platform::WithSurface(m_hWnd, [&](platform::PixelBuffer& px, platform::POINT o, platform::RECT visible) {
            // The COLORREF is repacked with full alpha, red in bits 16 to 23, green in 8 to 15 and
            // blue in 0 to 7, the order of the pixels written here.
            std::uint32_t fill = 0xFF000000u | (platform::GetRValue(kTipBack) << 16) |
                                 (platform::GetGValue(kTipBack) << 8) | platform::GetBValue(kTipBack);
            // Only the visible part of the client area is filled, and the frame runs along the
            // edges of that clipped area, not of the whole client rectangle.
            platform::RECT area = client.Offset(o.x, o.y).Intersect(visible);
            for (int y = area.top; y < area.bottom; ++y)
                for (int x = area.left; x < area.right; ++x)
                    px.At(x, y) = (y == area.top || y == area.bottom - 1 || x == area.left || x == area.right - 1)
                                      ? 0xFF000000u
                                      : fill;
        });
        platform::DrawWindowText(m_hWnd, GetWindowText(), client, kTipFont, 0, 0x1 | 0x4 | 0x20);
        platform::ValidateRect(m_hWnd, nullptr);
        return 0;
    }
};

CToolTip::CToolTip() = default;
CToolTip::~CToolTip() = default;

void CToolTip::Create() {
    created = true;
    active = false;
    delayMs = 400;
}

void CToolTip::Relay(platform::HWND tool, const platform::MSG& msg) {
    using namespace platform;
    if (msg.hwnd != tool) return;
    // The wait is asked for only while the tip is active, has text and is not already up, so moves
    // over a shown tip do not start it again.
    if (msg.message == WM_MOUSEMOVE && active && !text.empty() && !IsShown()) {
        TRACKMOUSEEVENT tme;
        tme.dwFlags = TME_HOVER | TME_LEAVE;
        tme.hwndTrack = tool;
        tme.dwHoverTime = delayMs;
        TrackMouseEvent(&tme);
    } else if (msg.message == WM_LBUTTONDOWN || msg.message == WM_RBUTTONDOWN) {
        Hide();
    }
}

void CToolTip::OnHover(platform::HWND tool) {
    using namespace platform;
    if (!active || text.empty() || IsShown()) return;
    POINT cursor;
    GetCursorPos(&cursor);
    // The popup is 10 pixels wider than the text and always 20 high.
    int width = TextWidth(text, kTipFont) + 10, height = 20;
    if (!m_popup) m_popup = std::make_unique<Popup>();
    // The window is made once, with the tool as parent; if that fails nothing shows, and the next
    // hover tries again because m_hWnd is still empty.
    if (!m_popup->m_hWnd &&
        !m_popup->CreateEx(WS_EX_TOPMOST | WS_EX_TOOLWINDOW, "tooltips_class32", text, WS_POPUP,
                           {cursor.x, cursor.y + 20, cursor.x + width, cursor.y + 20 + height}, CWnd::FromHandle(tool), 0))
        return;
    // The text is set on every show, since it may have changed since creation, and the popup moves
    // to this hover's cursor position.
    m_popup->SetWindowText(text);
    m_popup->SetWindowPos(HWND_TOPMOST, cursor.x, cursor.y + 20, width, height, SWP_NOACTIVATE | SWP_SHOWWINDOW);
    m_popup->Invalidate(FALSE);
}

void CToolTip::Hide() {
    if (IsShown()) m_popup->ShowWindow(platform::SW_HIDE);
}

bool CToolTip::IsShown() const { return m_popup && m_popup->m_hWnd && m_popup->IsWindowVisible(); }

platform::HWND CToolTip::Window() const { return m_popup ? m_popup->m_hWnd : 0; }
