// The login panel with its worker against the login library and login server stand-ins: logins,
// failures and their messages, the forgotten-password prompt, web logins, repeated presses,
// remembered accounts, and the panel's layout.
#include "login/DlgStartGame.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <thread>

#include "common/Md5.h"
#include "platform/Clock.h"
#include "platform/Module.h"
#include "tests/login/PanelFixture.h"
#include "ui/UiNotifyMsg.h"

namespace {

namespace fs = std::filesystem;
using logintest::PanelTest;
using logintest::Pump;

const std::string kLoginError = "The account or the password is wrong.";
const std::string kConnectError = "The login service cannot be reached.";

// Time stands still, so that presses are as close together as a test says.
class LoginPanelTest : public PanelTest {
protected:
    void NextPress() { clock.Advance(CDlgStartGame::kRepeatPressMs); }
    platform::FakeClock clock;
};

TEST_F(LoginPanelTest, ASuccessfulLoginContinuesAndRemembersTheNameOnly) {
    MakePanel();
    Type("alice", "secret-a");
    PressStart();
    EXPECT_EQ(host.continued, 1);
    EXPECT_EQ(panel->LoginToken(), "TOKEN-ALICE-0123456789");
    EXPECT_TRUE(messages.Texts().empty());
    ASSERT_EQ(peers.Requests().size(), 1u);
    EXPECT_EQ(peers.Requests()[0], "official user=alice server=Vantaris-1 address=127.0.0.1 port=" +
                                       std::to_string(peers.port) + " kind=0 site=7 unique= result=0");

    CDlgAccounts next;
    next.m_pMainDlg = &host;
    ASSERT_TRUE(next.LoadAccounts());
    ASSERT_EQ(next.Accounts().count("alice"), 1u);
    EXPECT_EQ(next.Accounts().at("alice").password, "");
    EXPECT_EQ(testsupport::ReadFile(peers.game / "AutoPatch" / "rememberaccount.dat").find("secret"), std::string::npos);
    EXPECT_TRUE(fs::exists(peers.game / "VuZuvudo.out"));
}

// Boxes left with their hints hold nothing: the hints are never sent as account and password.
TEST_F(LoginPanelTest, UntouchedBoxesSendNoHintAsCredentials) {
    MakePanel();
    // Unfocused and empty, each box shows its hint as its text.
    Type(panel->m_editAccount.GetHintText(), panel->m_editPassword.GetHintText());
    ASSERT_EQ(panel->m_editAccount.GetWindowText(), "Please Input Account");
    PressStart();
    ASSERT_EQ(peers.Requests().size(), 1u);
    EXPECT_EQ(peers.Requests()[0].rfind("official user= server=", 0), 0u) << peers.Requests()[0];
    EXPECT_EQ(panel->LastLoginRequest().password, "");
}

// A connection error is not counted: the failure after it is the first, and only the second
// shows the forgotten-password prompt, which the next press of Start hides again.
TEST_F(LoginPanelTest, FailuresShowTheirMessagesAndTheSecondShowsTheForgottenPasswordPrompt) {
    MakePanel();
    peers.StopServer();
    Type("alice", "wrong");
    PressStart();
    EXPECT_EQ(messages.Texts(), std::vector<std::string>{kConnectError});
    EXPECT_EQ(panel->LoginFailures(), 0);

    ASSERT_TRUE(peers.StartServer());
    NextPress();
    PressStart();
    EXPECT_EQ(panel->LoginFailures(), 1);
    EXPECT_FALSE(panel->m_btnForgotPassword.IsWindowVisible());

    NextPress();
    PressStart();
    EXPECT_EQ(panel->LoginFailures(), 2);
    EXPECT_TRUE(panel->m_btnForgotPassword.IsWindowVisible());
    EXPECT_EQ(messages.Texts(), (std::vector<std::string>{kConnectError, kLoginError, kLoginError}));
    EXPECT_EQ(host.continued, 0);
    EXPECT_EQ(panel->LoginToken(), "");

    NextPress();
    Type("alice", "secret-a");
    panel->OnLogin();
    EXPECT_FALSE(panel->m_btnForgotPassword.IsWindowVisible());
    EXPECT_EQ(host.continued, 1);
}

// After a success the worker keeps serving: a later attempt is answered with its own outcome.
TEST_F(LoginPanelTest, AnAttemptAfterASuccessIsServedWithItsOwnCredentials) {
    MakePanel();
    Type("alice", "secret-a");
    PressStart();
    NextPress();
    Type("bob", "secret-b");
    PressStart();
    EXPECT_EQ(host.continued, 2);
    EXPECT_EQ(panel->LoginToken(), "TOKEN-BOB-9876543210");
    EXPECT_EQ(panel->LastLoginRequest().userName, "bob");

    NextPress();
    Type("bob", "wrong");
    PressStart();
    EXPECT_EQ(host.continued, 2);
    EXPECT_EQ(messages.Texts(), std::vector<std::string>{kLoginError});
    EXPECT_EQ(peers.Requests().size(), 3u);
}

TEST_F(LoginPanelTest, PressesWithin100MillisecondsOfTheLastAttemptAreIgnored) {
    MakePanel();
    Type("alice", "wrong");
    PressStart();
    clock.Advance(CDlgStartGame::kRepeatPressMs - 1);
    PressStart();
    EXPECT_EQ(peers.Requests().size(), 1u);
    clock.Advance(1);
    PressStart();
    EXPECT_EQ(peers.Requests().size(), 2u);
}

// A wake with nothing queued reports nothing: no message, no failure counted.
TEST_F(LoginPanelTest, AStepWithNothingQueuedReportsNothing) {
    MakePanel();
    Type("alice", "wrong");
    PressStart();
    ASSERT_EQ(panel->LoginFailures(), 1);
    panel->LoginWorkerStep();
    EXPECT_EQ(panel->LoginFailures(), 1);
    EXPECT_EQ(messages.Texts().size(), 1u);
}

TEST_F(LoginPanelTest, EnterInEitherBoxStartsALoginAndEscapeIsKept) {
    MakePanel();
    Type("alice", "secret-a");
    for (platform::UINT key : {platform::VK_ESCAPE, platform::VK_RETURN})
        platform::PostMessage(panel->m_editPassword.m_hWnd, platform::WM_KEYDOWN, key, 0);
    Pump();
    EXPECT_EQ(host.continued, 1);
    EXPECT_TRUE(panel->IsWindowVisible());
}

// The window is served while a login is waited for (so that a way out reaches it): an Enter that
// arrives meanwhile starts no second attempt, and the first one ends as usual.
TEST_F(LoginPanelTest, AnEnterWhileALoginIsWaitedForStartsNoSecondAttempt) {
    MakePanel();
    Type("alice", "secret-a");
    NextPress();
    platform::PostMessage(panel->m_editPassword.m_hWnd, platform::WM_KEYDOWN, platform::VK_RETURN, 0);
    NextPress();
    PressStart();
    EXPECT_EQ(peers.Requests().size(), 1u);
    EXPECT_EQ(host.continued, 1);
    EXPECT_EQ(panel->LoginToken(), "TOKEN-ALICE-0123456789");
}

// A way out while the login library is inside its call (a slow service): the panel goes at once,
// without waiting for the library, and what the library returns afterwards shows no box and
// continues nothing (a sanitizer build also sees that the worker touches nothing of the panel then).
TEST_F(LoginPanelTest, APanelLeftDuringASlowLoginGoesAtOnceAndTheLateAnswerReportsNothing) {
    constexpr int kPieceMs = 500;  // the library has the answer 2 s after its request
    constexpr auto kAtOnce = std::chrono::milliseconds(1000);
    peers.StopServer();
    ASSERT_TRUE(peers.StartServer({"--answer-piece-ms", std::to_string(kPieceMs)}));
    MakePanel();
    Type("alice", "secret-a");
    // The player leaves once the request reached the service: the host closes, its window is woken.
    std::thread leaver([&] {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (peers.Requests().empty() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        host.closing = true;
        platform::PostMessage(panel->m_hWnd, platform::WM_NULL, 0, 0);
    });
    panel->OnLogin();
    leaver.join();
    ASSERT_EQ(peers.Requests().size(), 1u);
    const auto leaving = std::chrono::steady_clock::now();
    panel.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - leaving, kAtOnce) << "the panel waited for the library";
    // The answer arrives meanwhile; nothing follows from it.
    std::this_thread::sleep_for(std::chrono::milliseconds(4 * kPieceMs + 1000));
    Pump();
    EXPECT_TRUE(messages.Texts().empty());
    EXPECT_EQ(host.continued, 0);
}

// The library comes from the game folder only: none there, or no game folder at all, is the
// connection error, also when a copy lies beside the launcher.
TEST_F(LoginPanelTest, NoLibraryInTheGameFolderIsTheConnectionError) {
    fs::path beside = peers.tmp / "launcher";
    fs::create_directories(beside);
    fs::copy_file(peers.game / "VEDizoZadadIRO.so", beside / "VEDizoZadadIRO.so");
    std::string previous = platform::SetModuleFileName((beside / "vorn").string());
    for (std::string folder : {(peers.tmp / "empty").string(), std::string()}) {
        SCOPED_TRACE(folder);
        fs::create_directories(peers.tmp / "empty");
        peers.record.GamePath = folder;
        MakePanel();
        Type("alice", "secret-a");
        PressStart();
        EXPECT_EQ(messages.Texts().back(), kConnectError);
        EXPECT_EQ(host.continued, 0);
        panel.reset();
        main.DestroyWindow();
        NextPress();
    }
    platform::SetModuleFileName(previous);
    EXPECT_TRUE(peers.Requests().empty());
}

TEST_F(LoginPanelTest, AWebLoginSendsTheTokenOfThePageAndIsNotRemembered) {
    MakePanel();
    panel->OnWebLoginUrl("https://partner.example/login?siteflag=12&x=1",
                         "https://cb.example/done?token=TOKEN-BOB-9876543210&username=bob&");
    EXPECT_EQ(host.continued, 1);
    EXPECT_EQ(panel->LoginToken(), "TOKEN-BOB-9876543210");
    char id[33] = {};
    GetMachineId(id);
    ASSERT_EQ(peers.Requests().size(), 1u);
    EXPECT_EQ(peers.Requests()[0], "third user=bob server=Vantaris-1 address=127.0.0.1 port=" +
                                       std::to_string(peers.port) + " kind=3 site=12 unique=" + id + " result=0");
    EXPECT_FALSE(fs::exists(peers.game / "AutoPatch" / "rememberaccount.dat"));
}

// Texts before the final page carry no token: nothing is sent.
TEST_F(LoginPanelTest, PageTextsWithoutTokenOrUserNameSendNothing) {
    MakePanel();
    for (const char* text : {"https://partner.example/login", "username=bob&", "token=T&user=bob&"})
        panel->OnWebLoginUrl("https://partner.example/login", text);
    EXPECT_TRUE(peers.Requests().empty());
    EXPECT_EQ(host.continued, 0);
}

// A failed web login closes the open web dialog, reached by its window, with no message box.
TEST_F(LoginPanelTest, AFailedWebLoginClosesTheWebDialogQuietly) {
    MakePanel();
    struct Dialog : platform::CWnd {
        platform::LRESULT WindowProc(platform::UINT m, platform::WPARAM w, platform::LPARAM l) override {
            if (m == platform::WM_CLOSE) ++closes;
            return m == platform::WM_CLOSE ? 0 : CWnd::WindowProc(m, w, l);
        }
        int closes = 0;
    } web;
    web.CreateEx(0, "web", "", platform::WS_POPUP, {0, 0, 10, 10}, nullptr, 0);
    panel->SetOpenWebDialog(web.m_hWnd);
    panel->OnWebLoginUrl("https://partner.example/login", "token=not-bobs&username=bob&");
    Pump();
    EXPECT_EQ(web.closes, 1);
    EXPECT_TRUE(messages.Texts().empty());
    EXPECT_EQ(panel->LoginFailures(), 0);
}

TEST_F(LoginPanelTest, LayoutPlacesTheControlsFromTheSkin) {
    MakePanel();
    auto at = [](platform::CWnd& w) {
        platform::RECT r = platform::GetWindowRect(w.m_hWnd);
        return platform::ScreenToClient(platform::GetParent(w.m_hWnd), r);
    };
    EXPECT_EQ(at(panel->m_editAccount), SkinGetRect("EditAccountRect", {}));
    EXPECT_EQ(at(panel->m_editPassword), SkinGetRect("EditPasswordRect", {}));
    EXPECT_EQ(at(panel->m_btnStart), SkinGetRect("ButtonStart", {}));
    EXPECT_EQ(at(panel->m_dlgAccounts), SkinGetRect("RememberAccountsRect", {}));
    EXPECT_FALSE(panel->m_btnForgotPassword.IsWindowVisible());
    EXPECT_FALSE(panel->m_dlgAccounts.IsWindowVisible());
    EXPECT_EQ(panel->m_editAccount.GetWindowText(), "");
    EXPECT_EQ(panel->m_editAccount.GetHintText(), "Please Input Account");
    panel->MoveWindow(0, 0, 500, 100);
    EXPECT_EQ(at(panel->m_editAccount), SkinGetRect("EditAccountRect", {}));
}

// The list opens over the password row; choosing a row fills the account box only.
TEST_F(LoginPanelTest, TheAccountListOffersTheNewestNameFirstAndFillsOnlyTheAccountBox) {
    MakePanel();
    for (const char* user : {"bob", "alice"}) {
        Type(user, std::string("secret-") + user[0]);
        PressStart();
        NextPress();
    }
    panel.reset();
    main.DestroyWindow();
    MakePanel();
    EXPECT_EQ(panel->m_editAccount.GetWindowText(), "alice");

    panel->ShowAccountList();
    EXPECT_TRUE(panel->m_dlgAccounts.IsWindowVisible());
    EXPECT_FALSE(panel->m_editPassword.IsWindowVisible());
    EXPECT_TRUE(panel->m_dlgAccounts.Row(1).IsWindowVisible());
    Type("alice", "typed");
    platform::PostMessage(panel->m_hWnd, UiNotifyMsg::kAccountClick, 0, 1);
    Pump();
    EXPECT_EQ(panel->m_editAccount.GetWindowText(), "bob");
    EXPECT_EQ(panel->m_editPassword.GetWindowText(), "");
    EXPECT_FALSE(panel->m_dlgAccounts.IsWindowVisible());
    EXPECT_TRUE(panel->m_editPassword.IsWindowVisible());
}

}  // namespace

