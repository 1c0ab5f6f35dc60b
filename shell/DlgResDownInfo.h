#pragma once
// The client-download page (page 5 of the main window), shown while no game client is installed: a
// notice, a button that installs to the default folder and one that asks where to install first.
#include "platform/WindowDialog.h"
#include "ui/TButton.h"

class CYwSafeLoginDlg;

class CDlgResDownInfo : public platform::CDialog {
public:
    enum { IDD = 104 };
    enum : int { kStart = 1051, kResStop = 1052, kRestart = 1053, kMoreOption = 1054 };

    explicit CDlgResDownInfo(platform::CWnd* parent = nullptr);
    ~CDlgResDownInfo() override;

    platform::BOOL OnInitDialog() override;
    void DoDataExchange() override;
    platform::BOOL PreTranslateMessage(platform::MSG* msg) override;
    platform::BOOL OnCommand(platform::WPARAM wParam, platform::LPARAM lParam) override;
    platform::LRESULT WindowProc(platform::UINT message, platform::WPARAM wParam, platform::LPARAM lParam) override;

    platform::BOOL Layout();

    CTButton m_btnStart, m_btnResStop, m_btnRestart, m_btnMoreOption;
    CYwSafeLoginDlg* m_pMainDlg = nullptr;
    int m_bInited = 0;
    platform::RECT m_rcPage{};
    platform::RECT m_rcWarning{};

private:
    void OnPaint();
    void OnStartDefault();
    void OnMoreOption();
};
