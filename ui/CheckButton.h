#pragma once
// The check box of the download settings panel: a check mark picture and a caption over a snapshot
// of the parent's pixels under the control, taken once on the first erase. A click does not
// toggle it: the owner calls SetCheck.
#include <optional>

#include "platform/WindowControls.h"

class CCheckButton : public platform::CButton {
public:
    ~CCheckButton() override;

    void SetCheck(int check);
    platform::BOOL GetCheck() const { return m_bChecked; }
    void SetTextColor(platform::COLORREF colour) { m_crText = colour; }

    void PreSubclassWindow() override;
    platform::LRESULT WindowProc(platform::UINT message, platform::WPARAM wParam, platform::LPARAM lParam) override;
    void DrawItem(platform::DRAWITEMSTRUCT* item) override;

private:
    void TakeSnapshot();

    platform::HWND m_hParent = 0;
    std::optional<platform::PixelBuffer> m_snapshot;
    platform::RECT m_rect{};
    bool m_bSnapshotNeeded = true;
    bool m_bChecked = false;
    platform::COLORREF m_crText = 0;
};