namespace {

// The page repaints only what became invalid: showing the forgotten-password prompt or a click on
// the page leaves its other controls drawn.
TEST_F(LoginPanelTest, RepaintsKeepTheOtherControlsDrawn) {
    MakePanel();
    auto pixels = [&] {
        platform::PixelBuffer surface = platform::CopySurface(main.m_hWnd);
        platform::RECT m = platform::GetWindowRect(main.m_hWnd);
        std::vector<std::uint32_t> at;
        for (platform::CWnd* w : std::initializer_list<platform::CWnd*>{&panel->m_btnStart, &panel->m_btnListUpAccounts,
                                                                        &panel->m_btnRegister, &panel->m_editAccount}) {
            platform::RECT r = platform::GetWindowRect(w->m_hWnd);
            at.push_back(surface.At((r.left + r.right) / 2 - m.left, (r.top + r.bottom) / 2 - m.top));
        }
        return at;
    };
    auto drawn = pixels();
    platform::PostMessage(panel->m_hWnd, LoginPanelMsg::kShowForgotPassword, 0, 0);
    Pump();
    EXPECT_TRUE(panel->m_btnForgotPassword.IsWindowVisible());
    EXPECT_EQ(pixels(), drawn);
    platform::PostMessage(panel->m_hWnd, platform::WM_LBUTTONDOWN, 0, platform::MakePointParam(5, 5));
    Pump();
    EXPECT_EQ(pixels(), drawn);
}

}  // namespace

