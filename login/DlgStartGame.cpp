#include "login/DlgStartGame.h"

#include <cstdlib>
#include <mutex>
#include <utility>
#include <vector>

#include "common/GameLoadInfo.h"
#include "common/Md5.h"
#include "common/SkinSettings.h"
#include "login/DlgOtherLogin.h"
#include "login/LoginHost.h"
#include "login/LoginQueue.h"
#include "login/WebLoginText.h"
#include "platform/Clock.h"
#include "platform/Message.h"
#include "platform/Path.h"
#include "platform/ShellExecute.h"
#include "platform/Sync.h"
#include "platform/Termination.h"
#include "report/StatReporter.h"
#include "ui/AfxMessageBox.h"
#include "login/PaintUpdate.h"
#include "ui/Compose.h"
#include "ui/UiNotifyMsg.h"

namespace {

constexpr platform::RECT kNoRect{0, 0, 0, 0};
constexpr platform::UINT kForgotTipImage = 6134;
constexpr platform::UINT kShowMoreTipImage = 6137;
constexpr platform::UINT kRemoveTipImage = 6144;

std::unique_ptr<CGdiPlusPngResource> LoadPicture(unsigned id) {
    auto picture = std::make_unique<CGdiPlusPngResource>();
    picture->Load(id, "PNG");
    return picture;
}

// What the player entered: a box that still shows its hint holds nothing, so the hint is never
// sent as an account name or password.
std::string EnteredText(const CXEdit& box) {
    std::string text = box.GetWindowText();
    return text == box.GetHintText() ? std::string() : text;
}

std::string MachineId() {
    char id[33] = {};
    GetMachineId(id);
    return id;
}

}  // namespace

// Everything the login worker touches. The library call cannot be interrupted and may take 15 s, so
// a way out does not wait for it: the panel and the worker share this by shared_ptr, a panel that
// goes while the worker is inside the call hands the thread to the process (LeaveToTheProcess), and
// a call that ends after the stop reports nothing, so no box and no game follow a way out. A worker
// outside the call (idle, or in the box of its report) is joined as before.
struct LoginWorkerState {
    platform::Event wake{true};
    platform::Event done{true};
    std::atomic<int> succeeded{0};
    mutable std::mutex requestMutex;  // request: written by the worker, read by any thread
    LoginRequest request;
    std::atomic<int> failures{0};
    LoginQueue queue;
    std::atomic<std::uint32_t> lastLoginTick{0};
    std::atomic<platform::HWND> openWebDialog{0};
    std::atomic<platform::HWND> panel{0};  // the worker posts here
    // The library the queue calls into: unloaded only once no call can be under way.
    platform::Module sdk;

    // Enters the library call unless the panel stopped the worker.
    bool BeginCall() {
        std::lock_guard<std::mutex> lock(callMutex);
        if (stopped) return false;
        inCall = true;
        return true;
    }
    // Leaves the call; false when the panel stopped the worker meanwhile (its answer is not reported).
    bool EndCall() {
        std::lock_guard<std::mutex> lock(callMutex);
        inCall = false;
        return !stopped;
    }
    bool Stopped() const {
        std::lock_guard<std::mutex> lock(callMutex);
        return stopped;
    }
    // Stops the worker; true when it is inside the call (one lock with BeginCall and EndCall: either
    // the panel sees the call, or the worker sees the stop).
    bool Stop() {
        bool calling;
        {
            std::lock_guard<std::mutex> lock(callMutex);
            stopped = true;
            calling = inCall;
        }
        wake.Set();
        return calling;
    }

private:
    mutable std::mutex callMutex;
    bool stopped = false;
    bool inCall = false;
};

