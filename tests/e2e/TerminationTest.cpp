// Every way out ends the real `vorn` within a few seconds, whatever is open: a termination signal
// (SIGTERM, SIGINT, SIGHUP), Exit (and OK where it asks), or the window manager's close, with the
// start-up's error box (a damaged game configuration, before any main window), a worker's question
// open (the running game client), the install-location dialog, the sign-up web dialog, a patch
// arriving, a patch being unpacked, or a login the login server does not answer or answers slowly
// (the library returns 12 s after it asked, a piece every 3 s, and would bring a good token). The
// launcher ends with exit code 0 and leaves nothing half-written: a question open is declined (the
// game is not touched), version.dat stays whole, an unpack ended midway leaves every game file old
// or whole and its archive for the next start, an unanswered login starts no game, opens no box
// about the login service and the remembered accounts stay readable. And message boxes are modal to
// the launcher: under the Stop question, neither Stop nor Exit takes a click. A launcher that leads
// its terminal's session leaves the game running when it leaves after the game's start, and when the
// terminal closes as the game starts.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "platform/Path.h"
#include "platform/Process.h"
#include "tests/e2e/DesktopTest.h"
#include "tests/e2e/E2eSupport.h"
#include "tests/e2e/LoginPage.h"
#include "tests/support/TempDir.h"

namespace fs = std::filesystem;

namespace {

constexpr int kReachMs = 90000;
constexpr int kBoxMs = 30000;
constexpr int kEndMs = 5000;
// The launcher's end as the process's end shows it, the sanitizer build's exit check included.
constexpr int kExitMs = kEndMs + e2e::kExitCheckMs;
// How long the login wait is open when the way out comes: the login library is inside its call then.
constexpr int kLoginOpenMs = 2000;
// A slow login service: its answer in four pieces this far apart, each within the library's 5 s
// silence limit, so that the library returns only 12 s after it asked.
constexpr int kSlowLoginPieceMs = 3000;
// A patch that takes this machine several seconds to unpack (text packed with BZip2).
constexpr long kSlowPatchBytes = 128L << 20;

enum class State {
    kStartUpBox, kClientQuestion, kInstallLocation, kSignUp, kPatchArriving, kUnpacking, kLoginWait, kSlowLoginWait
};
enum class Ending { kSigterm, kSigint, kSighup, kExit, kExitOk, kWindowClose };

struct Case {
    const char* name;
    State state;
    Ending ending;
};
void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

// A launcher brought into a state where something is open or under way.
class OpenStateTest : public e2e::DesktopTest {
protected:
    void Start(const e2e::InstallOptions& options, const e2e::Environment& extra = {}) {
        install_ = std::make_unique<e2e::Installation>(options);
        Launch(extra);
    }
    void Launch(const e2e::Environment& extra = {}) {
        StartLauncher(extra);
        std::optional<e2e::Rect> main = launcher_->WaitForMainWindow();
        ASSERT_TRUE(main) << "no main window; running: " << launcher_->running();
        main_ = *main;
    }
    void StartLauncher(const e2e::Environment& extra = {}) {
        e2e::Environment environment = install_->LauncherEnv();
        environment.insert(environment.end(), extra.begin(), extra.end());
        std::vector<std::string> argv = startedThrough_;
        argv.push_back((install_->folder() / "vorn").string());
        launcher_ = std::make_unique<e2e::Launcher>(*desktop_, argv, environment);
    }
    // A game configuration that is read whole (its checksum holds) but is no document.
    void DamageTheGameConfiguration() const {
        const fs::path plain = install_->home() / "damaged-GameLoadInfo.xml";
        testsupport::WriteFile(plain, "<GameLoadInfo><Game");
        const e2e::Output scrambled =
            e2e::Run({VORN_TOOL_BIN, "scramble", plain.string(),
                      (install_->folder() / "AutoPatch" / "playskin" / "GameLoadInfo.dat").string()},
                     e2e::EnvironmentWith({}));
        ASSERT_EQ(scrambled.code, 0) << scrambled.text;
    }
    e2e::Rect News() const { return e2e::OnScreen(main_, e2e::SkinRect("Html")); }
    e2e::Rect Page() const { return e2e::OnScreen(main_, e2e::SkinRect("DownInfo")); }
    e2e::Rect InPage(const std::string& name) const { return e2e::OnScreen(Page(), e2e::SkinRect(name)); }
    bool ClickInPage(const std::string& name) const { return launcher_->ClickCentre(Page(), e2e::SkinRect(name)); }
    // The launcher's boxes and dialogs: its windows but the main window's two layers and the news view.
    std::vector<std::string> Dialogs() const {
        std::vector<std::string> windows = launcher_->Windows();
        std::erase_if(windows, [&](const std::string& w) {
            const std::optional<e2e::Rect> place = desktop_->Geometry(w);
            return !place || *place == main_ || *place == News();
        });
        return windows;
    }
    // A box or dialog of the launcher over its main window, within timeoutMs.
    bool WaitForDialog(int timeoutMs) const {
        return e2e::WaitUntil([&] { return !Dialogs().empty(); }, timeoutMs);
    }
    // Clicks a button (a skin rectangle of the main window or of the page) and waits for the dialog it opens.
    std::optional<e2e::Shown> OpenBy(const e2e::Rect& place, const std::string& button) const {
        const std::vector<std::string> before = launcher_->Windows();
        if (!launcher_->ClickCentre(place, e2e::SkinRect(button))) return std::nullopt;
        return launcher_->WaitForNewWindow(before, News(), kBoxMs);
    }

