#pragma once
// The login panel (page 4). For now an empty panel in the page rectangle: no login can be made, so
// it never holds a token.
#include <atomic>
#include <string>

#include "login/LoginHost.h"
#include "platform/WindowDialog.h"

class CDlgStartGame : public platform::CDialog {
public:
    enum { IDD = 129 };
    explicit CDlgStartGame(platform::CWnd* parent = nullptr);

    ILoginHost* m_pMainDlg = nullptr;
    // The version check has passed.
    std::atomic<int> m_bCheckedOk{0};
    // The token of the last successful login; empty when there was none.
    std::string LoginToken() const;
    platform::BOOL ApplySkinLayout();
    platform::LRESULT WindowProc(platform::UINT message, platform::WPARAM wParam, platform::LPARAM lParam) override;
};
