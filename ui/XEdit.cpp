/*
 * Carries the edit box's behaviour. Focus changes swap the hint for empty input and back, along
 * with the matching colour and password character. EN_CHANGE and WM_CTLCOLOREDIT come back through
 * OnChildNotify. A timer drives the idle notice: it is armed on focus-in when the notice is
 * enabled, and when the notice is enabled. It is cancelled with a kEditChanged send when real text
 * is typed, armed again when the box becomes empty, and sends kEditIdleHint if it fires while the
 * hint still shows. Erasing paints the background bitmap when one is set.
 */
#include "ui/XEdit.h"

#include "platform/Clipboard.h"
#include "platform/DebugOutput.h"
#include "ui/Compose.h"
#include "ui/GdiPlusPngResource.h"
#include "ui/SkinText.h"
#include "ui/UiNotifyMsg.h"

namespace {
// Timer id of the idle watch.
constexpr platform::UINT_PTR kIdleTimer = 1026;
constexpr platform::UINT kIdleMs = 3000;
}  // namespace

CXEdit::~CXEdit() { DestroyWindow(); }

// Only the image is kept; the temporary holder goes at return.
void CXEdit::SetBkBitmap(platform::UINT id) {
    CGdiPlusPngResource holder;
    holder.Load(id, "BITMAP");
    m_bitmap = std::move(holder.m_pImage);
}

void CXEdit::SetBkColor(platform::COLORREF colour) {
    m_crBackground = colour;
    Invalidate(platform::TRUE);
}

void CXEdit::ApplyFont() {
    // The font is rebuilt from the face, size and bold set earlier, so those three setters take
    // effect only when this is called.
    SkinFont font{m_strFaceName, m_nFontSize, m_bBold != platform::FALSE};
    platform::LOGFONT lf = MakeSkinLogFont(font);
    // The LOGFONT lives on this stack frame; the send is synchronous, so it is used only during
    // the call.
    SendMessage(platform::WM_SETFONT, reinterpret_cast<platform::WPARAM>(&lf), platform::TRUE);
}

void CXEdit::SetHintText(const std::string& hint) {
    m_strHint = hint;
    // The hint becomes the text at once; focus later clears it because the text then equals the
    // hint.
    SetWindowText(hint);
}

void CXEdit::SetHintTextColor(platform::COLORREF colour) {
    // Both colour setters also change the current colour, so whichever ran last decides the colour
    // until focus next changes.
    m_crHint = m_crCurrent = colour;
    Invalidate(platform::TRUE);
}

void CXEdit::SetInputTextColor(platform::COLORREF colour) {
    m_crInput = m_crCurrent = colour;
    Invalidate(platform::TRUE);
}

void CXEdit::SetNotifyWnd(platform::HWND wnd) {
    m_hNotify = wnd;
    // If the window already exists, the notify window is also made its owner.
    if (m_hWnd != 0) platform::SetOwner(m_hWnd, wnd);
}

void CXEdit::Send(platform::UINT message) {
    // lParam carries the box's own HWND, so the receiver can tell which box sent it.
    if (m_hNotify != 0) platform::SendMessage(m_hNotify, message, 0, platform::LPARAM(m_hWnd));
}

void CXEdit::ArmIdleTimer() {
    // An armed timer is killed first, so each arming restarts the full 3 seconds.
    if (m_bIdleArmed) KillTimer(kIdleTimer);
    m_bIdleArmed = platform::TRUE;
    SetTimer(kIdleTimer, kIdleMs);
}

void CXEdit::EnableIdleNotify(platform::BOOL on) {
    m_bIdleNotify = on != platform::FALSE;
    if (m_bIdleNotify) ArmIdleTimer();
}

// A change to real text ends the idle watch (once per arming); becoming empty starts it again.
void CXEdit::OnTextChanged() {
    std::string text = GetWindowText();
    if (m_bIdleArmed) {
        // The hint counts as no input. For example, focus-out refilling the hint raises EN_CHANGE,
        // but nothing is sent and the timer keeps running.
        if (!text.empty() && text != m_strHint) {
            Send(UiNotifyMsg::kEditChanged);
            KillTimer(kIdleTimer);
            m_bIdleArmed = platform::FALSE;
        }
    } else if (text.empty()) {
        SetTimer(kIdleTimer, kIdleMs);
        m_bIdleArmed = platform::TRUE;
    }
    Invalidate(platform::TRUE);
}

void CXEdit::OnIdleTimer() {
    // A notice goes only while the hint is still the text; the timer is killed either way, so it
    // fires at most once per SetTimer.
    if (m_bIdleArmed && GetWindowText() == m_strHint) Send(UiNotifyMsg::kEditIdleHint);
    KillTimer(kIdleTimer);
}

