// Built-in controls: push button, static and single-line edit.
#include "platform/WindowControls.h"

#include <algorithm>

#include "platform/Clipboard.h"
#include "platform/CodePage.h"
#include "platform/WindowInternal.h"

namespace platform {

namespace {

// Sends WM_COMMAND synchronously to the parent, with the control id in the low word of wParam, the
// notification code in the high word and the control's handle in lParam. A control with no parent
// notifies no one.
void NotifyParent(CWnd& control, WORD code) {
    HWND parent = platform::GetParent(control.m_hWnd);
    if (parent) {
        platform::SendMessage(parent, WM_COMMAND, MAKEWPARAM(WORD(control.GetDlgCtrlID()), code),
                              LPARAM(control.m_hWnd));
    }
}

// Layer-owned objects for template controls nobody took over.
template <class T>
class Owned : public T {
public:
    // Sets the auto-delete flag on objects the layer creates for itself, since no caller holds
    // them.
    Owned() { this->m_bAutoDelete = true; }
};

// The factory registered for each class name: it returns a new heap object of the control type
// wrapped in Owned.
template <class T>
CWnd* Make() {
    return new Owned<T>;
}

// Owner drawing: the parent is asked with WM_DRAWITEM and reflects it back to DrawItem.
bool DrawOwner(CWnd& control, UINT type, UINT state) {
    // Only the type, id, state, handle and client rectangle are filled in. The result is true only
    // when a parent exists and answers WM_DRAWITEM with a nonzero value; otherwise the caller
    // draws the control itself.
    DRAWITEMSTRUCT dis;
    dis.CtlType = type;
    dis.CtlID = UINT(control.GetDlgCtrlID());
    dis.itemState = state;
    dis.hwndItem = control.m_hWnd;
    dis.rcItem = platform::GetClientRect(control.m_hWnd);
    HWND parent = platform::GetParent(control.m_hWnd);
    if (parent) return platform::SendMessage(parent, WM_DRAWITEM, dis.CtlID, LPARAM(&dis)) != 0;
    return false;
}

// Hook shared by every edit that maps a client x coordinate to a byte index in the text. While it
// is null, a click puts the caret at the end and dragging never selects.
int (*g_indexFromX)(CEdit&, int) = nullptr;

}  // namespace

namespace wincore {
// Maps the class names used by templates to factories, so template controls nobody took over get
// these control types.
void RegisterBuiltinControls() {
    RegisterControlClass("BUTTON", &Make<CButton>);
    RegisterControlClass("STATIC", &Make<CStatic>);
    RegisterControlClass("EDIT", &Make<CEdit>);
}
}  // namespace wincore

// ----- CButton -----

LRESULT CButton::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_LBUTTONDOWN:
        // As on Windows, the pressed button takes the focus: BM_GETSTATE then tells which of several
        // buttons sharing one id was clicked.
        if (platform::GetFocus() != m_hWnd) SetFocus();
        // Remembers that the press began on this button, so a release that was not preceded by a
        // press here sends no click.
        m_pressed = true;
        m_state |= BST_PUSHED;
        // Captures the mouse so the button-up arrives even when the pointer was released outside
        // the button.
        SetCapture();
        Invalidate(FALSE);
        return CWnd::WindowProc(message, wParam, lParam);
    case WM_LBUTTONUP: {
        bool wasPressed = m_pressed;
        m_pressed = false;
        m_state &= ~BST_PUSHED;
        if (GetCapture() == m_hWnd) ReleaseCapture();
        Invalidate(FALSE);
        // The base handler runs before the notification. The click then needs three things: the
        // press began here, the window still exists, and the release point lies in the client
        // area. Pressing, dragging off and releasing therefore sends no BN_CLICKED.
        LRESULT r = CWnd::WindowProc(message, wParam, lParam);
        RECT client = platform::GetClientRect(m_hWnd);
        if (wasPressed && m_hWnd && client.Contains(PointFromParam(lParam))) NotifyParent(*this, BN_CLICKED);
        return r;
    }
    case WM_SETFOCUS:
        m_state |= BST_FOCUS;
        return CWnd::WindowProc(message, wParam, lParam);
    case WM_KILLFOCUS:
        m_state &= ~BST_FOCUS;
        return CWnd::WindowProc(message, wParam, lParam);
    case BM_GETSTATE:
        return m_state;
    case BM_GETCHECK:
        return m_state & BST_CHECKED;
    case BM_SETCHECK:
        // Any nonzero wParam counts as checked; only the BST_CHECKED bit is kept.
        m_state = (m_state & ~BST_CHECKED) | (wParam ? BST_CHECKED : 0);
        Invalidate(FALSE);
        return 0;
    case BM_SETSTYLE:
        // Keeps the high 16 style bits and replaces the low 16 button-style bits with wParam. A
        // nonzero lParam also repaints.
        platform::SetStyle(m_hWnd, (GetStyle() & 0xFFFF0000u) | DWORD(wParam & 0xFFFF));
        if (lParam) Invalidate(FALSE);
        return 0;
    case WM_PAINT:
        // The low four style bits hold the button type.
        if ((GetStyle() & 0xF) == BS_OWNERDRAW) {
            UINT state = (m_state & BST_PUSHED ? ODS_SELECTED : 0) | (IsWindowEnabled() ? 0 : ODS_DISABLED) |
                         (m_state & BST_FOCUS ? ODS_FOCUS : 0);
            // When the parent does not draw the button, DrawItem is called directly with a struct
            // that lacks the control id.
            if (!DrawOwner(*this, ODT_BUTTON, state)) {
                DRAWITEMSTRUCT dis;
                dis.CtlType = ODT_BUTTON;
                dis.hwndItem = m_hWnd;
                dis.itemState = state;
                dis.rcItem = platform::GetClientRect(m_hWnd);
                DrawItem(&dis);
            }
            // Validates the whole window so the same paint is not asked for again.
            ValidateRect(m_hWnd, nullptr);
            return 0;
        }
        return CWnd::WindowProc(message, wParam, lParam);
    case WM_GETDLGCODE:
        return 0;
    default:
        return CWnd::WindowProc(message, wParam, lParam);
    }
}