namespace {

// A delete button of the open list forgets its row's account, saves, and keeps the list open.
TEST_F(LoginPanelTest, DeletingARememberedAccountSavesAndKeepsTheListOpen) {
    MakePanel();
    panel->m_dlgAccounts.AddAccountAt("bob", 10);
    panel->m_dlgAccounts.AddAccountAt("alice", 20);
    panel->ShowAccountList();
    ASSERT_EQ(panel->m_dlgAccounts.GetAccountName(0), "alice");
    platform::HWND deleteFirst = panel->m_dlgAccounts.DeleteButton(0).m_hWnd;
    panel->m_dlgAccounts.SendMessage(platform::WM_COMMAND, CDlgAccounts::kDeleteId, static_cast<platform::LPARAM>(deleteFirst));
    Pump();
    EXPECT_TRUE(panel->m_dlgAccounts.IsWindowVisible());
    EXPECT_EQ(panel->m_dlgAccounts.Accounts().count("alice"), 0u);
    EXPECT_EQ(panel->m_dlgAccounts.GetAccountName(0), "bob");
    CDlgAccounts next;
    next.m_pMainDlg = &host;
    ASSERT_TRUE(next.LoadAccounts());
    EXPECT_EQ(next.Accounts().size(), 1u);
    EXPECT_EQ(next.Accounts().count("bob"), 1u);
}

// Hovering the list arrow shows its tip at its skin place, but not while the list is open; the
// social strip is not drawn while the list is open.
TEST_F(LoginPanelTest, TipsAndTheSocialStripFollowTheListAndTheHover) {
    MakePanel();
    auto pixelAt = [&](const platform::RECT& inPanel) {
        platform::RECT page = platform::GetWindowRect(panel->m_hWnd);
        platform::RECT m = platform::GetWindowRect(main.m_hWnd);
        return platform::CopySurface(main.m_hWnd).At(page.left - m.left + inPanel.left + 2, page.top - m.top + inPanel.top + 2);
    };
    platform::RECT tip = SkinGetRect("ShowMoreAcountWaringRect", {});
    platform::RECT social = SkinGetRect("SocialMediaRect", {});
    platform::COLORREF noTip = platform::PixelColor(pixelAt(tip));
    platform::COLORREF strip = platform::PixelColor(pixelAt(social));
    EXPECT_NE(strip, 0x000000u);

    platform::PostMessage(panel->m_hWnd, UiNotifyMsg::kTipHover, 6137, -1);
    Pump();
    EXPECT_TRUE(panel->m_bShowMoreTip);
    EXPECT_NE(platform::PixelColor(pixelAt(tip)), noTip);
    platform::PostMessage(panel->m_hWnd, UiNotifyMsg::kTipLeave, 6137, -1);
    Pump();
    EXPECT_FALSE(panel->m_bShowMoreTip);
    EXPECT_EQ(platform::PixelColor(pixelAt(tip)), noTip);

    panel->ShowAccountList();
    Pump();
    platform::PostMessage(panel->m_hWnd, UiNotifyMsg::kTipHover, 6137, -1);
    Pump();
    EXPECT_FALSE(panel->m_bShowMoreTip);
    EXPECT_EQ(platform::PixelColor(pixelAt(social)), 0x000000u);

    platform::PostMessage(panel->m_hWnd, UiNotifyMsg::kTipHover, 6144, 3);
    Pump();
    EXPECT_TRUE(panel->m_bRemoveTip);
    EXPECT_EQ(panel->m_rcRemoveTip, SkinGetRect("RemoveAccountWaringRect4", {}));
}

}  // namespace

