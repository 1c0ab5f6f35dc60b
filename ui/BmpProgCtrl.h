#pragma once
// A progress bar drawn from pictures over the piece of the skin background that lies under it,
// with a light at the end of the filled part and a status text.
#include <atomic>
#include <memory>
#include <string>

#include "platform/WindowControls.h"
#include "ui/GdiPlusPngResource.h"
#include "ui/SkinText.h"

class CBmpProgCtrl : public platform::CStatic {
public:
    CBmpProgCtrl();  // reads its skin settings and loads its pictures
    ~CBmpProgCtrl() override;

    // SetPos, SetText and SetCancelState may be called from any thread; from another thread than the
    // bar's they take effect when the bar's thread next pumps (SetPos still answers at once).
    void SetRange(int a, int b);
    platform::BOOL SetStep(int n);
    platform::BOOL SetPos(int pos, const std::string& text);
    void SetText(const std::string& text, int cancelState);
    void SetCancelState(int state);

    int GetPos() const { return m_nPos; }
    const std::string& GetText() const { return m_strText; }
    // Width of the filled part for the current position: 0 when nothing is drawn.
    int BarWidth() const;

    platform::LRESULT WindowProc(platform::UINT message, platform::WPARAM wParam, platform::LPARAM lParam) override;

private:
    void Paint();

    std::atomic<int> m_nMin = 1;  // read by SetPos on any thread
    std::atomic<int> m_nMax = 100;
    int m_nStep = 1;
    int m_nPos = 0;
    int m_nCancelState = 0;
    std::string m_strText;
    platform::RECT m_rcText;
    SkinFont m_font;
    platform::COLORREF m_crText;
    platform::RECT m_rcBar;
    int m_nLightOffset;
    std::unique_ptr<CGdiPlusPngResource> m_pBar, m_pBackground, m_pCancelBar, m_pLight;
};