// Handles WM_DRAWITEM reflected back from the parent. Any other message returns FALSE so the
// parent's own handling goes on.
BOOL CButton::OnChildNotify(UINT message, WPARAM, LPARAM lParam, LRESULT* result) {
    if (message != WM_DRAWITEM) return FALSE;
    DrawItem(reinterpret_cast<DRAWITEMSTRUCT*>(lParam));
    *result = TRUE;
    return TRUE;
}

// ----- CStatic -----

LRESULT CStatic::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_LBUTTONUP:
        // Only SS_NOTIFY statics report clicks, and unlike buttons they do not check where the
        // press began or where it ended.
        if (GetStyle() & SS_NOTIFY) {
            LRESULT r = CWnd::WindowProc(message, wParam, lParam);
            if (m_hWnd) NotifyParent(*this, STN_CLICKED);
            return r;
        }
        break;
    case WM_PAINT:
        // Static types use the low five style bits.
        if ((GetStyle() & 0x1F) == SS_OWNERDRAW) {
            if (!DrawOwner(*this, ODT_STATIC, IsWindowEnabled() ? 0 : ODS_DISABLED)) {
                DRAWITEMSTRUCT dis;
                dis.CtlType = ODT_STATIC;
                dis.hwndItem = m_hWnd;
                dis.rcItem = platform::GetClientRect(m_hWnd);
                DrawItem(&dis);
            }
            ValidateRect(m_hWnd, nullptr);
            return 0;
        }
        break;
    default:
        break;
    }
    return CWnd::WindowProc(message, wParam, lParam);
}

BOOL CStatic::OnChildNotify(UINT message, WPARAM, LPARAM lParam, LRESULT* result) {
    if (message != WM_DRAWITEM) return FALSE;
    DrawItem(reinterpret_cast<DRAWITEMSTRUCT*>(lParam));
    *result = TRUE;
    return TRUE;
}