    // The installation's game client, a program of the client's name (the installation's own) that
    // stays until the test ends.
    void RunTheClient() {
        const fs::path program = clientFolder_.path() / install_->game();
        fs::copy_file("/bin/sleep", program);
        client_ = std::make_unique<e2e::Child>(std::vector<std::string>{program.string(), "600"}, e2e::EnvironmentWith({}));
        ASSERT_TRUE(client_->started());
    }

    void Reach(State state) {
        switch (state) {
        case State::kStartUpBox:
            install_ = std::make_unique<e2e::Installation>(e2e::InstallOptions{.patches = 0});
            ASSERT_NO_FATAL_FAILURE(DamageTheGameConfiguration());
            StartLauncher();
            ASSERT_TRUE(e2e::WaitUntil([&] { return !launcher_->Windows().empty(); }, kReachMs))
                << "the start-up's error box; running: " << launcher_->running();
            // The box is drawn before the picture is taken.
            e2e::Pause(1000);
            break;
        case State::kClientQuestion:
            install_ = std::make_unique<e2e::Installation>(e2e::InstallOptions{.patches = 1});
            RunTheClient();
            if (HasFatalFailure()) return;
            Launch();
            if (HasFatalFailure()) return;
            ASSERT_TRUE(WaitForDialog(kReachMs)) << "the running client's question; version server saw: "
                                                 << install_->VersionServerLog();
            break;
        case State::kLoginWait:
            WaitForLogin({.patches = 0, .loginAccounts = "player secret token-1", .loginSilent = true});
            break;
        case State::kSlowLoginWait:
            WaitForLogin({.patches = 0, .loginAccounts = "player secret token-1", .loginAnswerPieceMs = kSlowLoginPieceMs});
            break;
        case State::kInstallLocation:
            Start({.clientPacks = 2});
            if (HasFatalFailure()) return;
            ASSERT_TRUE(e2e::WaitUntil(
                [&] { return e2e::ClientPageShows(desktop_->Screenshot("termination_client_page"), Page()); }, kReachMs));
            ASSERT_TRUE(OpenBy(Page(), "ButtonMoreOption")) << "the install-location dialog";
            break;
        case State::kSignUp:
            // The off-screen browser of the sign-up page leaves a block at exit that the leak checker
            // of a sanitizer build reports from a module already unloaded, which no suppression can
            // name; this road's exit is checked without it.
            Start({.patches = 0, .loginAccounts = "player secret token-1"}, {"ASAN_OPTIONS=detect_leaks=0"});
            if (HasFatalFailure()) return;
            ReachLoginPage();
            if (HasFatalFailure()) return;
            ASSERT_TRUE(OpenBy(Page(), "ButtonStartSignUp")) << "the sign-up dialog";
            break;
        case State::kPatchArriving:
            Start({.patches = 1, .patchSize = 4 << 20, .patchRateKbPerSecond = 64});
            if (HasFatalFailure()) return;
            ASSERT_TRUE(e2e::WaitUntil([&] { return fs::exists(install_->PatchArriving(1002)); }, kReachMs));
            break;
        case State::kUnpacking:
            Start({.patches = 1, .patchSize = kSlowPatchBytes, .slowUnpack = true});
            if (HasFatalFailure()) return;
            ASSERT_TRUE(e2e::WaitUntil([&] { return Unpacking(); }, kReachMs))
                << "the patch's large file begins to land; version server saw: " << install_->VersionServerLog();
            break;
        }
    }

