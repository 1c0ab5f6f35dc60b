#pragma once
// The client-download page (page 5), shown when no game client is installed. For now an empty page
// in the page rectangle: the client download itself is not built yet.
#include "platform/WindowDialog.h"

class CYwSafeLoginDlg;

class CDlgResDownInfo : public platform::CDialog {
public:
    enum { IDD = 104 };
    explicit CDlgResDownInfo(platform::CWnd* parent = nullptr);
    ~CDlgResDownInfo() override;

    platform::BOOL PreTranslateMessage(platform::MSG* msg) override;
    platform::LRESULT WindowProc(platform::UINT message, platform::WPARAM wParam, platform::LPARAM lParam) override;

    CYwSafeLoginDlg* m_pMainDlg = nullptr;
};
