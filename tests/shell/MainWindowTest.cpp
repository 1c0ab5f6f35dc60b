// The launcher's main window, headless: the two-layer window as the program makes it, in a
// temporary installation, with the version-server stand-in where a check must pass. Page
// decisions, each message's tag test, the countdowns on the fake clock, the questions, one worker at
// a time, the ways out, and what a finished client download leaves on the desktop and in the registry.
#include "tests/shell/MainWindowFixture.h"

#include <unistd.h>

#include "common/GameDirectory.h"
#include "download/DownBase.h"
#include "platform/Process.h"
#include "platform/ShellNotifyIcon.h"
#include "platform/Volume.h"
#include "platform/WindowBackend.h"
#include "shell/ProgressDisplay.h"
#include "shell/UpdateThreads.h"
#include "update/MyUnrar.h"

namespace {

using shelltest::MainWindow;
using shelltest::Pump;
using shelltest::PumpUntil;
using testsupport::ReadFile;
using testsupport::WriteFile;

TEST_F(MainWindow, NoClientShowsTheClientDownloadPage) {
    Open();
    EXPECT_TRUE(Visible(dlg_->m_dlgResDownInfo));
    EXPECT_FALSE(Visible(dlg_->m_dlgDownInfo));
    EXPECT_FALSE(Visible(dlg_->m_dlgStartGame));
    EXPECT_EQ(g_hMainWnd, dlg_->m_hWnd);
    EXPECT_FALSE(dlg_->m_pGame->Located);
}

// The skin puts the page's two inert buttons where the start button lies: nothing shown covers it.
TEST_F(MainWindow, TheStartButtonOfTheClientDownloadPageTakesItsClicks) {
    Open();
    ASSERT_TRUE(Visible(dlg_->m_dlgResDownInfo));
    const platform::HWND start = dlg_->m_dlgResDownInfo.m_btnStart.m_hWnd;
    const platform::RECT place = platform::GetWindowRect(start);
    ASSERT_GT(place.Width(), 0);
    const platform::POINT centre{(place.left + place.right) / 2, (place.top + place.bottom) / 2};
    for (platform::HWND sibling : platform::GetChildren(dlg_->m_dlgResDownInfo.m_hWnd)) {
        if (sibling == start) continue;
        EXPECT_FALSE(platform::IsWindowVisible(sibling) && platform::GetWindowRect(sibling).Contains(centre))
            << "control " << platform::GetDlgCtrlID(sibling);
    }
}

TEST_F(MainWindow, ReadyShowsTheLoginPanel) {
    Installed(1001);
    updatetest::VersionServerPeer server(shelltest::Answers({"1001 READY"}));
    Servers({{"127.0.0.1", server.port()}});
    Open();
    EXPECT_TRUE(PumpUntil([&] { return Visible(dlg_->m_dlgStartGame); }));
    EXPECT_EQ(dlg_->m_dlgStartGame.m_bCheckedOk, 1);
    EXPECT_FALSE(Visible(dlg_->m_dlgDownInfo));
    EXPECT_EQ(dlg_->m_dlgDownInfo.GetWindowText(), "");
}

TEST_F(MainWindow, NoServerStartsTheRetryCountdown) {
    Installed(1001);
    Servers({{"127.0.0.1", testsupport::FreePort()}});
    clock_ = std::make_unique<platform::FakeClock>();  // no tick of the countdown meanwhile
    Open();
    EXPECT_TRUE(PumpUntil([&] { return Visible(dlg_->m_dlgDownInfo.m_btnRetry); }));
    EXPECT_FALSE(Visible(dlg_->m_dlgDownInfo.m_btnStop));
    EXPECT_EQ(g_nRetryCountdown, 10);
}

TEST_F(MainWindow, PagesByNumber) {
    Open();
    struct Case {
        int page;
        bool download, login, client;
    } cases[] = {{1, true, false, false}, {4, false, true, false}, {1, true, false, false},
                 {5, false, false, true},  {7, false, true, false}, {5, false, false, true}, {4, false, true, false}};
    for (const Case& c : cases) {
        dlg_->m_bPageBusy = 1;
        EXPECT_TRUE(dlg_->ShowPage(c.page));
        EXPECT_EQ(Visible(dlg_->m_dlgDownInfo), c.download) << c.page;
        EXPECT_EQ(Visible(dlg_->m_dlgStartGame), c.login) << c.page;
        EXPECT_EQ(Visible(dlg_->m_dlgResDownInfo), c.client) << c.page << ": one page at a time";
        EXPECT_EQ(dlg_->m_bPageBusy, 0) << c.page;
    }
    // Page 4 left the download page with no size; page 1 shows it again as it is.
    EXPECT_EQ(platform::GetWindowRect(dlg_->m_dlgDownInfo.m_hWnd).Width(), 0);
}

TEST_F(MainWindow, TaggedMessagesActOnlyWithTheirTag) {
    Open();
    const platform::WPARAM unreadable = 0x10;  // never a record: reading it would crash
    Send(LauncherMsg::kShowPage, 888, 0);
    Send(LauncherMsg::kShowPage, 887, 4);
    EXPECT_FALSE(Visible(dlg_->m_dlgStartGame));
    Send(LauncherMsg::kShowPage, 888, 7);
    EXPECT_TRUE(Visible(dlg_->m_dlgStartGame)) << "an unknown page number shows the login panel";
    EXPECT_EQ(Send(LauncherMsg::kNnProgress, unreadable, 998), 0);
    EXPECT_EQ(Send(LauncherMsg::kResProgress, unreadable, 5555), 0);
    EXPECT_EQ(Send(LauncherMsg::kUnpackProgress, unreadable, 887), 0);
    Send(LauncherMsg::kShowGame, 0, 776);
    g_nProgressBase = 7;
    Send(LauncherMsg::kProgressBase, 1, 50);
    EXPECT_EQ(g_nProgressBase, 7) << "no second game";
    Send(LauncherMsg::kProgressBase, 0, 50);
    EXPECT_EQ(g_nProgressBase, 50);
    Send(LauncherMsg::kProgressWeight, 0, 25);
    EXPECT_EQ(g_nProgressWeight, 25);

    NnProgress progress;
    progress.percent = 40;
    progress.total = 10 << 20;
    EXPECT_EQ(Send(LauncherMsg::kNnProgress, reinterpret_cast<platform::WPARAM>(&progress), 999), 1);
    EXPECT_EQ(dlg_->m_dlgDownInfo.m_progDownload.GetPos(), 40);
    UnpackProgressRecord unpack;
    unpack.path = "C:\\game\\AutoPatch\\update\\my\\0\\1002.zip";
    EXPECT_EQ(Send(LauncherMsg::kUnpackProgress, reinterpret_cast<platform::WPARAM>(&unpack), 888), 1);
    EXPECT_EQ(dlg_->m_dlgDownInfo.m_progDownload.GetText(), FormatUiText(UnrarText, "1002.zip"));
}

TEST_F(MainWindow, TheRetryCountdownCountsTenToOneAndActsOnTheEleventhTick) {
    clock_ = std::make_unique<platform::FakeClock>();
    platform::FakeClock& clock = *clock_;
    Open();
    dlg_->Post(LauncherMsg::kRetry);
    Pump();
    CBmpProgCtrl& bar = dlg_->m_dlgDownInfo.m_progDownload;
    bool restarted = false;
    for (int shown = 10; shown >= 1; --shown) {
        clock.Advance(1000);
        Pump();
        EXPECT_EQ(bar.GetText(), FormatUiText(DownFailRetryText, shown));
        if (shown == 6 && !restarted) {
            restarted = true;
            dlg_->Post(LauncherMsg::kRetry);  // a second failure restarts the count
            Pump();
            EXPECT_EQ(g_nRetryCountdown, 10);
            shown = 11;
        }
    }
    clock.Advance(1000);
    Pump();
    EXPECT_EQ(bar.GetText(), "");
    clock.Advance(3000);
    Pump();
    EXPECT_EQ(bar.GetText(), "") << "the timer is gone";
}

TEST_F(MainWindow, TheWebPageReturnsToTheStartPageAfterFourTicks) {
    clock_ = std::make_unique<platform::FakeClock>();
    platform::FakeClock& clock = *clock_;
    Open();
    Send(LauncherMsg::kWebPage, 0, 2);
    EXPECT_FALSE(dlg_->m_bWebPageShown) << "no countdown without the web page";
    Send(LauncherMsg::kWebPage, 0, 1);
    EXPECT_TRUE(dlg_->m_bWebPageShown);
    Send(LauncherMsg::kWebPage, 0, 2);
    for (int tick = 0; tick < 3; ++tick) {
        clock.Advance(1000);
        Pump();
    }
    EXPECT_TRUE(dlg_->m_bWebPageShown);
    clock.Advance(1000);
    Pump();
    EXPECT_FALSE(dlg_->m_bWebPageShown);

    Send(LauncherMsg::kWebPage, 0, 1);
    Send(LauncherMsg::kWebPage, 0, 2);
    clock.Advance(2000);
    Pump();
    Send(LauncherMsg::kWebPage, 0, 1);  // cancels the countdown
    clock.Advance(5000);
    Pump();
    EXPECT_TRUE(dlg_->m_bWebPageShown);
}

TEST_F(MainWindow, QuestionsAnswerThreeForOkAndFourOtherwise) {
    Open();
    struct Case {
        std::uint16_t code;
        int button;
        std::uint16_t answer;
    } cases[] = {{0, platform::IDOK, 3}, {0, platform::IDCANCEL, 4}, {1, platform::IDOK, 3}, {1, platform::IDCANCEL, 4}};
    for (const Case& c : cases) {
        answer_ = c.button;
        UpdateQuestion q;
        q.code = c.code;
        Send(LauncherMsg::kQuestion, reinterpret_cast<platform::WPARAM>(&q), 0);
        EXPECT_EQ(q.answer, c.answer) << c.code;
        EXPECT_EQ(boxes_.back().type, platform::MB_OKCANCEL) << "a question comes with its Cancel";
    }
    EXPECT_EQ(boxes_.back().text, FormatUiText(ExclusiveFailText, (gameClient_ + ".exe").c_str()));
    UpdateQuestion unpack;
    unpack.code = UpdateQuestion::kUnpackFailed;
    dlg_->m_dlgDownInfo.m_bDownloadBusy = 1;
    Send(LauncherMsg::kQuestion, reinterpret_cast<platform::WPARAM>(&unpack), 0);
    EXPECT_EQ(boxes_.back().text, UnrarFailText);
    EXPECT_TRUE(Visible(dlg_->m_dlgDownInfo.m_btnRetry)) << "then the stopped display";
    EXPECT_EQ(dlg_->m_dlgDownInfo.m_bDownloadBusy, 0);
}

TEST_F(MainWindow, NoGameStartsWithoutALoginToken) {
    Open();
    dlg_->m_dlgStartGame.m_bCheckedOk = 1;
    EXPECT_FALSE(dlg_->StartGameOnce());
    EXPECT_EQ(dlg_->m_bPageBusy, 0);
}

TEST_F(MainWindow, TheTestSwitchWithAFailedCheckLetsInButStartsNoGame) {
    Installed(1001);
    Servers({{"127.0.0.1", testsupport::FreePort()}});
    WriteFile(game_ / "Testini.ini", "[Test]\nUpdate=1\n");
    clock_ = std::make_unique<platform::FakeClock>();
    Open();
    Pump();
    dlg_->KillTimer(LauncherTimer::kRetryCountdown);
    ASSERT_TRUE(dlg_->ContinueAfterCheck());
    WaitForWorker();
    EXPECT_TRUE(PumpUntil([&] { return Visible(dlg_->m_dlgStartGame) && g_nRetryCountdown == 10; }))
        << "ready, then the retry countdown";
    // The countdown's end runs the game update again, which finds the check passed.
    ASSERT_TRUE(dlg_->ContinueAfterCheck());
    WaitForWorker();
    Pump();
    EXPECT_EQ(dlg_->m_bPageBusy, 0) << "no game start without a login";
}

TEST_F(MainWindow, OneWorkerAtATimeAndEscapeStopsAndJoinsIt) {
    ASSERT_NO_FATAL_FAILURE(OpenWhileTheVersionServerKeepsSilent(4000));
    // The check starts once the window's first frame is out.
    ASSERT_TRUE(PumpUntil([&] { return dlg_->WorkerRunning(); })) << "the first check waits for the silent server";
    EXPECT_TRUE(dlg_->StartCheckUpdate()) << "waits for the running worker";
    EXPECT_TRUE(dlg_->StartFullDownload()) << "waits for the running worker";
    dlg_->m_pGame->Located = 1;
    dlg_->ContinueAfterCheck();
    // Escape on a control of the main window ends the two-layer window; the worker ends first.
    platform::HWND layer = dlg_->m_hWnd;
    dlg_->m_btnMin.SetFocus();
    platform::MSG key{dlg_->m_btnMin.m_hWnd, platform::WM_KEYDOWN, platform::VK_ESCAPE, 0};
    if (!platform::PreTranslateChain(&key)) platform::DispatchMessage(&key);
    Pump();
    EXPECT_FALSE(dlg_->WorkerRunning());
    EXPECT_FALSE(platform::IsWindowVisible(layer));
    EXPECT_FALSE(dlg_->StartCheckUpdate()) << "nothing starts once the window is closing";
}

// Stop during the first check while the version server keeps silent: the check ends at once as
// stopped (Retry and no countdown that would ask again), and nobody else was asked.
TEST_F(MainWindow, StopDuringTheCheckEndsItAtOnceAsStopped) {
    ASSERT_NO_FATAL_FAILURE(OpenWhileTheVersionServerKeepsSilent(10000));
    ASSERT_TRUE(PumpUntil([&] { return silentServer_->Log() == "1001\n"; })) << "the check waits for the reply";
    g_nRetryCountdown = 0;
    ASSERT_TRUE(dlg_->StopDownload());
    EXPECT_TRUE(PumpUntil([&] { return !dlg_->WorkerRunning(); }, 3000)) << "the stop ends the check";
    EXPECT_TRUE(PumpUntil([&] { return Visible(dlg_->m_dlgDownInfo.m_btnRetry); }, 3000));
    Pump();
    EXPECT_EQ(g_nRetryCountdown, 0) << "no countdown";
    EXPECT_EQ(silentServer_->Log(), "1001\n");
}

// A stop asked between a worker's start and its first step (Stop or a termination right after a
// start) holds: each worker then ends as stopped at once, without asking the silent server for its
// full wait. The workers run here on the window's own thread, right after the stop.
TEST_F(MainWindow, AStopAskedBeforeAWorkersFirstStepEndsItAsStopped) {
    Open();  // no client: the start's check ends at once
    KeepTheVersionServerSilent(3000);
    const std::shared_ptr<const GameRecord> game = std::make_shared<GameRecord>(*dlg_->m_pGame);
    const std::pair<const char*, std::function<void()>> workers[] = {
        {"check", [&] { CheckUpdateThread(*dlg_, game, false); }},
        {"game update", [&] { GameUpdateThread(*dlg_, game); }},
        {"client download", [&] { FullDownloadThread(*dlg_, game); }},
    };
    for (const auto& [name, worker] : workers) {
        dlg_->ShowPage(1);
        dlg_->m_dlgDownInfo.m_btnRetry.ShowWindow(platform::SW_HIDE);
        g_bStopDownload = 1;
        const auto begun = std::chrono::steady_clock::now();
        worker();
        EXPECT_LT(std::chrono::steady_clock::now() - begun, std::chrono::milliseconds(1500)) << name;
        EXPECT_TRUE(PumpUntil([&] { return Visible(dlg_->m_dlgDownInfo.m_btnRetry); }, 3000)) << name;
    }
    EXPECT_EQ(silentServer_->Log(), "") << "nobody was asked";
}

// The page offers its way forward while a worker still runs: the worker that reported is ending
// (here a check that waits for a silent server, held by the fake clock). The player's start then runs
// once that worker has ended. The retry countdown, on the same clock, acts long after the test ends.
class StartWhileAWorkerRuns : public MainWindow {
protected:
    static constexpr int kReplyWaitMs = 2000;

