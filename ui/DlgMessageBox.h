#pragma once
// The skinned modal message box: drawn from the message-box picture, the message centred in the
// skin rectangle "TextBox", OK alone for an information box, OK and Cancel for a question, and a
// close button. Falls back to the plain message box when the picture is not available.
#include <string>

#include "ui/SkinText.h"
#include "ui/TButton.h"
#include "platform/WindowDialog.h"

class CGdiPlusPngResource;

class CDlgMessageBox : public platform::CDialog {
public:
    explicit CDlgMessageBox(platform::CWnd* parent);
    ~CDlgMessageBox() override;

    // The Windows button set: MB_OKCANCEL asks a question (OK and Cancel); anything else is an
    // information box with OK alone.
    platform::UINT m_nType = 0;
    std::string m_strText;

    platform::BOOL OnInitDialog() override;
    void DoDataExchange() override;
    platform::BOOL OnCommand(platform::WPARAM wParam, platform::LPARAM lParam) override;
    platform::LRESULT WindowProc(platform::UINT message, platform::WPARAM wParam, platform::LPARAM lParam) override;

    enum : int { kOk = 1021, kCancel = 1031, kClose = 1033 };
    CTButton m_btnOK, m_btnCancel, m_btnClose;

private:
    bool IsQuestion() const;
    void Place();
    void Paint();

    const CGdiPlusPngResource* m_pBackground;
    platform::RECT m_rcText{};
    SkinFont m_font;
    platform::COLORREF m_crText = 0xFFFFFF;
};