namespace {

LoginRequest CopyOfRequest(const LoginWorkerState& state) {
    std::lock_guard<std::mutex> lock(state.requestMutex);
    return state.request;
}

// One library call for the front request and its report to the panel; nothing once the panel
// stopped the worker (a box opened then would hold the launcher's way out).
void LoginWorkerStep(LoginWorkerState& state) {
    const platform::HWND panel = state.panel;
    LoginRequest out = CopyOfRequest(state);
    if (!state.BeginCall()) return;
    const int result = state.queue.ProcessLoginRequest(out);
    if (!state.EndCall() || result == -1 || platform::IsSignaled(platform::TerminationRequested())) return;
    {
        std::lock_guard<std::mutex> lock(state.requestMutex);
        state.request = out;
    }
    if (result == kLoginSdkSuccess) {
        state.succeeded = 1;
    } else if (result == kLoginSdkConnectError) {
        AfxMessageBox(ConnectError, platform::MB_OK);
    } else if (out.official) {
        if (++state.failures >= 2) platform::PostMessage(panel, LoginPanelMsg::kShowForgotPassword, 0, 0);
        AfxMessageBox(LoginError, platform::MB_OK);
    } else if (platform::HWND web = state.openWebDialog) {
        platform::PostMessage(web, platform::WM_CLOSE, 0, 0);
    }
    // The tick is set before the panel is released, so that its next press is measured from it.
    state.lastLoginTick = platform::GetTickCount();
    if (result == kLoginSdkSuccess || !state.queue.HasPending()) state.done.Set();
    platform::PostMessage(panel, LoginPanelMsg::kEnableLoginButtons, 1, 0);
}

// Runs a step only for a request that is there to take, so a second wake for the same attempt
// reports nothing; serves every later attempt until the panel stops it.
void LoginWorkerThread(LoginWorkerState& state) {
    for (;;) {
        if (!state.queue.HasPending()) {
            platform::WaitForSingleObject(state.wake, platform::INFINITE);
            state.wake.Reset();
        }
        if (state.Stopped()) return;
        if (state.queue.HasPending()) LoginWorkerStep(state);
    }
}

// The owner of workers whose panel went while they were inside the login library: never destroyed,
// so the thread ends by itself once its call returns (it sees the stop) or with the process, and
// the state it uses is never freed under it.
void LeaveToTheProcess(std::unique_ptr<platform::Thread> worker, std::shared_ptr<LoginWorkerState> state) {
    struct Left {
        std::unique_ptr<platform::Thread> worker;
        std::shared_ptr<LoginWorkerState> state;
    };
    static std::mutex* const mutex = new std::mutex;
    static std::vector<Left>* const left = new std::vector<Left>;
    std::lock_guard<std::mutex> lock(*mutex);
    left->push_back({std::move(worker), std::move(state)});
}

}  // namespace

CDlgStartGame::CDlgStartGame(platform::CWnd* parent)
    : CDialog(IDD, parent),
      m_login(std::make_shared<LoginWorkerState>()),
      m_pImgAccountBack(LoadPicture(6127)),
      m_pImgShowMoreTip(LoadPicture(6147)),
      m_pImgRemoveTip(LoadPicture(6148)),
      m_pImgForgotTip(LoadPicture(6149)),
      m_pImgSocialMedia(LoadPicture(6150)) {
    m_worker = std::make_unique<platform::Thread>([state = m_login] { LoginWorkerThread(*state); });
}

CDlgStartGame::~CDlgStartGame() {
    if (m_login->Stop())
        LeaveToTheProcess(std::move(m_worker), m_login);
    else
        m_worker.reset();
    DestroyWindow();
}

GameRecord* CDlgStartGame::Game() const { return m_pMainDlg != nullptr ? m_pMainDlg->CurrentGame() : nullptr; }

std::string CDlgStartGame::LoginToken() const { return CopyOfRequest(*m_login).token; }

LoginRequest CDlgStartGame::LastLoginRequest() const { return CopyOfRequest(*m_login); }

// ----- The login worker -----

bool CDlgStartGame::HasPendingLogin() const { return m_login->queue.HasPending(); }
void CDlgStartGame::LoginWorkerStep() { ::LoginWorkerStep(*m_login); }
int CDlgStartGame::LoginFailures() const { return m_login->failures.load(); }
bool CDlgStartGame::LoginSucceeded() const { return m_login->succeeded.load() != 0; }
void CDlgStartGame::SetOpenWebDialog(platform::HWND dialog) { m_login->openWebDialog = dialog; }
platform::HWND CDlgStartGame::OpenWebDialog() const { return m_login->openWebDialog; }

// ----- Logging in -----

LoginRequest CDlgStartGame::NewRequest() const {
    LoginRequest request;
    request.serverAddress = m_strServerAddress;
    request.serverName = m_strServerName;
    request.port = m_nPort;
    request.siteFlag = m_nSiteFlag;
    return request;
}