// ----- CEdit -----

void CEdit::SetIndexFromX(int (*indexFromX)(CEdit&, int)) { g_indexFromX = indexFromX; }

// Returns the byte offset where the character before i starts. For "a" followed by a two-byte
// character, Prev(3) steps 0 to 1 to 3 and returns 1. A lead byte in the last position counts as
// one byte.
int CEdit::Prev(int i) const {
    std::string t = GetWindowText();
    if (i <= 0) return 0;
    // Walk from the start so that a trail byte is never taken for a lead byte.
    int p = 0, last = 0;
    while (p < i) {
        last = p;
        p += IsGbkLeadByte(static_cast<unsigned char>(t[std::size_t(p)])) && std::size_t(p) + 1 < t.size() ? 2 : 1;
    }
    return last;
}

// At or past the end this returns the text length. Otherwise it steps over a full two-byte
// character when a trail byte follows.
int CEdit::Next(int i) const {
    std::string t = GetWindowText();
    if (std::size_t(i) >= t.size()) return int(t.size());
    return i + (IsGbkLeadByte(static_cast<unsigned char>(t[std::size_t(i)])) && std::size_t(i) + 1 < t.size() ? 2 : 1);
}

// Shows one mask character per character, so "ab" plus one GBK pair becomes "***".
std::string CEdit::DisplayText() const {
    std::string t = GetWindowText();
    if (!m_passwordChar) return t;
    std::string shown;
    for (std::size_t i = 0; i < t.size(); i += IsGbkLeadByte(static_cast<unsigned char>(t[i])) ? 2 : 1) {
        shown += m_passwordChar;
    }
    return shown;
}

// m_selStart is the anchor and m_selEnd is the caret, which may lie before it. Callers always get
// start no greater than end.
void CEdit::GetSel(int* start, int* end) const {
    *start = std::min(m_selStart, m_selEnd);
    *end = std::max(m_selStart, m_selEnd);
}

// Clamps both ends to the text length, and a negative end means the end of the text, so SetSel(0,
// -1) selects everything.
void CEdit::SetSel(int start, int end) {
    int len = int(GetWindowText().size());
    if (start < 0) {
        m_selStart = m_selEnd = len;  // -1: no selection, caret at the end
    } else {
        m_selStart = std::min(start, len);
        m_selEnd = end < 0 ? len : std::min(end, len);
    }
    Invalidate(TRUE);
}

void CEdit::Replace(int start, int end, const std::string& text, bool notify) {
    std::string t = GetWindowText();
    std::string insert = text;
    // The room is the limit minus the length left after removing start..end. With limit 10, text
    // of 8 bytes and a 2-byte selection, 6 bytes remain and room is 4. When nothing remains under
    // the limit, room is 0.
    std::size_t room = m_limit > t.size() - std::size_t(end - start) ? m_limit - (t.size() - std::size_t(end - start)) : 0;
    if (insert.size() > room) insert.resize(room);
    t.replace(std::size_t(start), std::size_t(end - start), insert);
    // Stores the text directly instead of sending WM_SETTEXT, so the selection is not reset to 0
    // and EN_CHANGE is sent only when notify asks for it.
    wincore::StoreWindowText(m_hWnd, t);
    // Collapses the selection to just after the inserted bytes.
    m_selStart = m_selEnd = start + int(insert.size());
    Invalidate(TRUE);
    if (notify) NotifyParent(*this, EN_CHANGE);
}

void CEdit::ReplaceSel(const std::string& text) {
    int s, e;
    GetSel(&s, &e);
    Replace(s, e, text, true);
}

void CEdit::SetPasswordChar(char c) {
    m_passwordChar = c;
    Invalidate(TRUE);
}

// Moves the caret end only; with extend the anchor stays put and the selection grows or shrinks.
void CEdit::MoveCaret(int to, bool extend) {
    m_selEnd = to;
    if (!extend) m_selStart = to;
    Invalidate(TRUE);
}

