#pragma once
// A label that paints the piece of the skin background under it, then its text.
#include <string>

#include "platform/WindowControls.h"
#include "ui/SkinText.h"

class CXStatic : public platform::CStatic {
public:
    CXStatic() = default;
    ~CXStatic() override;

    // Takes the background from where the label now lies in its grandparent (the main window).
    void UpdateBkOffset();
    // From another thread than the label's, the text changes when the label's thread next pumps.
    void SetText(const std::string& text);
    const std::string& GetText() const { return m_strText; }

    platform::LRESULT WindowProc(platform::UINT message, platform::WPARAM wParam, platform::LPARAM lParam) override;

    // Set by the owner before the label is shown.
    platform::COLORREF m_crText = 0;
    SkinFont m_font;  // 9 points, regular, until the owner sets it

private:
    void Paint();

    platform::HWND m_hGrandParent = 0;
    platform::RECT m_rcBackground{};
    std::string m_strText;
};