void CDlgStartGame::OnLogin() {
    if (m_bWaitingForLogin || platform::GetTickCount() - m_login->lastLoginTick < kRepeatPressMs) return;
    StatRecord pressed;
    pressed.isMS = 1;
    CStatReporter::GetInstance()->AddRecord(pressed);
    m_btnForgotPassword.ShowWindow(platform::SW_HIDE);
    LoginRequest request = NewRequest();
    request.userName = EnteredText(m_editAccount);
    request.password = EnteredText(m_editPassword);
    request.kind = 0;
    request.official = true;
    LoadLoginSdk();
    m_login->queue.PushLoginRequest(std::move(request));
    WaitForLogin();
}

// Every way out (Exit, the window manager's close, a termination) ends the wait at once: the
// launcher closes, whatever the answer, and the worker reports nothing more.
void CDlgStartGame::WaitForLogin() {
    EnableLoginButtons(false);
    m_login->succeeded = 0;
    m_login->done.Reset();
    m_login->wake.Set();
    m_bWaitingForLogin = true;
    const bool leaving = !ServeMessagesUntilLoginDone();
    m_bWaitingForLogin = false;
    if (leaving) m_login->Stop();
    if (leaving || !m_login->succeeded) return;
    OnLoginDone();
    if (m_pMainDlg != nullptr) m_pMainDlg->ContinueAfterCheck();
}

// The window's messages are served meanwhile, so that a way out reaches the main window. True when
// the attempt is done or kLoginWaitMs passed; false on a way out, with the quit that ends every
// loop posted again for the loops below this one.
bool CDlgStartGame::ServeMessagesUntilLoginDone() {
    platform::ModalLoopScope modal;
    const std::uint32_t start = platform::GetTickCount();
    for (;;) {
        if (m_pMainDlg != nullptr && m_pMainDlg->Closing()) return false;
        const std::uint32_t waited = platform::GetTickCount() - start;
        if (waited >= kLoginWaitMs) return true;
        const std::uint32_t woke = platform::MsgWaitForMultipleObjects(
            {&m_login->done, &platform::TerminationRequested()}, kLoginWaitMs - waited);
        if (woke == platform::WAIT_OBJECT_0 || woke == platform::WAIT_TIMEOUT) return true;
        if (woke == platform::WAIT_OBJECT_0 + 1) return false;
        platform::MSG msg;
        if (!platform::PeekMessage(&msg)) continue;
        if (msg.message == platform::WM_QUIT) {
            platform::PostQuitMessage(int(msg.wParam));
            return false;
        }
        if (!platform::PreTranslateChain(&msg)) platform::DispatchMessage(&msg);
    }
}

// Official logins are remembered by name only; web logins are not remembered.
void CDlgStartGame::OnLoginDone() {
    LoginRequest done = LastLoginRequest();
    if (!m_login->succeeded || !done.official) return;
    m_dlgAccounts.AddAccount(done.userName);
    HideAccountList();
}

void CDlgStartGame::EnableLoginButtons(bool enable) {
    m_btnStart.EnableWindow(enable);
    for (CTButton& button : m_btnOtherLogin) button.EnableWindow(enable);
}

void CDlgStartGame::OnWebLoginUrl(std::string startUrl, std::string pageText) {
    LoginRequest request = NewRequest();
    if (auto siteFlag = FindSiteFlag(startUrl)) request.siteFlag = *siteFlag;
    auto token = FindPageValue(pageText, "token");
    if (!token) return;
    auto userName = FindPageValue(pageText, "username");
    if (!userName) return;
    request.password = *token;
    request.userName = *userName;
    if (auto uniqueId = FindPageValue(pageText, "uniqueId"))
        request.uniqueId = *uniqueId;
    else
        request.uniqueId = m_strUid == "test" ? "test" : MachineId();
    request.official = false;
    request.kind = 3;
    if (m_bWaitingForLogin) return;
    // The registration page may hand over a login too, and its dialog does not load the library.
    LoadLoginSdk();
    m_login->queue.PushLoginRequest(std::move(request));
    WaitForLogin();
}

// ----- Libraries -----