namespace {

// An attempt can outlast the panel's wait (its message box stays open): the panel's end waits
// for the worker, which then finishes with the panel still whole.
TEST_F(LoginPanelTest, ThePanelsEndWaitsForTheWorkerToFinish) {
    MakePanel();
    std::promise<void> entered, release;
    std::atomic<bool> returned{false};
    MessageBoxHandler previous = SetMessageBoxHandler([&](const std::string&, platform::UINT) {
        entered.set_value();
        release.get_future().wait();
        returned = true;
        return platform::IDOK;
    });
    std::shared_future<void> boxOpen = entered.get_future().share();
    // The panel's wait runs out while the box is open; the box closes a moment later.
    std::thread timeOut([&] {
        boxOpen.wait();
        clock.WaitForWaiters(1);
        clock.Advance(CDlgStartGame::kLoginWaitMs);
    });
    std::thread closeBox([&] {
        boxOpen.wait();
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        release.set_value();
    });
    Type("alice", "wrong");
    panel->OnLogin();
    EXPECT_EQ(host.continued, 0);
    panel.reset();
    EXPECT_TRUE(returned);
    closeBox.join();
    // A thread with a message queue acknowledges the clock's wake at its next wait.
    platform::Event signalled(true, true);
    platform::WaitForSingleObject(signalled, platform::INFINITE);
    timeOut.join();
    SetMessageBoxHandler(previous);
}

}  // namespace