    // The patch's large file, or a temporary file of the unpack beside it, is in the game folder, or
    // the launcher holds an unnamed new file there (its link in /proc names the folder).
    bool Unpacking() const {
        std::error_code ec;
        const fs::path data = install_->folder() / "data";
        for (const auto& entry : fs::directory_iterator(data, ec)) {
            const std::string name = entry.path().filename().string();
            if (name == "pack-1002.bin" || name.starts_with(platform::kTempFilePrefix)) return true;
        }
        const fs::path fds = fs::path("/proc") / std::to_string(launcher_->pid()) / "fd";
        for (const auto& entry : fs::directory_iterator(fds, ec)) {
            std::error_code unread;
            const std::string target = fs::read_symlink(entry.path(), unread).string();
            if (target.starts_with((data / "#").string())) return true;
        }
        return false;
    }

    // After an unpack that was ended: the game folder holds only the patch's files, each whole; the
    // archive waits for the next start, and version.dat was not advanced.
    void ExpectTheUnpackLeftNothingHalfWritten() const {
        const fs::path archive = install_->folder() / "AutoPatch" / "update" / "my" / "0" / "1002.zip";
        EXPECT_TRUE(fs::exists(archive)) << "the archive stays for the next start";
        EXPECT_EQ(install_->Version(), "1001");
        testsupport::TempDir patch;
        const e2e::Output unpacked =
            e2e::Run({"/usr/bin/7z", "x", "-y", "-o" + patch.str(), (install_->web() / "patch" / "1002.zip").string()},
                     e2e::EnvironmentWith({}), 120000);
        ASSERT_EQ(unpacked.code, 0) << unpacked.text;
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(install_->folder() / "data", ec)) {
            const fs::path whole = patch.path() / "data" / entry.path().filename();
            ASSERT_TRUE(fs::exists(whole)) << entry.path() << " is no file of the patch";
            EXPECT_TRUE(testsupport::ReadFile(entry.path()) == testsupport::ReadFile(whole)) << entry.path() << " is not whole";
        }
    }

    // Starts the launcher (extra added to its environment) and types the server's player and the right
    // password into its login page.
    void TypeTheLogin(const e2e::InstallOptions& options, const e2e::Environment& extra = {}) {
        Start(options, extra);
        if (HasFatalFailure()) return;
        ReachLoginPage();
        if (HasFatalFailure()) return;
        ASSERT_TRUE(e2e::ClickAndType(*desktop_, InPage("EditAccountRect"), "player"));
        ASSERT_TRUE(e2e::ClickAndType(*desktop_, InPage("EditPasswordRect"), "secret"));
    }
    bool PressEnter() const { return e2e::PressEnter(*desktop_, InPage("EditPasswordRect")); }

    // Logs in and leaves the login wait open, the library inside its call.
    void WaitForLogin(const e2e::InstallOptions& options) {
        TypeTheLogin(options);
        if (HasFatalFailure()) return;
        ASSERT_TRUE(PressEnter());
        ASSERT_TRUE(e2e::WaitUntil([&] { return !install_->LoginServerLog().empty(); }, kBoxMs))
            << "the login reaches the login server";
        e2e::Pause(kLoginOpenMs);
    }