// Only from a game folder: an empty one would name the file system's root.
void CDlgStartGame::LoadLoginSdk() {
    if (m_bSdkLoaded) return;
    m_bSdkLoaded = true;
    GameRecord* game = Game();
    if (game == nullptr || game->GamePath.empty()) return;
    platform::Module& sdk = m_login->sdk;
    sdk = platform::LoadLibrary(platform::JoinPath(game->GamePath, "VEDizoZadadIRO"));
    m_hScannerModule = platform::LoadLibrary(platform::JoinPath(game->GamePath, "VuZuvudo"));
    if (!sdk) return;
    m_login->queue.SetSdk({sdk.GetProc<LoginSdkFunction>("OfficialLoginType"), sdk.GetProc<LoginSdkFunction>("ThirdLoginType")});
}

void CDlgStartGame::LoadBrowser() {
    if (m_bBrowserLoaded) return;
    m_bBrowserLoaded = true;
    GameRecord* game = Game();
    if (game == nullptr || game->GamePath.empty()) return;
    CMyBrowserDialog::Setup(platform::NativePath(game->GamePath));
}

// ----- Web dialogs -----

void CDlgStartGame::OnOtherLogin(platform::HWND pressed) {
    int index = -1;
    for (int i = 0; i < 2 && index < 0; ++i)
        if (m_btnOtherLogin[i].m_hWnd == pressed) index = i;
    GameRecord* game = Game();
    if (index < 0 || game == nullptr) return;
    LoadBrowser();
    LoadLoginSdk();
    CDlgOtherLogin dialog(FormatOtherLoginUrl(game->OtherLoginUrl[index], MachineId()));
    dialog.m_pMainDlg = m_pMainDlg;
    dialog.DoModal();
}

void CDlgStartGame::OnRegister() {
    GameRecord* game = Game();
    if (game == nullptr) return;
    LoadBrowser();
    CDlgRegister dialog(game->RegisterUrl);
    dialog.m_pMainDlg = m_pMainDlg;
    dialog.DoModal();
}

// ----- The account list -----

void CDlgStartGame::ShowAccountList() {
    m_dlgAccounts.ShowWindow(platform::SW_SHOW);
    m_btnForgotPasswordQuestion.ShowWindow(platform::SW_HIDE);
    m_btnDontHaveAccount.MoveWindow(kNoRect);
    m_editPassword.ShowWindow(platform::SW_HIDE);
    for (CTButton& button : m_btnOtherLogin) button.ShowWindow(platform::SW_HIDE);
    m_bShowMoreTip = false;
    Invalidate(platform::TRUE);
    m_dlgAccounts.Refresh();
}

void CDlgStartGame::HideAccountList() {
    m_dlgAccounts.CloseList();
    m_dlgAccounts.ShowWindow(platform::SW_HIDE);
    m_btnForgotPasswordQuestion.ShowWindow(platform::SW_SHOW);
    m_btnDontHaveAccount.MoveWindow(m_rcDontHaveAccount);
    m_editPassword.ShowWindow(platform::SW_SHOW);
    for (CTButton& button : m_btnOtherLogin) button.ShowWindow(platform::SW_SHOW);
}

// The remembered password is never filled in: the user types it again.
void CDlgStartGame::ChooseAccount(int index) {
    m_editAccount.SetWindowText(m_dlgAccounts.GetAccountName(index));
    m_editPassword.SetWindowText("");
    m_editAccount.SetInputTextColor(m_clrInputText);
    m_editPassword.SetInputTextColor(m_clrInputText);
    m_editPassword.SetPasswordChar('*');
    HideAccountList();
}

// ----- Window -----

void CDlgStartGame::DoDataExchange() {
    DDX_Control(kStart, m_btnStart);
    DDX_Control(kRegister, m_btnRegister);
    DDX_Control(kDontHaveAccount, m_btnDontHaveAccount);
    DDX_Control(kForgotPassword, m_btnForgotPassword);
    DDX_Control(kListUpAccounts, m_btnListUpAccounts);
    DDX_Control(kForgotPasswordQuestion, m_btnForgotPasswordQuestion);
    DDX_Control(kAccount, m_editAccount);
    DDX_Control(kPassword, m_editPassword);
    DDX_Control(kTile1, m_tiles[0]);
    DDX_Control(kTile2, m_tiles[1]);
    DDX_Control(kTile3, m_tiles[2]);
}

