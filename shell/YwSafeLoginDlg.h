#pragma once
// The launcher's main window: the control layer of the two-layer window. It owns the pages (patch
// download, login panel, game start, client download), the news view, the waiting animation, the
// title-bar and link buttons and the worker that checks, patches or downloads. It decides which
// page shows and is the one receiver of the launcher's messages (LauncherMsg) and countdowns
// (LauncherTimer).
//
// One worker runs at a time: a start asked for while one runs waits for it and runs once it has
// ended (a worker that has reported is still ending for a moment). Workers never touch a window:
// they post their reports, and what must run on the user-interface thread they hand over with a
// sent message (RunOnUi). When the window goes, the workers are stopped and joined first.
#include <array>
#include <atomic>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>

#include "login/DlgChildLogin.h"
#include "login/DlgStartGame.h"
#include "login/LoginHost.h"
#include "platform/PublishedWindow.h"
#include "platform/ShellNotifyIcon.h"
#include "shell/DlgDownInfo.h"
#include "shell/DlgResDownInfo.h"
#include "shell/LauncherMsg.h"
#include "shell/ResDownloadBridge.h"
#include "ui/GifControl.h"
#include "ui/HtmlCtrl.h"
#include "ui/TButton.h"
#include "ui/TranslucentDialog.h"

struct GameRecord;
namespace platform {
class Thread;
}

// The stop request of the running download; the workers clear it when they start.
extern std::atomic<int> g_bStopDownload;
// The overall progress of the version-by-version road (user-interface thread only).
extern int g_nProgressBase;
extern int g_nProgressWeight;
extern int g_nRetryCountdown;
extern int g_nWebCountdown;
// The tray icon's data, filled when the main window starts; the icon is added only on WM_USER+99.
extern platform::NOTIFYICONDATA g_TrayIconData;
// Set by the termination signal's handler; the main window then closes as if the user had closed it.
extern std::atomic<int> g_bTerminationRequested;

class CYwSafeLoginDlg : public CStandardDialog, public ILoginHost {
public:
    enum { IDD = 102 };
    enum : int {
        kMin = 1006, kExit = 1007, kHidden1008 = 1008, kHidden1009 = 1009, kHidden1010 = 1010, kHidden1021 = 1021,
        kHidden1022 = 1022, kHidden1023 = 1023, kPackTool = 1024, kGuide = 1025, kLink = 1031, kWaiting = 6151,
    };
    static constexpr platform::UINT kTrayIconId = 128;

    explicit CYwSafeLoginDlg(platform::CWnd* parent);
    ~CYwSafeLoginDlg() override;

    // ILoginHost.
    platform::BOOL ContinueAfterCheck() override;
    GameRecord* CurrentGame() override { return m_pGame; }
    CDlgStartGame* LoginPanel() override { return &m_dlgStartGame; }
    bool Closing() const override { return m_bClosing; }

    platform::BOOL OnInitDialog() override;
    void DoDataExchange() override;
    platform::LRESULT WindowProc(platform::UINT message, platform::WPARAM wParam, platform::LPARAM lParam) override;
    platform::BOOL OnCommand(platform::WPARAM wParam, platform::LPARAM lParam) override;
    void OnTimer(platform::UINT_PTR id) override;
    void OnPaint() override;
    void OnLButtonDown(platform::UINT flags, platform::POINT point) override;
    void OnOK() override;
    void OnCancel() override;

    platform::BOOL ShowPage(int page);
    platform::BOOL StartGameOnce();
    // The starters of the workers. While a worker runs the start waits for it; FALSE when nothing
    // will start (the window is closing, or no thread could be made).
    platform::BOOL StartCheckUpdate();
    platform::BOOL StartFullDownload();
    platform::BOOL StopDownload();
    platform::LRESULT OnTrayNotify(platform::WPARAM wParam, platform::LPARAM lParam);
    // Stops the running download and joins every worker (all ways out).
    void StopWorkers();
    // The first half of StopWorkers, safe anywhere: no new question is asked, the downloads are told to stop.
    void AskWorkersToStop();
    // A worker runs, or the whole-client download that a worker started.
    bool WorkerRunning() const;

