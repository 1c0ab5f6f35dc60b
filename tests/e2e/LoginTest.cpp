// The login road of the real `vorn` on a desktop of its own: READY leads to the login page, an
// account and password typed with xdotool and Enter log in against the login-server stand-in, and
// the game-client stand-in starts with the token; wrong passwords, a login server that is down and
// a web login through the browser stand-in. Screenshots go to the build's artefacts (e2e_login_*.png).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>

#include "peers/Sha256Hex.h"
#include "tests/e2e/DesktopTest.h"
#include "tests/e2e/E2eSupport.h"
#include "tests/e2e/LoginPage.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kAccount = "player1";
constexpr const char* kPassword = "Secret-Pass-1";
constexpr const char* kToken = "TOKEN-PLAYER1-7f3a9c";
constexpr const char* kWebToken = "WEBTOKEN-PLAYER2-51d0";
constexpr int kLoginPageMs = 120000;
constexpr int kBoxMs = 20000;
constexpr int kGameMs = 30000;
// The login worker's box shows over the news view at once, while the user-interface thread still
// waits for the attempt (up to 15 s).
constexpr int kBoxPaintedMs = 10000;

std::string Accounts() {
    return std::string(kAccount) + " " + kPassword + " " + kToken + "\nplayer2 other-pass " + kWebToken + "\n";
}

class LoginTest : public e2e::DesktopTest {
protected:
    // An installation at the newest version (the version server answers READY), with the login
    // server when accounts are given.
    void Install(const std::string& accounts) {
        install_ = std::make_unique<e2e::Installation>(e2e::InstallOptions{.patches = 0, .loginAccounts = accounts});
    }
    // Starts the launcher and waits for its login page (the Start button shows); the screen as shot.
    e2e::Picture StartToLoginPage(const std::string& shot) {
        StartLauncher();
        return WaitForLoginPage(shot);
    }
    void StartLauncher() {
        launcher_ = std::make_unique<e2e::Launcher>(*desktop_, *install_);
        std::optional<e2e::Rect> main = launcher_->WaitForMainWindow();
        EXPECT_TRUE(main) << "no main window; running: " << launcher_->running();
        if (main) main_ = *main;
    }
    e2e::Picture WaitForLoginPage(const std::string& shot) {
        const e2e::Rect start = InPage("ButtonStart");
        const e2e::Picture page = e2e::WaitForLoginPage(*desktop_, start, shot, kLoginPageMs);
        EXPECT_TRUE(e2e::LoginPageShows(page, start)) << "the login page shows";
        e2e::Pause(2000);  // the rest of the page settles
        return page;
    }
    e2e::Rect Page() const { return e2e::OnScreen(main_, e2e::SkinRect("DownInfo")); }
    e2e::Rect InPage(const std::string& name) const { return e2e::OnScreen(Page(), e2e::SkinRect(name)); }

    bool ClickAndType(const std::string& box, const std::string& text) const {
        return e2e::ClickAndType(*desktop_, InPage(box), text);
    }
    bool PressEnter() const { return e2e::PressEnter(*desktop_, InPage("EditPasswordRect")); }
    // Enter, then the message box it raises: photographed once painted and closed with its OK button.
    bool EnterAndAnswerTheBox(const std::string& shot) {
        const std::vector<std::string> before = launcher_->Windows();
        const e2e::Picture unasked = desktop_->Screenshot(shot);
        if (!PressEnter()) return false;
        std::optional<e2e::Shown> box = launcher_->WaitForNewWindow(before, News(), kBoxMs);
        if (!box) return false;
        const e2e::Rect& r = box->place;
        desktop_->WaitForScreen(
            shot, [&](const e2e::Picture& now) { return now.Differences(unasked, r) > r.width * r.height / 2; },
            kBoxPaintedMs);
        if (!launcher_->ClickCentre(r, e2e::SkinRect("ButtonBoxOK1"))) return false;
        return e2e::WaitUntil(
            [&] {
                const std::vector<std::string> now = launcher_->Windows();
                return std::find(now.begin(), now.end(), box->window) == now.end();
            },
            5000);
    }
    e2e::Rect News() const { return e2e::OnScreen(main_, e2e::SkinRect("Html")); }
    std::string GameRecord() const { return install_->PeerRecord("GameStart.out"); }
    bool WaitForGameRecord() const {
        return e2e::WaitUntil([&] { return GameRecord().find("end\n") != std::string::npos; }, kGameMs);
    }
    std::string ExpectedGameRecord(const std::string& token, const fs::path& game) const {
        const std::string folder = game.string();
        return "argc 3\narg0 " + folder + "/" + install_->game() + "\narg1 -quickloginstring\narg2 sha256:" +
               Sha256Hex(token) + "\ncwd " + folder + "\nfd 0\nfd 1\nfd 2\nend\n";
    }
    std::string RememberedAccounts() const { return e2e::RememberedAccounts(*install_); }
    bool LauncherLeftWith0() const {
        return e2e::WaitUntil([&] { return !launcher_->running(); }, 15000) && launcher_->ExitCode() == 0;
    }