platform::BOOL CDlgStartGame::OnInitDialog() {
    CDialog::OnInitDialog();
    m_login->panel = m_hWnd;
    CreateOtherLoginButtons();
    m_dlgAccounts.m_pMainDlg = m_pMainDlg;
    m_dlgAccounts.Create(CDlgAccounts::IDD, this);
    m_dlgAccounts.ShowWindow(platform::SW_HIDE);
    m_dlgAccounts.SetNotifyWnd(m_hWnd);
    ApplySkinLayout();
    ReadServerSettings();
    m_bLayoutDone = 1;
    m_bCheckedOk = 0;
    return platform::TRUE;
}

void CDlgStartGame::CreateOtherLoginButtons() {
    using namespace platform;
    if (HWND templateButton = ::platform::GetDlgItem(m_hWnd, kOtherLogin))
        ::platform::MoveWindow(templateButton, 0, 0, 0, 0, FALSE);
    for (CTButton& button : m_btnOtherLogin) {
        button.Create("BUTTON", "123", WS_CHILD | WS_VISIBLE | BS_OWNERDRAW, kNoRect, this, kOtherLogin);
        button.ShowWindow(SW_HIDE);
    }
}

void CDlgStartGame::ReadServerSettings() {
    GameRecord* game = Game();
    if (game == nullptr) return;
    m_strServerAddress = game->ServerIp;
    m_strServerName = game->SrvName;
    m_strUid = game->Uid;
    m_nPort = std::atoi(game->ServerPort.c_str());
    m_nSiteFlag = std::atoi(game->SiteFlag.c_str());
}

void CDlgStartGame::SetButtonPictures(CTButton& button, const platform::RECT& rect, platform::UINT normalId,
                                      platform::UINT hoverId, platform::UINT pressedId) {
    button.SetImages(normalId, hoverId, pressedId, 6001, platform::FALSE, m_rcPage.left + rect.left,
                     m_rcPage.top + rect.top, 1);
}

platform::BOOL CDlgStartGame::ApplySkinLayout() {
    if (m_bLayoutDone) return platform::TRUE;
    m_rcPage = SkinGetRect("DownInfo", kNoRect);
    m_rcShowMoreTip = SkinGetRect("ShowMoreAcountWaringRect", kNoRect);
    m_rcForgotTip = SkinGetRect("ForgetPasswordWarningRect", kNoRect);
    platform::RECT start = SkinGetRect("ButtonStart", kNoRect);
    platform::RECT signUp = SkinGetRect("ButtonStartSignUp", kNoRect);
    platform::RECT listUp = SkinGetRect("ButtonListUpAccountsRect", kNoRect);
    m_rcDontHaveAccount = SkinGetRect("ButtonDontHaveCountRect", kNoRect);
    m_rcForgotPassword = SkinGetRect("ButtonForgotPasswordRect", kNoRect);
    m_rcForgotPasswordQuestion = SkinGetRect("ButtonForgotPasswordQuestionRect", kNoRect);
    platform::RECT accounts = SkinGetRect("RememberAccountsRect", kNoRect);

    SetButtonPictures(m_btnStart, start, 6053, 6054, 6055);
    m_btnStart.MoveWindow(start, platform::FALSE);
    SetButtonPictures(m_btnRegister, signUp, 6114, 6115, 6116);
    m_btnRegister.MoveWindow(signUp, platform::FALSE);
    for (int i = 1; i <= 2; ++i) {
        platform::RECT r = SkinGetRect("ButtonOtherLoginRect" + std::to_string(i), kNoRect);
        CTButton& button = m_btnOtherLogin[i - 1];
        button.MoveWindow(r, platform::TRUE);
        platform::UINT first = 6117 + 3 * (i - 1);
        SetButtonPictures(button, r, first, first + 1, first + 2);
        button.ShowWindow(platform::SW_SHOW);
    }
    LayoutEditBoxes();

    SetButtonPictures(m_btnDontHaveAccount, m_rcDontHaveAccount, 6128, 6128, 6128);
    m_btnDontHaveAccount.MoveWindow(m_rcDontHaveAccount);
    m_btnDontHaveAccount.ShowWindow(platform::SW_HIDE);
    SetButtonPictures(m_btnForgotPassword, m_rcForgotPassword, 6131, 6131, 6131);
    m_btnForgotPassword.MoveWindow(m_rcForgotPassword);
    m_btnForgotPassword.ShowWindow(platform::SW_HIDE);
    SetButtonPictures(m_btnListUpAccounts, listUp, 6137, 6138, 6139);
    m_btnListUpAccounts.SetNotifyWnd(m_hWnd);
    m_btnListUpAccounts.MoveWindow(listUp);
    SetButtonPictures(m_btnForgotPasswordQuestion, m_rcForgotPasswordQuestion, 6134, 6135, 6136);
    m_btnForgotPasswordQuestion.SetNotifyWnd(m_hWnd);
    m_btnForgotPasswordQuestion.MoveWindow(m_rcForgotPasswordQuestion);
    m_dlgAccounts.ShowWindow(platform::SW_HIDE);
    m_dlgAccounts.MoveWindow(accounts, platform::FALSE);

    m_tileLastLogin.LoadSkin("ButtonLastLogin");
    m_tileLocalFav.LoadSkin("ButtonLocalFav");
    m_tileRecommend.LoadSkin("ButtonRecommenation");
    return platform::TRUE;
}

