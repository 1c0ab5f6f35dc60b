#pragma once
// The built-in controls behind dialog templates: push buttons, statics and the single-line edit.
// They keep state and behaviour; their default look is painted by the device-context layer
// (platform/window/), and owner-drawn ones paint themselves in DrawItem. The toolkit derives its
// skinned controls from them and takes them over from templates with DDX_Control.
#include <string>

#include "platform/Window.h"

namespace platform {

// A font as the controls take it with WM_SETFONT (wParam points to it; the control copies it).
struct LOGFONT {
    int lfHeight = 0;   // negative: character height in pixels (MulDiv(points, -96, 72))
    int lfWeight = 0;   // 700 bold, 400 normal, 0 default
    std::string lfFaceName;  // GBK
};

// WM_CTLCOLOR*: wParam points to this record, lParam is the control. The parent (or, reflected,
// the control itself) fills it in before the control paints its text.
struct CTLCOLORINFO {
    COLORREF textColor = 0x000000;
    COLORREF backColor = 0xFFFFFF;
    bool transparent = false;  // SetBkMode(TRANSPARENT): text drawn without a background
    bool fillBackground = true;  // the returned brush paints the background with backColor
};

// Control styles (the Windows values).
enum : DWORD {
    BS_DEFPUSHBUTTON = 0x1,
    BS_OWNERDRAW = 0xB,
    SS_NOTIFY = 0x100,
    SS_OWNERDRAW = 0xD,
    ES_PASSWORD = 0x20,
    ES_AUTOHSCROLL = 0x80,
};

// Notification codes (HIWORD of WM_COMMAND's wParam) and control messages (the Windows values).
enum : WORD { BN_CLICKED = 0, STN_CLICKED = 0, EN_SETFOCUS = 0x100, EN_KILLFOCUS = 0x200, EN_CHANGE = 0x300 };
enum : UINT {
    BM_GETCHECK = 0x00F0, BM_SETCHECK = 0x00F1, BM_GETSTATE = 0x00F2, BM_SETSTATE = 0x00F3, BM_SETSTYLE = 0x00F4,
    EM_GETSEL = 0x00B0, EM_SETSEL = 0x00B1, EM_REPLACESEL = 0x00C2, EM_LIMITTEXT = 0x00C5,
    EM_SETPASSWORDCHAR = 0x00CC, EM_GETPASSWORDCHAR = 0x00D2,
};
inline constexpr UINT BST_UNCHECKED = 0, BST_CHECKED = 1, BST_PUSHED = 4, BST_FOCUS = 8;
// Owner-draw.
inline constexpr UINT ODT_BUTTON = 4, ODT_STATIC = 5, ODA_DRAWENTIRE = 1, ODS_SELECTED = 0x1, ODS_DISABLED = 0x4,
                      ODS_FOCUS = 0x10;
struct DRAWITEMSTRUCT {
    UINT CtlType = 0;
    UINT CtlID = 0;
    UINT itemID = 0;
    UINT itemAction = ODA_DRAWENTIRE;
    UINT itemState = 0;
    HWND hwndItem = 0;
    HDC hDC = nullptr;
    RECT rcItem{};
};

// A push button: a press captures the mouse, a release inside sends BN_CLICKED to the parent.
// With BS_OWNERDRAW its painting is DrawItem (through WM_DRAWITEM to the parent, reflected back).
class CButton : public CWnd {
public:
    virtual void DrawItem(DRAWITEMSTRUCT*) {}
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
    BOOL OnChildNotify(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) override;
    UINT GetState() const { return m_state; }

private:
    UINT m_state = 0;
    bool m_pressed = false;
};

// A static text or picture; with SS_NOTIFY a click sends STN_CLICKED; with SS_OWNERDRAW it paints in DrawItem.
class CStatic : public CWnd {
public:
    virtual void DrawItem(DRAWITEMSTRUCT*) {}
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
    BOOL OnChildNotify(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) override;
};

// The single-line edit: text (GBK, never splitting a two-byte character), caret and selection,
// typing, the arrow, Home, End, Delete and Backspace keys, the clipboard (copy and cut are refused
// while a password character is set), a text limit, EN_CHANGE and focus notifications.
class CEdit : public CWnd {
public:
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

    void GetSel(int* start, int* end) const;
    void SetSel(int start, int end);
    void ReplaceSel(const std::string& text);
    char GetPasswordChar() const { return m_passwordChar; }
    void SetPasswordChar(char c);
    const LOGFONT& GetFont() const { return m_font; }
    int CaretIndex() const { return m_selEnd; }
    // The text as shown: the password character in place of each character in password mode.
    std::string DisplayText() const;
    // Maps a click's x to a caret index; set by the device-context layer, which knows the font.
    static void SetIndexFromX(int (*indexFromX)(CEdit& edit, int x));

private:
    void Replace(int start, int end, const std::string& text, bool notify);
    void MoveCaret(int to, bool extend);
    void Copy();
    void Cut();
    void Paste();
    int Prev(int i) const;
    int Next(int i) const;

    int m_selStart = 0;  // the anchor
    int m_selEnd = 0;    // the caret
    char m_passwordChar = 0;
    std::size_t m_limit = 30000;
    unsigned char m_pendingLead = 0;  // first byte of a two-byte character typed as two WM_CHARs
    LOGFONT m_font;
    bool m_selecting = false;
};

}  // namespace platform