    // The version server answered the launcher at the newest version, and the login page shows.
    void ReachLoginPage() {
        ASSERT_TRUE(e2e::WaitUntil([&] { return !install_->VersionServerLog().empty(); }, kReachMs));
        const e2e::Rect start = InPage("ButtonStart");
        ASSERT_TRUE(e2e::LoginPageShows(e2e::WaitForLoginPage(*desktop_, start, "termination_login_page", kReachMs), start))
            << "the login page shows";
    }

    // Brings the launcher into state and clicks Stop: the question it asks, nullopt when there was none.
    std::optional<e2e::Shown> AskToStopIn(State state) {
        Reach(state);
        if (HasFatalFailure()) return std::nullopt;
        return OpenBy(Page(), "ButtonStop");
    }

    // Ends the launcher the case's way and returns when that began.
    std::chrono::steady_clock::time_point End(Ending ending) {
        const auto now = std::chrono::steady_clock::now();
        switch (ending) {
        case Ending::kSigterm:
            launcher_->process().Signal(SIGTERM);
            return now;
        case Ending::kSigint:
            launcher_->process().Signal(SIGINT);
            return now;
        case Ending::kSighup:
            launcher_->process().Signal(SIGHUP);
            return now;
        case Ending::kExit:
            EXPECT_TRUE(launcher_->ClickCentre(main_, e2e::SkinRect("ButtonExit")));
            return now;
        case Ending::kWindowClose:
            CloseByTheWindowManager();
            return now;
        case Ending::kExitOk:
            break;
        }
        std::optional<e2e::Shown> question = OpenBy(main_, "ButtonExit");
        EXPECT_TRUE(question) << "Exit asks during a download";
        const auto answered = std::chrono::steady_clock::now();
        if (question) launcher_->ClickCentre(question->place, e2e::SkinRect("ButtonBoxOK"));
        return answered;
    }

    // The window manager's close of the main window, which has the focus (the login was typed into
    // it): openbox's Alt+F4, as a player closes it from the desktop.
    void CloseByTheWindowManager() const { ASSERT_EQ(desktop_->X({"/usr/bin/xdotool", "key", "alt+F4"}).code, 0); }

    // Waits for the launcher to end, noting whether a box or dialog of it showed meanwhile.
    std::optional<int> WaitForExitNotingDialogs(int timeoutMs, bool* dialogShown) const {
        *dialogShown = false;
        e2e::WaitUntil(
            [&] {
                if (!Dialogs().empty()) *dialogShown = true;
                return !launcher_->running();
            },
            timeoutMs);
        return launcher_->process().WaitForExit(0);
    }

    // A program that starts the launcher with its own signal dispositions (env's), as a terminal's
    // shell or nohup does; empty: started straight away.
    std::vector<std::string> startedThrough_;
    testsupport::TempDir clientFolder_;
    std::unique_ptr<e2e::Child> client_;
    // Destroyed in reverse: the launcher, then its servers (the display, a base member, goes last).
    std::unique_ptr<e2e::Installation> install_;
    std::unique_ptr<e2e::Launcher> launcher_;
    e2e::Rect main_;
};

class TerminationTest : public OpenStateTest, public ::testing::WithParamInterface<Case> {};