void CDlgStartGame::LayoutEditBoxes() {
    m_clrInputText = static_cast<platform::COLORREF>(SkinGetInt("EditUserNameInfoShow", "TextColor", 0xFFFFFF));
    m_clrHintText = static_cast<platform::COLORREF>(SkinGetInt("EditUserNameInfoFade", "TextColor", 0xFFFFFF));
    SkinGetFontFace("EditUserNameInfoShow", &m_strInputFontFace);
    m_nInputFontSize = SkinGetFontSize("EditUserNameInfoShow", "TextFont");
    m_bInputFontBold = SkinGetBool("EditUserNameInfoShow", "TextBold");

    m_editAccount.SetBkBitmap(6501);
    m_editAccount.SetNotifyWnd(m_hWnd);
    m_editAccount.SetBkColor(m_clrInputText);
    m_editAccount.SetBitmapTransparent(platform::FALSE);
    m_editAccount.SetHintTextColor(m_clrHintText);
    m_editAccount.SetFontBold(m_bInputFontBold);
    m_editAccount.SetFontFace(m_strInputFontFace);
    m_editAccount.SetFontSize(m_nInputFontSize);
    m_editAccount.SetHintText("Please Input Account");
    m_editAccount.ApplyFont();
    m_editAccount.MoveWindow(SkinGetRect("EditAccountRect", kNoRect));
    m_dlgAccounts.Refresh();
    m_editAccount.EnableIdleNotify(platform::TRUE);
    std::string newest = m_dlgAccounts.GetAccountName(0);
    if (!newest.empty()) {
        m_editAccount.SetWindowText(newest);
        m_editAccount.SetInputTextColor(m_clrInputText);
    }

    m_editPassword.SetBkBitmap(6501);
    m_editPassword.SetBitmapTransparent(platform::FALSE);
    m_editPassword.SetHintTextColor(m_clrHintText);
    m_editPassword.SetFontBold(m_bInputFontBold);
    m_editPassword.SetFontFace(m_strInputFontFace);
    m_editPassword.SetFontSize(m_nInputFontSize);
    m_editPassword.ApplyFont();
    m_editPassword.SetHintText("Please Input Password");
    m_editPassword.SetPasswordMode(true);
    m_editPassword.MoveWindow(SkinGetRect("EditPasswordRect", kNoRect));
}

void CDlgStartGame::OnPaint() {
    platform::RECT client;
    GetClientRect(&client);
    platform::PixelBuffer mem(client.Width(), client.Height(), 0xFF000000u);
    platform::RECT back = SkinGetRect("LoginAcountBackRect", kNoRect);
    compose::DrawImage(mem, back.left, back.top, m_pImgAccountBack->m_pImage.get());
    if (!m_dlgAccounts.IsWindowVisible()) {
        platform::RECT social = SkinGetRect("SocialMediaRect", kNoRect);
        compose::DrawImage(mem, social.left, social.top, m_pImgSocialMedia->m_pImage.get());
    }
    if (m_bShowMoreTip) compose::DrawImage(mem, m_rcShowMoreTip.left, m_rcShowMoreTip.top, m_pImgShowMoreTip->m_pImage.get());
    if (m_bForgotTip) compose::DrawImage(mem, m_rcForgotTip.left, m_rcForgotTip.top, m_pImgForgotTip->m_pImage.get());
    if (m_bRemoveTip) compose::DrawImage(mem, m_rcRemoveTip.left, m_rcRemoveTip.top, m_pImgRemoveTip->m_pImage.get());
    BlitUpdateArea(m_hWnd, mem);
}

