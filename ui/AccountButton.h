#pragma once
// One row of the remembered-accounts list: an image button that draws the account name and tells
// its notify window when the cursor enters or leaves the row and when the row is pressed.
#include <string>

#include "ui/TButton.h"

class CAccountButton : public CTButton {
public:
    ~CAccountButton() override;

    void SetAccountName(const std::string& name) { m_strAccountName = name; }
    std::string GetAccountName() const { return m_strAccountName; }
    // How far the hover area reaches beyond the right edge (a delete button next to the row).
    void SetHoverExtraWidth(int px);
    int GetHoverExtraWidth() const { return m_nHoverExtraWidth; }

    platform::LRESULT WindowProc(platform::UINT message, platform::WPARAM wParam, platform::LPARAM lParam) override;
    void DrawItem(platform::DRAWITEMSTRUCT* item) override;

private:
    int m_nHoverExtraWidth = 0;
    std::string m_strAccountName;
};

extern bool g_bAccountButtonHoverDrawn;
