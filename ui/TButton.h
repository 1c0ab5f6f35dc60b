#pragma once
// Image buttons: CTButton paints one of three pictures by state over the background that lies
// under it and polls the cursor for its hover look; CTipButton also tells its notify window when
// the cursor rests on it and when it leaves.
#include <array>
#include <memory>
#include <string>

#include "ui/GdiPlusPngResource.h"
#include "platform/WindowControls.h"
#include "ui/ToolTip.h"

class CTButton : public platform::CButton {
public:
    CTButton();
    ~CTButton() override;

    void SetImages(platform::UINT idNormal, platform::UINT idHover, platform::UINT idPressed, platform::UINT idBackground,
                   platform::BOOL followPosition, int bgX, int bgY, int bgSource);
    void SetTooltipText(const char* text, platform::BOOL activate);
    void SetState(int state) { m_nState = state; }
    int GetState() const { return m_nState; }
    bool IsHover() const { return m_bHover; }
    // The shared setters of the notifying buttons: the lParam of their notifications, and the
    // window they notify (kept in the owner slot; 0 for none).
    void SetIndex(int index) { m_nIndex = index; }
    void SetNotifyWnd(platform::HWND wnd);
    platform::HWND GetNotifyWnd() const { return m_hNotify; }
    const CToolTip& GetToolTip() const { return m_tooltip; }
    CToolTip& GetToolTip() { return m_tooltip; }

    platform::BOOL PreTranslateMessage(platform::MSG* msg) override;
    void PreSubclassWindow() override;
    platform::LRESULT WindowProc(platform::UINT message, platform::WPARAM wParam, platform::LPARAM lParam) override;
    void DrawItem(platform::DRAWITEMSTRUCT* item) override;

protected:
    enum { kNormal, kHover, kPressed, kBackground };
    // Paints background and picture onto the memory bitmap; derived buttons add to it before the copy.
    void DrawButton(const platform::DRAWITEMSTRUCT& item, platform::PixelBuffer& mem);
    // Posts to the notify window, when there is one.
    void Notify(platform::UINT message, platform::WPARAM wParam, platform::LPARAM lParam) const;
    bool CursorInside(int extraRight = 0) const;
    void EnsureToolTip();

    platform::BOOL m_bHover = 0;
    int m_nBackgroundSource = 0;
    platform::BOOL m_bTracking = 0;
    std::array<platform::UINT, 4> m_ids{};
    platform::BOOL m_bFollowPosition = 0;
    int m_nBackgroundX = 450;
    int m_nBackgroundY = 10;
    int m_nState = 1;
    CToolTip m_tooltip;
    std::array<std::unique_ptr<CGdiPlusPngResource>, 4> m_pictures;
    int m_nIndex = -1;
    platform::HWND m_hNotify = 0;
};

class CTipButton : public CTButton {
public:
    ~CTipButton() override;
    platform::LRESULT WindowProc(platform::UINT message, platform::WPARAM wParam, platform::LPARAM lParam) override;

private:
    platform::DWORD m_dwHoverStart = 0;
};

// Hover looks drawn, shared by all buttons of a kind; cleared when any of them loses the cursor.
extern bool g_bTButtonHoverDrawn;
extern bool g_bTipButtonHoverDrawn;