void CDlgStartGame::OnSize(platform::UINT type, int cx, int cy) {
    if (m_bLayoutDone) ApplySkinLayout();
    CDialog::OnSize(type, cx, cy);
}

platform::BOOL CDlgStartGame::PreTranslateMessage(platform::MSG* msg) {
    if (msg->message == platform::WM_KEYDOWN && msg->wParam == platform::VK_RETURN) {
        OnLogin();
        return platform::TRUE;
    }
    if (msg->message == platform::WM_KEYDOWN && msg->wParam == platform::VK_ESCAPE) return platform::TRUE;
    if (msg->message == platform::WM_LBUTTONDOWN) {
        platform::RECT back = SkinGetRect("LoginAcountBackRect", kNoRect);
        InvalidateRect(&back, platform::TRUE);
    }
    return CDialog::PreTranslateMessage(msg);
}

void CDlgStartGame::OnTipHover(platform::WPARAM imageId, int index, bool hovered) {
    bool listHidden = !m_dlgAccounts.IsWindowVisible();
    bool* flag = nullptr;
    if (imageId == kForgotTipImage && listHidden) flag = &m_bForgotTip;
    if (imageId == kShowMoreTipImage && listHidden) flag = &m_bShowMoreTip;
    if (imageId == kRemoveTipImage) flag = &m_bRemoveTip;
    if (flag == nullptr || *flag == hovered) return;
    if (hovered && imageId == kRemoveTipImage)
        m_rcRemoveTip = SkinGetRect("RemoveAccountWaringRect" + std::to_string(index + 1), kNoRect);
    *flag = hovered;
    Invalidate(platform::FALSE);
}

platform::LRESULT CDlgStartGame::WindowProc(platform::UINT message, platform::WPARAM wParam, platform::LPARAM lParam) {
    switch (message) {
        case UiNotifyMsg::kEditIdleHint:
            m_btnDontHaveAccount.ShowWindow(platform::SW_SHOW);
            break;
        case UiNotifyMsg::kEditChanged:
            m_btnDontHaveAccount.ShowWindow(platform::SW_HIDE);
            break;
        case UiNotifyMsg::kAccountClick:
            ChooseAccount(static_cast<int>(lParam));
            break;
        case UiNotifyMsg::kTipHover:
        case UiNotifyMsg::kTipLeave:
            OnTipHover(wParam, static_cast<int>(lParam), message == UiNotifyMsg::kTipHover);
            break;
        case LoginPanelMsg::kShowForgotPassword:
            m_btnForgotPassword.ShowWindow(platform::SW_SHOW);
            break;
        case LoginPanelMsg::kEnableLoginButtons:
            EnableLoginButtons(wParam == 1);
            break;
        default:
            break;
    }
    return CDialog::WindowProc(message, wParam, lParam);
}

platform::BOOL CDlgStartGame::OnCommand(platform::WPARAM wParam, platform::LPARAM lParam) {
    GameRecord* game = Game();
    switch (platform::LOWORD(wParam)) {
        case kStart:
            OnLogin();
            return platform::TRUE;
        case kRegister:
        case kDontHaveAccount:
            OnRegister();
            return platform::TRUE;
        case kOtherLogin:
            OnOtherLogin(static_cast<platform::HWND>(lParam));
            return platform::TRUE;
        case kForgotPassword:
            if (game != nullptr) platform::ShellOpenUrl(game->ForGetPasswordUrl);
            m_btnForgotPassword.ShowWindow(platform::SW_HIDE);
            return platform::TRUE;
        case kForgotPasswordQuestion:
            if (game != nullptr) platform::ShellOpenUrl(game->ForGetPasswordUrl);
            return platform::TRUE;
        case kListUpAccounts:
            if (m_dlgAccounts.IsWindowVisible())
                HideAccountList();
            else
                ShowAccountList();
            return platform::TRUE;
        default:
            return CDialog::OnCommand(wParam, lParam);
    }
}

// The picture covers the whole window: nothing to erase.
platform::BOOL CDlgStartGame::OnEraseBkgnd(platform::HDC) { return platform::FALSE; }
