#pragma once
// The push-button behaviour under the toolkit's owner-drawn buttons: a press captures the mouse, a
// release inside sends WM_COMMAND (BN_CLICKED) to the parent, BM_GETSTATE reports pushed and focus,
// and painting goes to DrawItem with the item state. The notify window of the toolkit's
// notifying controls lives in the window's owner slot (SetNotifyWnd).
#include "platform/Window.h"

// Button messages, notifications and states (the Windows values).
constexpr platform::UINT BM_GETCHECK = 0x00F0, BM_SETCHECK = 0x00F1, BM_GETSTATE = 0x00F2, BM_SETSTATE = 0x00F3,
                         BM_SETSTYLE = 0x00F4;
constexpr platform::UINT BN_CLICKED = 0;
constexpr platform::UINT BST_CHECKED = 0x1, BST_PUSHED = 0x4, BST_FOCUS = 0x8;
constexpr platform::DWORD BS_OWNERDRAW = 0xB;
// Owner-draw item states.
constexpr platform::UINT ODS_SELECTED = 0x1, ODS_DISABLED = 0x4, ODS_FOCUS = 0x10;

struct DRAWITEMSTRUCT {
    platform::UINT itemState = 0;
    platform::HWND hwndItem = 0;
    platform::RECT rcItem{};
};

class COwnerDrawButton : public platform::CWnd {
public:
    ~COwnerDrawButton() override;
    // The notifying controls' notify window (kept in the owner slot); 0 for none.
    void SetNotifyWnd(platform::HWND wnd);
    platform::HWND GetNotifyWnd() const { return m_hNotify; }

    platform::LRESULT WindowProc(platform::UINT message, platform::WPARAM wParam, platform::LPARAM lParam) override;
    virtual void DrawItem(const DRAWITEMSTRUCT& item) = 0;

protected:
    // Posts to the notify window, when there is one.
    void Notify(platform::UINT message, platform::WPARAM wParam, platform::LPARAM lParam) const;

private:
    bool m_bPushed = false;
    platform::HWND m_hNotify = 0;
};