TEST_P(TerminationTest, EndsWithExitCode0WithinFiveSecondsAndLeavesNothingHalfWritten) {
    const Case& c = GetParam();
    // A hang-up reaches a launcher started from a terminal, whatever this test was started with.
    if (c.ending == Ending::kSighup) startedThrough_ = {"/usr/bin/env", "--default-signal=HUP"};
    Reach(c.state);
    if (HasFatalFailure()) return;
    desktop_->Screenshot(std::string("termination_") + c.name);
    const auto began = End(c.ending);
    if (HasFatalFailure()) return;
    // Only the login wait is watched for boxes: the other states have one open when they end.
    const bool loginWait = c.state == State::kLoginWait || c.state == State::kSlowLoginWait;
    bool dialogShown = false;
    const std::optional<int> code = loginWait
                                        ? WaitForExitNotingDialogs(kExitMs + 1000, &dialogShown)
                                        : launcher_->process().WaitForExit(kExitMs + 1000);
    const auto took = std::chrono::steady_clock::now() - began;
    ASSERT_TRUE(code) << "still running " << kExitMs + 1000 << " ms later";
    EXPECT_EQ(*code, 0);
    EXPECT_LE(took, std::chrono::milliseconds(kExitMs));
    if (fs::exists(install_->folder() / "version.dat")) {
        const std::string version = install_->Version();
        EXPECT_TRUE(version == "1001" || version == "1002") << "version.dat reads " << version;
    }
    if (c.state == State::kClientQuestion) EXPECT_TRUE(client_->running()) << "the question was declined";
    if (c.state == State::kUnpacking) ExpectTheUnpackLeftNothingHalfWritten();
    if (loginWait) {
        EXPECT_FALSE(dialogShown) << "no box after the way out (the login service cannot be reached)";
        EXPECT_EQ(install_->PeerRecord("GameStart.out"), "") << "no game started";
        if (fs::exists(install_->folder() / "AutoPatch" / "rememberaccount.dat")) {
            const std::string remembered = e2e::RememberedAccounts(*install_);
            EXPECT_EQ(remembered.find("vorn-tool failed"), std::string::npos) << remembered;
            EXPECT_EQ(remembered.find("<UserName>player</UserName>"), std::string::npos) << remembered;
        }
    }
}

// Started under nohup, the launcher outlives a hang-up during the login wait and still ends in order on
// SIGTERM.
TEST_F(OpenStateTest, AHangUpIgnoredAtStartLeavesTheLauncherRunning) {
    startedThrough_ = {"/usr/bin/env", "--ignore-signal=HUP"};
    Reach(State::kLoginWait);
    if (HasFatalFailure()) return;
    launcher_->process().Signal(SIGHUP);
    e2e::Pause(2000);
    EXPECT_TRUE(launcher_->running()) << "a hang-up ignored at start ends nothing";
    desktop_->Screenshot("termination_nohup_after_hangup");
    launcher_->process().Signal(SIGTERM);
    const std::optional<int> code = launcher_->process().WaitForExit(kExitMs + 1000);
    ASSERT_TRUE(code) << "still running " << kExitMs + 1000 << " ms after SIGTERM";
    EXPECT_EQ(*code, 0);
}

const Case kCases[] = {
    {"StartUpBoxSigterm", State::kStartUpBox, Ending::kSigterm},
    {"StartUpBoxSigint", State::kStartUpBox, Ending::kSigint},
    {"ClientQuestionSigterm", State::kClientQuestion, Ending::kSigterm},
    {"InstallLocationSigterm", State::kInstallLocation, Ending::kSigterm},
    {"SignUpSigterm", State::kSignUp, Ending::kSigterm},
    {"PatchArrivingSigterm", State::kPatchArriving, Ending::kSigterm},
    {"PatchArrivingExitOk", State::kPatchArriving, Ending::kExitOk},
    {"UnpackingSigterm", State::kUnpacking, Ending::kSigterm},
    {"UnpackingExitOk", State::kUnpacking, Ending::kExitOk},
    {"LoginWaitSigterm", State::kLoginWait, Ending::kSigterm},
    {"LoginWaitExit", State::kLoginWait, Ending::kExit},
    {"LoginWaitWindowClose", State::kLoginWait, Ending::kWindowClose},
    {"SlowLoginWaitSigterm", State::kSlowLoginWait, Ending::kSigterm},
    {"SlowLoginWaitSighup", State::kSlowLoginWait, Ending::kSighup},
    {"SlowLoginWaitExit", State::kSlowLoginWait, Ending::kExit},
    {"SlowLoginWaitWindowClose", State::kSlowLoginWait, Ending::kWindowClose},
};