    // Destroyed in reverse: the launcher, then its servers (the display, a base member, goes last).
    std::unique_ptr<e2e::Installation> install_;
    std::unique_ptr<e2e::Launcher> launcher_;
    e2e::Rect main_;
};

TEST_F(LoginTest, TypedLoginStartsTheGameWithTheTokenAndTheNextStartShowsTheName) {
    Install(Accounts());
    const e2e::Picture empty = StartToLoginPage("login_1_page");
    ASSERT_TRUE(ClickAndType("EditAccountRect", kAccount));
    ASSERT_TRUE(ClickAndType("EditPasswordRect", kPassword));
    desktop_->Screenshot("login_2_typed");
    ASSERT_TRUE(PressEnter());

    ASSERT_TRUE(WaitForGameRecord()) << "login server saw: " << install_->LoginServerLog();
    EXPECT_EQ(GameRecord(), ExpectedGameRecord(kToken, install_->folder()));
    EXPECT_TRUE(LauncherLeftWith0()) << "exit code " << launcher_->ExitCode().value_or(-1);
    EXPECT_EQ(install_->LoginServerLog().find(kPassword), std::string::npos);
    EXPECT_NE(install_->PeerRecord("VuZuvudo.out").find("loaded"), std::string::npos);

    const std::string remembered = RememberedAccounts();
    EXPECT_NE(remembered.find("<UserName>player1</UserName>"), std::string::npos) << remembered;
    EXPECT_TRUE(remembered.find("<Password></Password>") != std::string::npos ||
                remembered.find("<Password />") != std::string::npos)
        << remembered;
    EXPECT_EQ(remembered.find(kPassword), std::string::npos);

    // The next start fills in the remembered name in place of the hint.
    const e2e::Picture again = StartToLoginPage("login_3_next_start_shows_the_name");
    const e2e::Rect account = InPage("EditAccountRect");
    EXPECT_GT(again.Differences(empty, account), 50) << "the account box shows the name";
    EXPECT_TRUE(launcher_->running());
}

// The whole road from a fresh start: the client-download page, Install, the client over HTTPS into
// the default folder, its version checked, the login page, a typed login, and the game started with
// its token from the folder just installed.
TEST_F(LoginTest, FromAFreshStartTheClientIsInstalledAndTheLoginStartsTheGame) {
    install_ = std::make_unique<e2e::Installation>(
        e2e::InstallOptions{.patches = 0, .loginAccounts = Accounts(), .clientPacks = 2, .packSize = 1 << 20});
    StartLauncher();
    auto clientPage = [&](const e2e::Picture& now) { return e2e::ClientPageShows(now, Page()); };
    ASSERT_TRUE(clientPage(desktop_->WaitForScreen("login_fresh_client_page", clientPage, kLoginPageMs)))
        << "the client-download page shows";
    ASSERT_TRUE(launcher_->ClickCentre(Page(), e2e::SkinRect("ButtonResDownStart")));

    WaitForLoginPage("login_fresh_page");
    const fs::path game = install_->DefaultGameFolder();
    EXPECT_TRUE(fs::exists(game / "version.dat")) << "the client is installed";
    ASSERT_TRUE(ClickAndType("EditAccountRect", kAccount));
    ASSERT_TRUE(ClickAndType("EditPasswordRect", kPassword));
    ASSERT_TRUE(PressEnter());
    ASSERT_TRUE(WaitForGameRecord()) << "login server saw: " << install_->LoginServerLog();
    EXPECT_EQ(GameRecord(), ExpectedGameRecord(kToken, game));
    EXPECT_TRUE(LauncherLeftWith0()) << "exit code " << launcher_->ExitCode().value_or(-1);
}