    void SetUp() override {
        MainWindow::SetUp();
        UpdateTuning().maxQueryRounds = 1;
        platform::DriveMapping c;
        c.mount = (game_ / "C").string();
        previousDrives_ = platform::SetDriveTable({c});
        // The client download's addresses: a closed port of this machine.
        const std::string dead = "http://127.0.0.1:" + std::to_string(testsupport::FreePort()) + "/";
        WriteFile(game_ / "AutoPatch" / "AutoUpdate.ini", "[config]\ndomainurl=" + dead + "\nsourceip=" + dead + "\n");
        clock_ = std::make_unique<platform::FakeClock>();
        ASSERT_NO_FATAL_FAILURE(OpenWhileTheVersionServerKeepsSilent(kReplyWaitMs));
        // The server selection's short pauses pass; the wait for the reply does not.
        ASSERT_TRUE(PumpUntil([&] {
            if (Queries() == 1) return true;
            if (clock_->NextDeadline() <= clock_->Now() + kReplyWaitMs / 4) clock_->AdvanceToNextDeadline();
            return false;
        }));
        ASSERT_TRUE(dlg_->WorkerRunning());
    }
    void TearDown() override {
        MainWindow::TearDown();
        platform::SetDriveTable(previousDrives_);
        UpdateTuning().maxQueryRounds = UpdateTimings().maxQueryRounds;
    }
    // The checks that reached the version server: one query each.
    int Queries() {
        const std::string log = silentServer_->Log();
        return int(std::count(log.begin(), log.end(), '\n'));
    }
    // A press of the left mouse button on a visible button of the main window.
    void Click(platform::CWnd& button) {
        ASSERT_TRUE(Visible(button));
        const platform::RECT r = platform::GetWindowRect(button.m_hWnd);
        const platform::POINT centre{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
        platform::DeliverMouse(dlg_->m_hWnd, platform::WM_LBUTTONDOWN, centre, platform::MK_LBUTTON);
        platform::DeliverMouse(dlg_->m_hWnd, platform::WM_LBUTTONUP, centre);
        Pump();
    }
    // Lets fake time pass, from one wait's deadline to the next and at most fakeMs, with the real work
    // of the other threads and processes between the steps, until done().
    bool RunClockUntil(const std::function<bool()>& done, int fakeMs = 4 * kReplyWaitMs) {
        const platform::Tick64 end = clock_->Now() + fakeMs;
        for (int step = 0; step < 100; ++step) {
            if (PumpUntil(done, 100)) return true;
            if (clock_->NextDeadline() <= end) clock_->AdvanceToNextDeadline();
        }
        return done();
    }

    std::vector<platform::DriveMapping> previousDrives_;
};

TEST_F(StartWhileAWorkerRuns, RetryChecksAgainOnceTheWorkerHasEnded) {
    dlg_->Post(LauncherMsg::kRetry);  // the report of a failed check
    Pump();
    ASSERT_NO_FATAL_FAILURE(Click(dlg_->m_dlgDownInfo.m_btnRetry));
    EXPECT_TRUE(RunClockUntil([&] { return Queries() == 2 && !dlg_->WorkerRunning(); })) << "checks: " << Queries();
    EXPECT_TRUE(PumpUntil([&] { return Visible(dlg_->m_dlgDownInfo.m_btnRetry); }, 2000));
    EXPECT_TRUE(dlg_->m_dlgDownInfo.m_btnRetry.IsWindowEnabled()) << "the second check's failure offers Retry again";
}

TEST_F(StartWhileAWorkerRuns, StartDownloadsTheClientOnceTheWorkerHasEnded) {
    dlg_->ShowPage(5);
    ASSERT_NO_FATAL_FAILURE(Click(dlg_->m_dlgResDownInfo.m_btnStart));
    const std::filesystem::path folder = game_ / "C" / "Program Files (x86)" / "Korvath" / "Vantaris Online";
    EXPECT_TRUE(RunClockUntil([&] { return std::filesystem::exists(folder / "ini" / "english" / "NetBar.dat"); }));
    EXPECT_EQ(dlg_->m_bFullDownloadFlow, 1);
    EXPECT_TRUE(RunClockUntil([&] { return Visible(dlg_->m_dlgDownInfo) && !dlg_->WorkerRunning(); }))
        << "the client download runs and fails at the closed port";
}

TEST_F(MainWindow, AFinishedClientDownloadLeavesAShortcutAndThePath) {
    Open();
    Installed(1001);
    dlg_->m_pGame->GamePath = game_.str();
    Servers({{"127.0.0.1", testsupport::FreePort()}});
    Send(LauncherMsg::kClientInstalled, 0, 0);
    EXPECT_EQ(dlg_->m_pGame->Located, 1);
    EXPECT_EQ(dlg_->m_bFullDownloadDone, 1);
    EXPECT_EQ(dlg_->m_dlgDownInfo.m_progDownload.GetPos(), 100);
    std::string entry = ReadFile(game_ / "Desktop" / "Vantaris Online.desktop");
    EXPECT_NE(entry.find("Exec=\"" + (game_ / "vorn").string() + "\""), std::string::npos) << entry;
    std::string path;
    EXPECT_EQ(ReadGamePathFromRegistry(dlg_->m_pGame->GameReg.c_str(), &path), 0);
    EXPECT_EQ(path, game_.str());
    WaitForWorker();
}

}  // namespace

namespace {

using shelltest::MainWindow;
using shelltest::PumpUntil;

TEST_F(MainWindow, ATerminationRequestStopsTheWorkerAndClosesTheWindow) {
    ASSERT_NO_FATAL_FAILURE(OpenWhileTheVersionServerKeepsSilent(4000));
    ASSERT_TRUE(PumpUntil([&] { return dlg_->WorkerRunning(); }));
    g_bTerminationRequested = 1;
    EXPECT_TRUE(PumpUntil([&] { return !top_->IsWindowVisible(); }));
    g_bTerminationRequested = 0;
    EXPECT_FALSE(dlg_->WorkerRunning()) << "joined before the window went";
}

}  // namespace

namespace {

using shelltest::MainWindow;
using shelltest::Pump;
using shelltest::PumpUntil;

// vorn-send in a process of its own, as an outside program sends the public codes; its exit code.
int SendFromOutside(const std::string& registryRoot, const std::string& code) {
    platform::ProcessStart start(VORN_SEND_BIN, {code});
    std::vector<std::string> environment;
    for (char** e = environ; *e != nullptr; ++e) environment.emplace_back(*e);
    environment.push_back("VORN_REGISTRY_ROOT=" + registryRoot);
    start.environment = environment;
    auto sender = platform::Process::Start(start);
    if (!sender || !sender->Wait(20000)) return -1;
    return sender->ExitCode().value_or(-1);
}

class PublishedMainWindow : public MainWindow {
protected:
    void SetUp() override {
        MainWindow::SetUp();
        platform::RegKey key;
        ASSERT_EQ(platform::RegCreateKeyEx(platform::HKEY_LOCAL_MACHINE, "SOFTWARE\\Brennic", platform::KEY_ALL_ACCESS,
                                           &key),
                  0);
        Open();
        top_->MoveWindow(5, 5, 1011, 726);
    }
    std::string Registry() { return (game_ / "registry").string(); }
    std::size_t TrayIcons() { return platform::ListNotifyIcons().size(); }
};

TEST_F(PublishedMainWindow, OutsideProgramsReachThePublicCodesOnly) {
    std::uint32_t published = 0;
    platform::RegKey key;
    ASSERT_EQ(platform::RegOpenKeyEx(platform::HKEY_LOCAL_MACHINE, "SOFTWARE\\Brennic", platform::KEY_READ, &key), 0);
    ASSERT_EQ(platform::RegQueryDword(key, "PellLoginHandle", &published), 0);
    EXPECT_EQ(published, std::uint32_t(dlg_->m_hWnd) * 2 + 6);

    EXPECT_EQ(SendFromOutside(Registry(), "WM_USER+98"), 0) << "centre";
    EXPECT_TRUE(PumpUntil([&] { return platform::GetWindowRect(dlg_->m_hWnd).left != 5; }));
    for (const char* refused : {"WM_USER+101", "WM_USER+116", "WM_USER+300", "WM_USER+123"})
        EXPECT_EQ(SendFromOutside(Registry(), refused), 1) << refused;
}

// A desktop whose presentation thread is slow to put the tray icon up: it holds the icon until the test
// offers it.
class SlowDesktop {
public:
    SlowDesktop() { platform::SetWindowBackend(&backend_); }
    ~SlowDesktop() { platform::SetWindowBackend(nullptr); }
    SlowDesktop(const SlowDesktop&) = delete;
    SlowDesktop& operator=(const SlowDesktop&) = delete;

private:
    platform::WindowBackend backend_;
};

TEST_F(PublishedMainWindow, HiddenToTheTrayOnlyWhenATrayHoldsTheIcon) {
    SlowDesktop desktop;
    EXPECT_EQ(SendFromOutside(Registry(), "WM_USER+99"), 0);
    ASSERT_TRUE(PumpUntil([&] { return TrayIcons() == 1; }));
    platform::NotifyIconState icon = platform::ListNotifyIcons().front();
    EXPECT_EQ(icon.data.uID, 128u);
    EXPECT_EQ(icon.data.uCallbackMessage, LauncherMsg::kTrayNotify);
    EXPECT_NE(icon.data.hIcon, platform::HICON(0));
    // The desktop has no tray: the window stays, and the useless icon goes.
    platform::DeliverNotifyIconOffered(dlg_->m_hWnd, 128);
    platform::DeliverNotifyIconEmbedded(dlg_->m_hWnd, 128, false);
    EXPECT_TRUE(PumpUntil([&] { return TrayIcons() == 0; }, 10000));
    EXPECT_TRUE(top_->IsWindowVisible());
    EXPECT_TRUE(dlg_->IsWindowVisible());

    dlg_->Post(LauncherMsg::kHideToTray);
    ASSERT_TRUE(PumpUntil([&] { return TrayIcons() == 1; }));
    platform::DeliverNotifyIconEmbedded(dlg_->m_hWnd, 128, true);
    EXPECT_TRUE(PumpUntil([&] { return !top_->IsWindowVisible() && !dlg_->IsWindowVisible(); }));
    platform::DeliverNotifyIconClick(dlg_->m_hWnd, 128, platform::WM_RBUTTONDOWN);
    Pump();
    EXPECT_FALSE(top_->IsWindowVisible()) << "the right button does nothing";
    platform::DeliverNotifyIconClick(dlg_->m_hWnd, 128, platform::WM_LBUTTONDOWN);
    EXPECT_TRUE(PumpUntil([&] { return top_->IsWindowVisible() && dlg_->IsWindowVisible(); }));
    EXPECT_EQ(TrayIcons(), 0u);
}

// The tray host quits while the window is hidden behind its icon: the window comes back and the lost
// icon goes, as after a click on it.
TEST_F(PublishedMainWindow, AWindowHiddenInATrayThatQuitsComesBack) {
    SlowDesktop desktop;
    dlg_->Post(LauncherMsg::kHideToTray);
    ASSERT_TRUE(PumpUntil([&] { return TrayIcons() == 1; }));
    platform::DeliverNotifyIconOffered(dlg_->m_hWnd, 128);
    platform::DeliverNotifyIconEmbedded(dlg_->m_hWnd, 128, true);
    ASSERT_TRUE(PumpUntil([&] { return !top_->IsWindowVisible() && !dlg_->IsWindowVisible(); }));

    platform::DeliverNotifyIconEmbedded(dlg_->m_hWnd, 128, false);
    EXPECT_TRUE(PumpUntil([&] { return top_->IsWindowVisible() && dlg_->IsWindowVisible(); }));
    EXPECT_EQ(TrayIcons(), 0u);
}

// A tray has 30 s to take the icon, counted from when the desktop side put it up: a presentation thread
// or a tray busy for seconds does not cost the player the hiding. An icon never put up goes after 30 s,
// and one that the desktop says no tray can take goes at once.
TEST_F(MainWindow, TheTraysTimeCountsFromWhenTheIconIsUp) {
    clock_ = std::make_unique<platform::FakeClock>();
    Open();
    SlowDesktop desktop;
    const platform::HWND main = dlg_->m_hWnd;
    auto ticks = [&](int n) {
        for (int i = 0; i < n; ++i) {
            clock_->Advance(LauncherTimer::kTrayWaitMs);
            Pump();
        }
    };
    auto icons = [] { return platform::ListNotifyIcons().size(); };

    dlg_->Post(LauncherMsg::kHideToTray);
    Pump();
    ticks(50);
    ASSERT_EQ(icons(), 1u) << "5 s without the icon up: still waiting";
    platform::DeliverNotifyIconOffered(main, 128);
    ticks(20);
    platform::DeliverNotifyIconEmbedded(main, 128, true);
    ticks(1);
    EXPECT_FALSE(top_->IsWindowVisible());
    EXPECT_FALSE(dlg_->IsWindowVisible());
    platform::DeliverNotifyIconClick(main, 128, platform::WM_LBUTTONDOWN);
    ASSERT_TRUE(PumpUntil([&] { return top_->IsWindowVisible() && icons() == 0; }));

    dlg_->Post(LauncherMsg::kHideToTray);
    Pump();
    platform::DeliverNotifyIconOffered(main, 128);
    ticks(280);
    EXPECT_EQ(icons(), 1u) << "up, and the tray's time not over";
    ticks(30);
    EXPECT_EQ(icons(), 0u) << "up, and no tray took it";
    EXPECT_TRUE(top_->IsWindowVisible());

    dlg_->Post(LauncherMsg::kHideToTray);
    Pump();
    platform::DeliverNotifyIconOffered(main, 128);
    platform::DeliverNotifyIconEmbedded(main, 128, false);
    ticks(1);
    EXPECT_EQ(icons(), 0u) << "no tray runs: nothing to wait for";
    EXPECT_TRUE(top_->IsWindowVisible());

    dlg_->Post(LauncherMsg::kHideToTray);
    Pump();
    ticks(280);
    EXPECT_EQ(icons(), 1u);
    ticks(30);
    EXPECT_EQ(icons(), 0u) << "never put up";
    EXPECT_TRUE(top_->IsWindowVisible());
}

}  // namespace
