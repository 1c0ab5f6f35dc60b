#pragma once
// The patch-download page (page 1 of the main window): progress bar, time and status labels, a
// stop button with a retry button in the same place, and the button that opens the full-package
// download page on the web.
#include <atomic>

#include "platform/WindowDialog.h"
#include "ui/BmpProgCtrl.h"
#include "ui/TButton.h"
#include "ui/XStatic.h"

class CYwSafeLoginDlg;

class CDlgDownInfo : public platform::CDialog {
public:
    enum { IDD = 131 };
    enum : int { kStop = 1002, kRetry = 1021, kDownPackage = 1031, kProgress = 1008, kTime = 1009, kStatus = 1032 };

    explicit CDlgDownInfo(platform::CWnd* parent = nullptr);
    ~CDlgDownInfo() override;

    platform::BOOL OnInitDialog() override;
    void DoDataExchange() override;
    platform::BOOL PreTranslateMessage(platform::MSG* msg) override;
    platform::BOOL OnCommand(platform::WPARAM wParam, platform::LPARAM lParam) override;
    platform::LRESULT WindowProc(platform::UINT message, platform::WPARAM wParam, platform::LPARAM lParam) override;

    platform::BOOL Layout();
    void EnableStopButton();
    void DisableStopButton();

    CBmpProgCtrl m_progDownload;
    CTButton m_btnStop;
    CTButton m_btnRetry;
    CTButton m_btnDownPackage;
    platform::RECT m_rcPage{};
    CYwSafeLoginDlg* m_pMainDlg = nullptr;
    int m_bInited = 0;
    CXStatic m_stTime;
    CXStatic m_stStatus;
    // A download runs (the Exit button asks before leaving).
    std::atomic<int> m_bDownloadBusy{0};

private:
    void OnStop();
    void OnRetry();
    void OnDownPackage();
    void OnPaint();
    void SetStopPictures(bool enabled);
    void ReadLabelStyle(const char* control, CXStatic& label);
};