TEST_F(LoginTest, WrongPasswordsShowTheLoginErrorThenTheForgottenPasswordButton) {
    Install(Accounts());
    StartToLoginPage("login_wrong_page");
    ASSERT_TRUE(ClickAndType("EditAccountRect", kAccount));
    ASSERT_TRUE(ClickAndType("EditPasswordRect", "not-the-password"));
    const e2e::Picture before = desktop_->Screenshot("login_wrong_typed");

    ASSERT_TRUE(EnterAndAnswerTheBox("login_4_login_error")) << install_->LoginServerLog();
    ASSERT_TRUE(EnterAndAnswerTheBox("login_5_second_login_error")) << install_->LoginServerLog();
    const e2e::Rect forgot = InPage("ButtonForgotPasswordRect");
    const e2e::Picture after = desktop_->WaitForScreen(
        "login_6_forgotten_password",
        [&](const e2e::Picture& now) { return now.Differences(before, forgot) > forgot.width * forgot.height / 4; },
        5000);
    EXPECT_GT(after.Differences(before, forgot), forgot.width * forgot.height / 4) << "the forgotten-password button";

    const std::string log = install_->LoginServerLog();
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 2) << log;
    EXPECT_EQ(log.find("result=0"), std::string::npos) << log;
    EXPECT_TRUE(launcher_->running());
    EXPECT_EQ(GameRecord(), "");
}

// A login service that answers success but with no token: the player is told that the login failed,
// the account is not remembered and no game starts.
TEST_F(LoginTest, ASuccessWithoutATokenShowsTheLoginErrorAndStartsNoGame) {
    Install(std::string(kAccount) + " " + kPassword + "\n");
    StartToLoginPage("login_no_token_page");
    ASSERT_TRUE(ClickAndType("EditAccountRect", kAccount));
    ASSERT_TRUE(ClickAndType("EditPasswordRect", kPassword));
    ASSERT_TRUE(EnterAndAnswerTheBox("login_no_token_error")) << install_->LoginServerLog();
    EXPECT_NE(install_->LoginServerLog().find("user=player1 "), std::string::npos) << install_->LoginServerLog();
    EXPECT_NE(install_->LoginServerLog().find("result=0"), std::string::npos) << "the service answered success";
    e2e::Pause(3000);  // time for a game to start, were one started
    EXPECT_TRUE(launcher_->running());
    EXPECT_EQ(GameRecord(), "");
    const fs::path remembered = install_->folder() / "AutoPatch" / "rememberaccount.dat";
    EXPECT_TRUE(!fs::exists(remembered) || RememberedAccounts().find(kAccount) == std::string::npos)
        << RememberedAccounts();
}

TEST_F(LoginTest, WithTheLoginServerDownTheConnectionErrorShows) {
    Install("");
    StartToLoginPage("login_down_page");
    ASSERT_TRUE(ClickAndType("EditAccountRect", kAccount));
    ASSERT_TRUE(ClickAndType("EditPasswordRect", kPassword));
    ASSERT_TRUE(EnterAndAnswerTheBox("login_7_connection_error"));
    EXPECT_TRUE(launcher_->running());
    EXPECT_EQ(GameRecord(), "");
}

// The operator's partner page (the first other-site login), served by nginx, hands over
// "token=...&username=..." through the browser stand-in; the game starts with that token.
TEST_F(LoginTest, APartnerPageLogsInAndTheGameStartsWithItsToken) {
    Install(Accounts());
    fs::create_directories(install_->web() / "account" / "login");
    testsupport::WriteFile(
        install_->web() / "account" / "login" / "partner1",
        std::string("<html><body style='margin:0;background:#2a3450;color:#f0e0c0;font:22px sans-serif'>"
                    "<h1 style='margin:40px'>Partner sign-in</h1><p style='margin:40px'>Welcome back, player2.</p>"
                    "<script>setTimeout(function() { window.webkit.messageHandlers.zezoruvid.postMessage("
                    "'token=") + kWebToken + "&username=player2&'); }, 2500);</script></body></html>");
    StartToLoginPage("login_web_page");
    const std::vector<std::string> before = launcher_->Windows();
    ASSERT_TRUE(desktop_->Click(InPage("ButtonOtherLoginRect1").x + 20, InPage("ButtonOtherLoginRect1").y + 10));
    EXPECT_TRUE(launcher_->WaitForNewWindow(before, News(), kBoxMs)) << "the partner login dialog";
    e2e::Pause(1500);
    desktop_->Screenshot("login_8_partner_page");

    ASSERT_TRUE(WaitForGameRecord()) << "login server saw: " << install_->LoginServerLog();
    EXPECT_EQ(GameRecord(), ExpectedGameRecord(kWebToken, install_->folder()));
    EXPECT_NE(install_->LoginServerLog().find("third user=player2"), std::string::npos);
    EXPECT_TRUE(LauncherLeftWith0()) << "exit code " << launcher_->ExitCode().value_or(-1);
}

}  // namespace