    // For the workers.
    // Runs fn on the user-interface thread and waits for it; false when the window is gone or closing.
    bool RunOnUi(const std::function<void()>& fn);
    // Sends a question and returns its answer (UpdateQuestion::kDeclined when the window is closing).
    int Ask(std::uint16_t code);
    void Post(platform::UINT message, platform::WPARAM wParam = 0, platform::LPARAM lParam = 0);
    // A worker's road goes on once the worker has ended.
    enum class Continuation : platform::WPARAM { kAfterCheck = 1, kFullDownload = 2, kCheckUpdate = 3 };
    void ContinueLater(Continuation next);

    GameRecord* m_pGame = nullptr;
    std::atomic<int> m_bPageBusy{0};
    CHtmlCtrl m_html;
    platform::RECT m_rcHtml{};
    CDlgDownInfo m_dlgDownInfo;
    CDlgStartGame m_dlgStartGame;
    CDlgChildLogin m_dlgChildLogin;
    CDlgResDownInfo m_dlgResDownInfo;
    CTButton m_btn1009, m_btn1010, m_btn1021, m_btn1022, m_btn1023, m_btnPackTool, m_btnGuide, m_btnExit, m_btnMin,
        m_btn1008;
    std::array<CTButton, 8> m_btnLinks;
    CGifControl m_gifWaiting;
    bool m_bWebPageShown = false;
    platform::HICON m_hIcon = 0;
    // The whole-client download; released before the pages, which its progress reaches.
    ResDownloadBridge m_resDownload;
    int m_bFullDownloadFlow = 0;
    int m_bFullDownloadDone = 0;
    std::string m_strNetBarId;

private:
    bool StartWorker(std::function<void()> body);
    // True when a worker runs: the start then waits for it (the latest one asked for wins).
    bool WaitForRunningWorker(Continuation start);
    // A worker (its serial) or the client download (0) has ended: a start that waited for it runs.
    void OnWorkerEnded(platform::WPARAM serial);
    void Continue(Continuation next);
    // Waits until the worker has ended, serving the messages it sends meanwhile, and joins it.
    void JoinWorker();
    void FinishStart();
    void CreatePages(std::initializer_list<platform::CDialog*> pages);
    void CreateLinkButtons();
    platform::BOOL ApplySkinLayout();
    void CreateNewsView();
    void OnExit();
    void OnMinimize();
    void OnPackTool();
    void OnGuide();
    void OnLinkButton(platform::HWND button);
    void OnDownloadProgress(platform::WPARAM wParam);
    void OnResDownloadProgress(platform::WPARAM wParam);
    void OnUnpackProgress(platform::WPARAM wParam);
    void OnQuestion(UpdateQuestion* question);
    void OnWebPage(platform::LPARAM lParam);
    void OnClientInstalled();
    void OnReady();
    void ShowRetryDisplay();
    void ShowStoppedDisplay();
    void StartRetryCountdown();
    void ShowMain();
    void ShowNews(bool show);
    void HideToTray();
    void OnTrayWait();
    bool TrayTimeLeft();
    void FillTrayIconData();
    void Leave();
    void CloseForTermination();
    bool HandleLauncherMessage(platform::UINT message, platform::WPARAM wParam, platform::LPARAM lParam,
                               platform::LRESULT* result);
    std::shared_ptr<GameRecord> GameCopy() const;

    std::unique_ptr<platform::Thread> m_worker;
    std::unique_ptr<platform::Thread> m_stopper;
    std::optional<Continuation> m_pendingStart;  // user-interface thread only
    platform::WPARAM m_workerSerial = 0;         // of the latest worker; the first is 1
    std::atomic<bool> m_bClosing{false};
    platform::CPublishedWindow m_published;
    int m_nTrayWaitTicks = 0;     // ticks left for a tray to take the icon
    int m_nTrayOfferTicks = 0;    // ticks left for the desktop side to put the icon up
};
