#pragma once
// The login page of the main window: account and password boxes, Start, other-site logins,
// registration, forgotten password, the remembered-accounts list, and the login worker that hands
// each attempt to the login library.
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "login/DlgAccounts.h"
#include "login/FastLogin.h"
#include "login/LoginRequest.h"
#include "platform/Module.h"
#include "platform/Thread.h"
#include "platform/WindowDialog.h"
#include "ui/GdiPlusPngResource.h"
#include "ui/TButton.h"
#include "ui/XEdit.h"

class ILoginHost;
struct GameRecord;
struct LoginWorkerState;

namespace LoginPanelMsg {
constexpr platform::UINT kShowForgotPassword = platform::WM_USER + 222;  // wParam 0, lParam 0
constexpr platform::UINT kEnableLoginButtons = platform::WM_USER + 223;  // wParam 1: enable
}  // namespace LoginPanelMsg

class CDlgStartGame : public platform::CDialog {
public:
    enum { IDD = 129 };
    enum : int {
        kStart = 1003, kRegister = 1049, kOtherLogin = 1050, kAccount = 1056, kPassword = 1057,
        kDontHaveAccount = 1058, kForgotPassword = 1059, kForgotPasswordQuestion = 1060, kListUpAccounts = 1061,
        kTile1 = 1034, kTile2 = 1035, kTile3 = 1036,
    };
    static constexpr std::uint32_t kLoginWaitMs = 15000;
    static constexpr std::uint32_t kRepeatPressMs = 100;

    explicit CDlgStartGame(platform::CWnd* parent = nullptr);
    // Stops the login worker: joins it when it is idle, and leaves it to the process when it is
    // inside the login library (see LoginWorkerState).
    ~CDlgStartGame() override;

    ILoginHost* m_pMainDlg = nullptr;
    std::atomic<int> m_bCheckedOk{0};

    // The token of the last successful login; safe from any thread.
    std::string LoginToken() const;
    // A copy of the request the last attempt wrote back.
    LoginRequest LastLoginRequest() const;
    platform::BOOL ApplySkinLayout();

    // Actions.
    void OnLogin();
    void OnWebLoginUrl(std::string startUrl, std::string pageText);
    void OnOtherLogin(platform::HWND pressed);
    void OnRegister();
    void ShowAccountList();
    void HideAccountList();
    void ChooseAccount(int index);

    // The login worker's side.
    bool HasPendingLogin() const;
    void LoginWorkerStep();
    int LoginFailures() const;
    bool LoginSucceeded() const;
    // The web dialog the worker closes after a failed web login (its window, never its object).
    void SetOpenWebDialog(platform::HWND dialog);
    platform::HWND OpenWebDialog() const;

    platform::BOOL OnInitDialog() override;
    void DoDataExchange() override;
    platform::BOOL PreTranslateMessage(platform::MSG* msg) override;
    platform::LRESULT WindowProc(platform::UINT message, platform::WPARAM wParam, platform::LPARAM lParam) override;
    platform::BOOL OnCommand(platform::WPARAM wParam, platform::LPARAM lParam) override;
    void OnPaint() override;
    platform::BOOL OnEraseBkgnd(platform::HDC dc) override;
    void OnSize(platform::UINT type, int cx, int cy) override;

    CTButton m_btnStart;
    CTButton m_btnRegister;
    std::array<CTButton, 2> m_btnOtherLogin;
    CTButton m_btnDontHaveAccount;
    CTButton m_btnForgotPassword;
    CTipButton m_btnListUpAccounts;
    CTipButton m_btnForgotPasswordQuestion;
    CXEdit m_editAccount;
    CXEdit m_editPassword;
    CDlgAccounts m_dlgAccounts;
    bool m_bShowMoreTip = false;
    bool m_bForgotTip = false;
    bool m_bRemoveTip = false;
    platform::RECT m_rcRemoveTip{};

private:
    void WaitForLogin();
    bool ServeMessagesUntilLoginDone();
    void OnLoginDone();
    void EnableLoginButtons(bool enable);
    void LoadLoginSdk();
    void LoadBrowser();
    void ReadServerSettings();
    void CreateOtherLoginButtons();
    void LayoutEditBoxes();
    void OnTipHover(platform::WPARAM imageId, int index, bool hovered);
    LoginRequest NewRequest() const;
    GameRecord* Game() const;
    void SetButtonPictures(CTButton& button, const platform::RECT& rect, platform::UINT firstId,
                           platform::UINT hoverId, platform::UINT pressedId);

    // The login state shared with the worker; it lives as long as either of them.
    const std::shared_ptr<LoginWorkerState> m_login;
    // The window's thread is in the login wait: a second press or web login starts nothing.
    bool m_bWaitingForLogin = false;

    std::unique_ptr<CGdiPlusPngResource> m_pImgAccountBack;
    std::unique_ptr<CGdiPlusPngResource> m_pImgShowMoreTip;
    std::unique_ptr<CGdiPlusPngResource> m_pImgRemoveTip;
    std::unique_ptr<CGdiPlusPngResource> m_pImgForgotTip;
    std::unique_ptr<CGdiPlusPngResource> m_pImgSocialMedia;

    platform::RECT m_rcPage{};
    platform::RECT m_rcShowMoreTip{};
    platform::RECT m_rcForgotTip{};
    platform::RECT m_rcDontHaveAccount{};
    platform::RECT m_rcForgotPassword{};
    platform::RECT m_rcForgotPasswordQuestion{};

    std::string m_strServerAddress = kDefaultLoginServerAddress;
    std::string m_strServerName = "190";
    std::string m_strUid = "test";
    int m_nPort = 59960;
    int m_nSiteFlag = 265;

    int m_bLayoutDone = 0;
    CRecommenation m_tileRecommend;
    std::array<CFastLoginCtrl, 3> m_tiles;
    CLastLogin m_tileLastLogin;
    CLocalFav m_tileLocalFav;
    bool m_bBrowserLoaded = false;
    bool m_bSdkLoaded = false;

    platform::COLORREF m_clrInputText = 0xFFFFFF;
    platform::COLORREF m_clrHintText = 0xFFFFFF;
    std::string m_strInputFontFace;
    int m_nInputFontSize = 9;
    platform::BOOL m_bInputFontBold = 0;

    platform::Module m_hScannerModule;

    // Last: started when everything it uses exists.
    std::unique_ptr<platform::Thread> m_worker;
};