// An account in e-mail form on the clipboard becomes the box's text, and leaves the clipboard.
bool CXEdit::PickUpClipboard() {
    if (!platform::OpenClipboard(m_hWnd)) return false;
    // Text counts as an account when an '@' follows at least one character; other clipboard text
    // stays where it is. The result is true whenever the clipboard could be opened, whether or not
    // text was taken.
    if (auto text = platform::GetClipboardText()) {
        std::size_t at = text->find('@');
        if (at != std::string::npos && at >= 1) {
            SetWindowText(*text);
            platform::EmptyClipboard();
        }
    }
    platform::CloseClipboard();
    return true;
}

void CXEdit::PaintBackground() {
    platform::RECT client;
    GetClientRect(&client);
    platform::PixelBuffer mem(client.Width(), client.Height(),
                              0xFF000000u | (platform::GetRValue(m_crBackground) << 16) |
                                  (platform::GetGValue(m_crBackground) << 8) | platform::GetBValue(m_crBackground));
    if (m_bBitmapTransparent) {
        // In transparent mode the bitmap is scaled to the box's height from the left, with m_crKey
        // left out, and the width ratio is an integer. For example, a 60 by 20 bitmap in a 30-high
        // box gives ratio 3 and is drawn 90 by 30, while a 50 by 20 one gives ratio 2 and is drawn
        // 60 by 30.
        int ratio = m_bitmap->height > 0 ? m_bitmap->width / m_bitmap->height : 0;
        int h = client.Height();
        compose::StretchImage(mem, {0, 0, h * ratio, h}, *m_bitmap, m_crKey);
    } else {
        compose::StretchImage(mem, client, *m_bitmap);
    }
    compose::BlitToWindow(m_hWnd, mem);
}

platform::BOOL CXEdit::PreTranslateMessage(platform::MSG* msg) {
    // Returning TRUE marks Escape as handled, so it goes no further.
    if (msg->message == platform::WM_KEYDOWN && msg->wParam == platform::VK_ESCAPE) return platform::TRUE;
    if (msg->message == platform::WM_LBUTTONDOWN) Invalidate(platform::TRUE);
    return CEdit::PreTranslateMessage(msg);
}

platform::BOOL CXEdit::OnChildNotify(platform::UINT message, platform::WPARAM wParam, platform::LPARAM lParam,
                                     platform::LRESULT* result) {
    using namespace platform;
    if (message == WM_COMMAND && HIWORD(wParam) == EN_CHANGE) {
        OnTextChanged();
        *result = 0;
        return TRUE;
    }
    if (message == WM_CTLCOLOREDIT) {
        auto* colours = reinterpret_cast<CTLCOLORINFO*>(wParam);
        colours->textColor = m_crCurrent;
        colours->backColor = m_crBackground;
        // Over the bitmap the text has no background; without one the background colour fills the box.
        colours->transparent = m_bitmap != nullptr;
        colours->fillBackground = m_bitmap == nullptr;
        *result = 1;
        return TRUE;
    }
    return CEdit::OnChildNotify(message, wParam, lParam, result);
}

platform::LRESULT CXEdit::WindowProc(platform::UINT message, platform::WPARAM wParam, platform::LPARAM lParam) {
    using namespace platform;
    switch (message) {
        case WM_SETFOCUS:
            if (GetWindowText() == m_strHint) {
                SetWindowText("");
                // Password masking comes back only once the hint has been cleared.
                if (m_bPasswordMode) SendMessage(EM_SETPASSWORDCHAR, '*', 0);
                m_crCurrent = m_crInput;
            }
            if (m_bIdleNotify) {
                OutputDebugString("OnFocus");
                ArmIdleTimer();
            }
            break;
        case WM_KILLFOCUS:
            if (GetWindowText().empty()) {
                SetWindowText(m_strHint);
                if (m_bPasswordMode) SendMessage(EM_SETPASSWORDCHAR, 0, 0);  // the hint shows in clear
                m_crCurrent = m_crHint;
            }
            Invalidate(TRUE);
            break;
        case WM_TIMER:
            if (wParam == kIdleTimer) OnIdleTimer();
            return 0;
        case WM_LBUTTONDOWN:
            // In plain mode a click first tries the clipboard; when the clipboard could be opened,
            // the typed-text colour takes over.
            if (!m_bPasswordMode && PickUpClipboard()) m_crCurrent = m_crInput;
            break;
        case WM_MOUSEMOVE: {
            int s = 0, e = 0;
            GetSel(&s, &e);
            // While text is selected, every mouse move repaints the box, background included.
            if (s != e) Invalidate(TRUE);
            break;
        }
        case WM_ERASEBKGND:
            // Without a bitmap the default erase runs, and the control colour from OnChildNotify
            // fills the box.
            if (m_bitmap) {
                PaintBackground();
                return TRUE;
            }
            break;
        default:
            break;
    }
    return CEdit::WindowProc(message, wParam, lParam);
}