// Password edits never copy. An empty selection or a clipboard that fails to open copies nothing.
void CEdit::Copy() {
    int s, e;
    GetSel(&s, &e);
    if (m_passwordChar || s == e || !OpenClipboard(m_hWnd)) return;
    EmptyClipboard();
    SetClipboardText(GetWindowText().substr(std::size_t(s), std::size_t(e - s)));
    CloseClipboard();
}

void CEdit::Cut() {
    int s, e;
    GetSel(&s, &e);
    if (m_passwordChar || s == e) return;
    Copy();
    Replace(s, e, "", true);
}

// The clipboard is closed before the edit changes. When no line break is found, npos makes substr
// take the whole text.
void CEdit::Paste() {
    if (!OpenClipboard(m_hWnd)) return;
    auto text = GetClipboardText();
    CloseClipboard();
    if (!text) return;
    // A single-line edit takes the first line only.
    std::string line = text->substr(0, text->find_first_of("\r\n"));
    ReplaceSel(line);
}

LRESULT CEdit::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_CREATE:
        // Password-style edits start masked with '*', and the caret starts at the end of the
        // initial text.
        if (GetStyle() & ES_PASSWORD) m_passwordChar = '*';
        m_selStart = m_selEnd = int(GetWindowText().size());
        return CWnd::WindowProc(message, wParam, lParam);
    // Once the base handler has stored the new text, the caret goes to 0 and the parent hears
    // EN_CHANGE.
    case WM_SETTEXT: {
        LRESULT r = CWnd::WindowProc(message, wParam, lParam);
        m_selStart = m_selEnd = 0;
        Invalidate(TRUE);
        NotifyParent(*this, EN_CHANGE);
        return r;
    }
    case WM_SETFONT:
        // Here wParam points to a LOGFONT that is copied; zero keeps the current font.
        if (wParam) m_font = *reinterpret_cast<const LOGFONT*>(wParam);
        if (lParam) Invalidate(TRUE);
        return 0;
    case WM_GETDLGCODE:
        return DLGC_WANTARROWS | DLGC_HASSETSEL;
    case WM_SETFOCUS: {
        Invalidate(TRUE);
        LRESULT r = CWnd::WindowProc(message, wParam, lParam);
        if (m_hWnd) NotifyParent(*this, EN_SETFOCUS);
        return r;
    }
    case WM_KILLFOCUS: {
        m_selecting = false;
        Invalidate(TRUE);
        LRESULT r = CWnd::WindowProc(message, wParam, lParam);
        if (m_hWnd) NotifyParent(*this, EN_KILLFOCUS);
        return r;
    }
    case WM_LBUTTONDOWN: {
        if (platform::GetFocus() != m_hWnd) platform::SetFocus(m_hWnd);
        // Without the hook, the click puts the caret at the end of the text. Shift extends the
        // existing selection.
        int at = g_indexFromX ? g_indexFromX(*this, PointFromParam(lParam).x) : int(GetWindowText().size());
        MoveCaret(at, (wParam & MK_SHIFT) != 0);
        m_selecting = true;
        SetCapture();
        return CWnd::WindowProc(message, wParam, lParam);
    }
    case WM_MOUSEMOVE:
        // Dragging extends the selection only while the left button is held and the hook is
        // installed.
        if (m_selecting && (wParam & MK_LBUTTON) && g_indexFromX) MoveCaret(g_indexFromX(*this, PointFromParam(lParam).x), true);
        return CWnd::WindowProc(message, wParam, lParam);
    case WM_LBUTTONUP:
        if (m_selecting && GetCapture() == m_hWnd) ReleaseCapture();
        m_selecting = false;
        return CWnd::WindowProc(message, wParam, lParam);
    case WM_KEYDOWN: {
        bool shift = (GetKeyState(VK_SHIFT) & 0x8000) != 0;
        int len = int(GetWindowText().size());
        switch (wParam) {
        case VK_LEFT:
            // Arrows step from the caret end, so Left without Shift over a selection collapses it
            // to the character before the caret, not to the selection start.
            MoveCaret(Prev(m_selEnd), shift);
            break;
        case VK_RIGHT:
            MoveCaret(Next(m_selEnd), shift);
            break;
        case VK_HOME:
            MoveCaret(0, shift);
            break;
        case VK_END:
            MoveCaret(len, shift);
            break;
        case VK_DELETE: {
            int s, e;
            GetSel(&s, &e);
            // With no selection, Delete removes the next character; at the end Next returns s, so
            // nothing happens.
            if (s == e) e = Next(s);
            if (e > s) Replace(s, e, "", true);
            break;
        }
        default:
            break;
        }
        return CWnd::WindowProc(message, wParam, lParam);
    }
    case WM_CHAR: {
        // The base handler runs first; if that destroyed the window, the edit stops.
        LRESULT r = CWnd::WindowProc(message, wParam, lParam);
        if (!m_hWnd) return r;
        unsigned c = unsigned(wParam) & 0xFF;
        // DeliverText sends one WM_CHAR per GBK byte, so a lead byte waits in m_pendingLead and
        // the pair is inserted together with the next byte.
        if (m_pendingLead) {
            std::string pair{char(m_pendingLead), char(c)};
            m_pendingLead = 0;
            ReplaceSel(pair);
            return r;
        }
        switch (c) {
        case 0x01:  // Ctrl+A
            SetSel(0, -1);
            break;
        case 0x03:  // Ctrl+C
            Copy();
            break;
        case 0x18:  // Ctrl+X
            Cut();
            break;
        case 0x16:  // Ctrl+V
            Paste();
            break;
        case VK_BACK: {
            int s, e;
            GetSel(&s, &e);
            // With no selection, Backspace removes the previous character; at offset 0 Prev gives
            // 0 and nothing is removed.
            if (s == e) s = Prev(e);
            if (e > s) Replace(s, e, "", true);
            break;
        }
        default:
            if (c < 0x20 || c == 0x7F) break;  // Enter, Esc, Tab and other controls are not text
            if (IsGbkLeadByte(static_cast<unsigned char>(c))) {
                m_pendingLead = static_cast<unsigned char>(c);
                break;
            }
            ReplaceSel(std::string(1, char(c)));
            break;
        }
        return r;
    }
    case WM_COPY:
        Copy();
        return 0;
    case WM_CUT:
        Cut();
        return 0;
    case WM_PASTE:
        Paste();
        return 0;
    case EM_GETSEL: {
        int s, e;
        GetSel(&s, &e);
        if (wParam) *reinterpret_cast<DWORD*>(wParam) = DWORD(s);
        if (lParam) *reinterpret_cast<DWORD*>(lParam) = DWORD(e);
        // The pointers receive full offsets, but the return value packs each offset into 16 bits.
        return LRESULT(MAKELPARAM(WORD(s), WORD(e)));
    }
    case EM_SETSEL:
        // wParam goes through intptr_t so that -1 stays negative and SetSel puts the caret at the
        // end.
        SetSel(int(std::intptr_t(wParam)), int(lParam));
        return 0;
    case EM_REPLACESEL:
        // lParam is read as a NUL-terminated byte string.
        ReplaceSel(reinterpret_cast<const char*>(lParam));
        return 0;
    case EM_LIMITTEXT:
        // Zero means the largest limit rather than no room.
        m_limit = wParam ? std::size_t(wParam) : 0x7FFFFFFE;
        return 0;
    case EM_SETPASSWORDCHAR:
        SetPasswordChar(char(wParam));
        return 0;
    case EM_GETPASSWORDCHAR:
        // Cast through unsigned char so a mask byte above 0x7F comes back positive.
        return static_cast<unsigned char>(m_passwordChar);
    default:
        return CWnd::WindowProc(message, wParam, lParam);
    }
}

}  // namespace platform