INSTANTIATE_TEST_SUITE_P(States, TerminationTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// Under the Stop question the main window takes no click: a second Stop opens no second box, and
// Exit does nothing until the question is answered.
using ModalBoxTest = OpenStateTest;

TEST_F(ModalBoxTest, UnderTheStopQuestionNeitherStopNorExitTakesAClick) {
    std::optional<e2e::Shown> box = AskToStopIn(State::kPatchArriving);
    ASSERT_TRUE(box) << "Stop asks first";
    e2e::Pause(1000);
    desktop_->Screenshot("modal_stop_question");
    ASSERT_TRUE(ClickInPage("ButtonStop"));
    ASSERT_TRUE(launcher_->ClickCentre(main_, e2e::SkinRect("ButtonExit")));
    e2e::Pause(3000);
    desktop_->Screenshot("modal_stop_clicked_again");
    EXPECT_EQ(Dialogs(), std::vector<std::string>{box->window}) << "one box only";
    EXPECT_TRUE(launcher_->running()) << "Exit under the box did nothing";
    // The desktop raised the clicked main window; each click brought the box forward again.
    ASSERT_TRUE(launcher_->ClickCentre(box->place, e2e::SkinRect("ButtonBoxCancel")));
    EXPECT_TRUE(e2e::WaitUntil([&] { return Dialogs().empty(); }, 5000)) << "the box closes";
    desktop_->Screenshot("modal_stop_cancelled");
    EXPECT_TRUE(launcher_->running());
    const fs::path arriving = install_->PatchArriving(1002);
    const auto arrived = fs::exists(arriving) ? fs::file_size(arriving) : 0;
    EXPECT_TRUE(e2e::WaitUntil([&] { return fs::exists(arriving) && fs::file_size(arriving) > arrived; }, 10000))
        << "the patch keeps arriving";
}

// Stop during an unpack, answered OK: the unpack ends at once and quietly (no question that the patch
// could not be unpacked), the launcher stays, and the patch waits whole for the next try.
using StoppedUnpackTest = OpenStateTest;

TEST_F(StoppedUnpackTest, StopEndsTheUnpackWithoutAQuestionAndKeepsThePatchForTheNextTry) {
    std::optional<e2e::Shown> box = AskToStopIn(State::kUnpacking);
    ASSERT_TRUE(box) << "Stop asks first";
    ASSERT_TRUE(launcher_->ClickCentre(box->place, e2e::SkinRect("ButtonBoxOK")));
    EXPECT_TRUE(e2e::WaitUntil([&] { return Dialogs().empty() && !Unpacking(); }, kEndMs)) << "the unpack ends";
    EXPECT_FALSE(WaitForDialog(3000)) << "no question follows the stop";
    desktop_->Screenshot("stopped_unpack");
    EXPECT_TRUE(launcher_->running());
    ExpectTheUnpackLeftNothingHalfWritten();
}

// How long the game stand-in runs on, should a test not get to end it.
constexpr int kGameStaysSeconds = 60;
// How long the game must outlive the launcher.
constexpr int kGameOutlivesMs = 3000;
constexpr int kLeaveMs = 15000 + e2e::kExitCheckMs;
// The terminal's reader looks for output this often, for at most as long as an end-to-end test runs.
constexpr int kDrainPollMs = 100;
constexpr int kDrainPolls = 600 * 1000 / kDrainPollMs;

// A fresh pseudo-terminal whose master side the test holds, as a terminal window does for the command
// it runs on the slave side. What the command writes is read and dropped on a thread of its own, so
// that the command never blocks on a full terminal. Closing the master hangs the terminal up.
class Terminal {
public:
    Terminal() {
        const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        char slave[128];
        if (master < 0) return;
        if (::grantpt(master) != 0 || ::unlockpt(master) != 0 || ::ptsname_r(master, slave, sizeof slave) != 0) {
            ::close(master);
            return;
        }
        master_ = master;
        slave_ = slave;
        reader_ = std::thread([this] { Drain(); });
    }
    ~Terminal() { Close(); }
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;

    bool ok() const { return master_ >= 0; }
    const std::string& slave() const { return slave_; }
    void Close() {
        closing_ = true;
        if (reader_.joinable()) reader_.join();
        if (master_ >= 0) ::close(master_);
        master_ = -1;
    }

private:
    void Drain() {
        char text[4096];
        for (int look = 0; look < kDrainPolls && !closing_; ++look) {
            pollfd master{master_, POLLIN, 0};
            if (::poll(&master, 1, kDrainPollMs) <= 0) continue;
            // No slave side open (not yet, or no longer): the master reads nothing until one is.
            if (::read(master_, text, sizeof text) <= 0) e2e::Pause(kDrainPollMs);
        }
    }

    int master_ = -1;
    std::string slave_;
    std::atomic<bool> closing_{false};
    std::thread reader_;
};

struct TerminalCase {
    const char* name;
    bool closedAsTheGameStarts;  // else the terminal stays open while the launcher leaves by itself
};
void PrintTo(const TerminalCase& c, std::ostream* out) { *out << c.name; }

// The launcher leads the session of its terminal, as a terminal window's own command or a remote
// shell's does, and leaves after a login has started the game: the game stand-in, left running,
// still runs seconds after the launcher has gone. The test ends it then, and only it.
class TerminalLeaderTest : public OpenStateTest, public ::testing::WithParamInterface<TerminalCase> {
protected:
    void TearDown() override {
        if (game_) game_->Terminate();
    }
    // The game's pid as its record names it, once the record is whole; the game is held from then on.
    std::optional<int> WaitForTheGame() {
        std::string record;
        e2e::WaitUntil(
            [&] {
                record = install_->PeerRecord("GameStart.out");
                return record.find("end\n") != std::string::npos;
            },
            kBoxMs);
        const std::size_t line = record.find("\npid ");
        if (line == std::string::npos) return std::nullopt;
        const int pid = std::atoi(record.c_str() + line + 5);
        if (std::optional<platform::ProcessEntry> game = RunningGame(pid)) game_ = platform::ProcessHandle::Open(*game);
        return pid;
    }
    // The installation's game, listed by the pid it was given: not ended, nor a zombie.
    std::optional<platform::ProcessEntry> RunningGame(int pid) const {
        for (const platform::ProcessEntry& entry : platform::FindProcessesByName(install_->game()))
            if (entry.pid == pid) return entry;
        return std::nullopt;
    }

    std::unique_ptr<platform::ProcessHandle> game_;
};

TEST_P(TerminalLeaderTest, TheGameRunsOnAfterTheLauncherHasGone) {
    Terminal terminal;
    ASSERT_TRUE(terminal.ok()) << "no pseudo-terminal";
    startedThrough_ = {TERMINAL_LEADER_BIN, terminal.slave()};
    TypeTheLogin({.patches = 0, .loginAccounts = "player secret token-1"},
                 {"VORN_GAME_STAYS_SECONDS=" + std::to_string(kGameStaysSeconds)});
    if (HasFatalFailure()) return;
    desktop_->Screenshot(std::string("terminal_") + GetParam().name);
    ASSERT_TRUE(PressEnter());
    const std::optional<int> game = WaitForTheGame();
    ASSERT_TRUE(game) << "the game starts and names its pid; its record: " << install_->PeerRecord("GameStart.out")
                      << "; login server saw: " << install_->LoginServerLog();
    if (GetParam().closedAsTheGameStarts) terminal.Close();

    const std::optional<int> code = launcher_->process().WaitForExit(kLeaveMs);
    ASSERT_TRUE(code) << "the launcher leaves once the game runs";
    EXPECT_EQ(*code, 0);
    EXPECT_FALSE(e2e::WaitUntil([&] { return !RunningGame(*game); }, kGameOutlivesMs))
        << "the game ended with the launcher";
}

const TerminalCase kTerminalCases[] = {
    {"LauncherLeaves", false},
    {"TerminalClosedAsTheGameStarts", true},
};

INSTANTIATE_TEST_SUITE_P(
    Hangups, TerminalLeaderTest, ::testing::ValuesIn(kTerminalCases),
    [](const ::testing::TestParamInfo<TerminalCase>& info) { return std::string(info.param.name); });

}  // namespace
