// Tooltips.
#include "platform/WindowToolTip.h"

#include <algorithm>

namespace platform {

namespace {
// Both timers run on the tip window itself. The show timer fires once after the initial delay and
// the pop timer once after ten times that delay; OnTimer tells them apart by this id.
constexpr UINT_PTR kShowTimer = 1;
constexpr UINT_PTR kPopTimer = 2;
// The tip's size from its text: GBK bytes are about half a 12-pixel character wide each.
SIZE TipSize(const std::string& text) { return {int(text.size()) * 6 + 10, 20}; }
}  // namespace

// The tip is owned by the parent's top-level window, not by the parent itself, and has no owner
// when parent is null.
BOOL CToolTipCtrl::Create(CWnd* parent, DWORD) {
    CWnd* owner = parent ? FromHandle(GetTopLevel(parent->m_hWnd)) : nullptr;
    return CreateEx(WS_EX_TOPMOST | WS_EX_TOOLWINDOW, "tooltips_class32", "", WS_POPUP, RECT{}, owner, 0);
}

BOOL CToolTipCtrl::AddTool(CWnd* wnd, const std::string& text, const RECT* rect, UINT id) {
    if (!wnd || !wnd->m_hWnd) return FALSE;
    Tool t;
    t.hwnd = wnd->m_hWnd;
    t.id = id;
    if (rect) t.rect = *rect;
    t.text = text;
    // pending_ and shown_ point into tools_, and push_back may reallocate it, so both are cleared
    // before the list grows.
    Hide();  // the list may move: nothing may point into it
    tools_.push_back(t);
    return TRUE;
}

// Every tool matching wnd and id gets the text, and a null wnd changes nothing. A tip on show is
// retitled from shown_ but is not resized.
void CToolTipCtrl::UpdateTipText(const std::string& text, CWnd* wnd, UINT id) {
    for (Tool& t : tools_) {
        if (wnd && t.hwnd == wnd->m_hWnd && t.id == id) t.text = text;
    }
    if (shown_) SetWindowText(shown_->text);
}

std::string CToolTipCtrl::GetToolText(CWnd* wnd, UINT id) const {
    for (const Tool& t : tools_) {
        if (wnd && t.hwnd == wnd->m_hWnd && t.id == id) return t.text;
    }
    return {};
}

void CToolTipCtrl::Activate(BOOL active) {
    active_ = active != FALSE;
    if (!active_) Hide();
}

// Only the automatic delay is stored; any other kind is ignored.
void CToolTipCtrl::SetDelayTime(UINT which, UINT ms) {
    if (which == TTDT_AUTOMATIC) delayMs_ = ms;
}

std::string CToolTipCtrl::ShownText() const { return shown_ ? shown_->text : std::string(); }

// The first tool added for hwnd whose rectangle holds the point wins, so overlapping tools resolve
// by the order of AddTool.
const CToolTipCtrl::Tool* CToolTipCtrl::ToolAt(HWND hwnd, POINT client) const {
    for (const Tool& t : tools_) {
        if (t.hwnd != hwnd) continue;
        RECT r = t.rect ? *t.rect : platform::GetClientRect(hwnd);
        if (r.Contains(client)) return &t;
    }
    return nullptr;
}

void CToolTipCtrl::Hide() {
    pending_ = nullptr;
    shown_ = nullptr;
    if (!m_hWnd) return;
    KillTimer(kShowTimer);
    KillTimer(kPopTimer);
    if (IsWindowVisible()) ShowWindow(SW_HIDE);
}

void CToolTipCtrl::RelayEvent(const MSG* msg) {
    if (!m_hWnd) return;
    switch (msg->message) {
    case WM_MOUSEMOVE: {
        const Tool* t = active_ ? ToolAt(msg->hwnd, PointFromParam(msg->lParam)) : nullptr;
        if (!t) {
            Hide();
        } else if (t != shown_ && t != pending_) {
            Hide();
            pending_ = t;
            SetTimer(kShowTimer, delayMs_);
        }
        break;
    }
    case WM_LBUTTONDOWN:
    case WM_RBUTTONDOWN:
    case WM_MBUTTONDOWN:
    case WM_MOUSELEAVE:
        Hide();
        break;
    default:
        break;
    }
}

// Each timer fires once. With the default 500 ms, a 10-byte text shows as a 70×20 tip 20 pixels
// below the cursor, and it hides 5000 ms later.
void CToolTipCtrl::OnTimer(UINT_PTR id) {
    KillTimer(id);
    if (id == kShowTimer && pending_) {
        shown_ = pending_;
        pending_ = nullptr;
        POINT cursor;
        GetCursorPos(&cursor);
        SIZE size = TipSize(shown_->text);
        SetWindowText(shown_->text);
        SetWindowPos(HWND_TOPMOST, cursor.x, cursor.y + 20, size.cx, size.cy, SWP_NOACTIVATE);
        ShowWindow(SW_SHOWNA);
        SetTimer(kPopTimer, delayMs_ * 10);
    } else if (id == kPopTimer) {
        Hide();
    }
}

}  // namespace platform
