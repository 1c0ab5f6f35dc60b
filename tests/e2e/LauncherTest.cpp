// The real `vorn` on a desktop of its own (Xvfb, openbox, xcompmgr, trayer), started by its absolute
// path from a laid-out installation whose version server and nginx run on loopback: the update road
// from version 1001 to the ready page, Exit during a slow patch, the retry countdown without a
// version server, SIGTERM while the version server keeps silent, replies that arrive in pieces, the
// hide-to-tray code from another program, a tray that quits while the launcher is hidden, another
// user's program named like the game, a crash, and the libraries loaded when the first window is up.
// Screenshots go to the build's artefacts folder (e2e_*.png).
#include <gtest/gtest.h>
#include <unistd.h>

#include <signal.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string_view>
#include <utility>

#include "tests/e2e/DesktopTest.h"
#include "tests/e2e/E2eSupport.h"
#include "tests/support/TempDir.h"
#include "update/SevenZipStreams.h"

namespace fs = std::filesystem;

namespace {

constexpr int kPatchStartMs = 90000;
constexpr int kPatchedMs = 90000;
constexpr int kQuestionMs = 30000;
constexpr int kNewsPageMs = 30000;
constexpr int kRequestMs = 60000;
// A termination ends the launcher within five seconds, however long a server keeps it waiting (and
// the sanitizer build's exit check follows).
constexpr int kTerminationMs = 5000 + e2e::kExitCheckMs;
// The background of the news page that scripts/layout.sh publishes.
constexpr std::uint32_t kNewsPageBackground = 0x10202c;

// The soft limit of a process's core files as its /proc/PID/limits gives it ("0", "unlimited", bytes).
std::string CoreSizeLimit(int pid) {
    constexpr std::string_view kRow = "Max core file size";
    std::ifstream limits("/proc/" + std::to_string(pid) + "/limits");
    for (std::string line; std::getline(limits, line);) {
        if (line.rfind(kRow, 0) != 0) continue;
        std::istringstream fields(line.substr(kRow.size()));
        std::string soft;
        fields >> soft;
        return soft;
    }
    return "";
}

class LauncherTest : public e2e::DesktopTest {
protected:
    // Lays out an installation, starts the launcher (through wrapper, a program that ends in exec of
    // the arguments after its own, when given) and waits for its main window.
    void Start(const e2e::InstallOptions& options, std::vector<std::string> wrapper = {}) {
        install_ = std::make_unique<e2e::Installation>(options);
        Launch(std::move(wrapper));
    }
    // Starts the launcher of the installation laid out, as Start does.
    void Launch(std::vector<std::string> wrapper = {}) {
        if (wrapper.empty()) {
            launcher_ = std::make_unique<e2e::Launcher>(*desktop_, *install_);
        } else {
            wrapper.push_back((install_->folder() / "vorn").string());
            launcher_ = std::make_unique<e2e::Launcher>(*desktop_, wrapper, install_->LauncherEnv());
        }
        std::optional<e2e::Rect> main = launcher_->WaitForMainWindow();
        ASSERT_TRUE(main) << "no main window; running: " << launcher_->running();
        main_ = *main;
    }
    e2e::Rect Pages() const { return e2e::OnScreen(main_, e2e::SkinRect("DownInfo")); }
    e2e::Rect News() const { return e2e::OnScreen(main_, e2e::SkinRect("Html")); }
    // The download page's Stop button (placed within the page).
    e2e::Rect StopButton() const {
        const e2e::Rect page = Pages();
        return e2e::OnScreen({page.x, page.y, page.width, page.height}, e2e::SkinRect("ButtonStop"));
    }
    // The news page fills the news area: most of it in the page's background (the rest is its text).
    bool ShowsNewsPage(const e2e::Picture& now) const {
        const e2e::Rect news = News();
        const int page = now.Count(news, [](std::uint32_t pixel) { return e2e::Near(pixel, kNewsPageBackground); });
        return page > news.width * news.height / 2;
    }
    bool WaitForNewsPage(const std::string& shot) const {
        return ShowsNewsPage(
            desktop_->WaitForScreen(shot, [&](const e2e::Picture& now) { return ShowsNewsPage(now); }, kNewsPageMs));
    }
    bool Shows(const std::string& window) const {
        const std::vector<std::string> now = launcher_->Windows();
        return std::find(now.begin(), now.end(), window) != now.end();
    }
    // Clicks Exit and waits for the question it raises; a screenshot of it, once painted, as shot.
    std::optional<e2e::Shown> AskToExit(const std::string& shot) {
        const std::vector<std::string> before = launcher_->Windows();
        const e2e::Picture unasked = desktop_->Screenshot(shot);
        if (!launcher_->ClickCentre(main_, e2e::SkinRect("ButtonExit"))) return std::nullopt;
        std::optional<e2e::Shown> question = launcher_->WaitForNewWindow(before, News(), kQuestionMs);
        if (question) {
            const e2e::Rect& box = question->place;
            desktop_->WaitForScreen(
                shot, [&](const e2e::Picture& now) { return now.Differences(unasked, box) > box.width * box.height / 2; },
                5000);
        }
        return question;
    }
#ifdef VORN_SEND_BIN
    // Another program of the same user sends WM_USER+99 through the published window; true once the
    // launcher's windows have gone and a tray holds its icon.
    bool HideToTheTray() {
        const e2e::Output sent = e2e::Run({VORN_SEND_BIN, "WM_USER+99"}, desktop_->Env(install_->LauncherEnv()));
        EXPECT_EQ(sent.code, 0) << sent.text;
        // A loaded desktop may take seconds to put the icon up and its tray seconds to take it; the
        // launcher waits up to 30 s for each.
        const bool hidden = e2e::WaitUntil([&] { return launcher_->Windows().empty(); }, 45000);
        EXPECT_TRUE(hidden) << "hidden to the tray";
        const std::size_t icons = desktop_->TrayIconsOf(launcher_->pid()).size();
        EXPECT_EQ(icons, 1u) << "the launcher's icon in the tray";
        return sent.code == 0 && hidden && icons == 1;
    }
#endif
    // Destroyed in reverse: the launcher, then its servers (the display, a base member, goes last).
    std::unique_ptr<e2e::Installation> install_;
    std::unique_ptr<e2e::Launcher> launcher_;
    e2e::Rect main_;
};

TEST_F(LauncherTest, UpdateRoadPatchesToTheNewestVersionAndShowsTheReadyPage) {
    // Two patches of 1 MiB at 256 KB/s: long enough to be seen while they arrive.
    Start({.patches = 2, .patchSize = 1 << 20, .patchRateKbPerSecond = 256});
    ASSERT_TRUE(e2e::WaitUntil([&] { return fs::exists(install_->PatchArriving(1002)); }, kPatchStartMs))
        << "no patch download; version server saw: " << install_->VersionServerLog();
    e2e::Pause(1500);  // a progress report or two
    const e2e::Picture patching = desktop_->Screenshot("update_patching");

    ASSERT_TRUE(e2e::WaitUntil([&] { return install_->Version() == "1003"; }, kPatchedMs))
        << "version.dat reads " << install_->Version();
    // After the patches the launcher asks once more and shows the ready page on READY: the download
    // page, with its Stop button, gives way to it.
    const e2e::Rect stop = StopButton();
    auto readyShows = [&](const e2e::Picture& now) {
        return now.Differences(patching, stop) > stop.width * stop.height / 2;
    };
    const e2e::Picture ready = desktop_->WaitForScreen("update_ready", readyShows, kPatchedMs);
    EXPECT_TRUE(readyShows(ready)) << "the ready page shows";
    EXPECT_NE(install_->VersionServerLog().find("1003"), std::string::npos) << "asked again at 1003";
    EXPECT_TRUE(launcher_->running());
    EXPECT_EQ(testsupport::ReadFile(install_->folder() / "data" / "patch-1003.txt"), "Vantaris Online patch 1003\n");
    EXPECT_FALSE(fs::exists(install_->folder() / "AutoPatch" / "update" / "my" / "0" / "1003.zip"))
        << "an applied patch is deleted";
}

// Exit while a patch arrives, as a person meets it: the news page has shown, the question comes
// over it, Cancel keeps the launcher and its download.
TEST_F(LauncherTest, ExitDuringASlowPatchAsksAndCancelKeepsTheLauncherRunning) {
    // One patch of 4 MiB at 64 KB/s: still arriving a minute later.
    Start({.patches = 1, .patchSize = 4 << 20, .patchRateKbPerSecond = 64});
    ASSERT_TRUE(launcher_->WaitForWindowAt(News(), kPatchStartMs)) << "the news page from nginx shows";
    EXPECT_TRUE(WaitForNewsPage("news_page")) << "the news area shows the page after start-up";
    const fs::path arriving = install_->PatchArriving(1002);
    ASSERT_TRUE(e2e::WaitUntil([&] { return fs::exists(arriving); }, kPatchStartMs));

    std::optional<e2e::Shown> question = AskToExit("exit_question");
    ASSERT_TRUE(question) << "Exit during a download asks first; running: " << launcher_->running();
    ASSERT_TRUE(launcher_->ClickCentre(question->place, e2e::SkinRect("ButtonBoxCancel")));
    EXPECT_TRUE(e2e::WaitUntil([&] { return !Shows(question->window); }, 5000)) << "Cancel closes the box";
    const auto arrived = fs::exists(arriving) ? fs::file_size(arriving) : 0;
    EXPECT_TRUE(e2e::WaitUntil([&] { return fs::exists(arriving) && fs::file_size(arriving) > arrived; }, 10000))
        << "the patch keeps arriving";
    EXPECT_TRUE(launcher_->running()) << "Cancel keeps the launcher";
    EXPECT_TRUE(launcher_->WaitForWindowAt(News(), 10000)) << "the news view is still there";
    EXPECT_TRUE(WaitForNewsPage("news_page_back")) << "over the place the question left";
    EXPECT_EQ(install_->Version(), "1001");
    desktop_->Screenshot("exit_cancelled");
}

// Another user of the machine runs a program named like the game client. It is not the player's game:
// the update goes on without asking the player to close it (they could not), and leaves it running.
// The installation's game client has a name of its own, so the stranger holds up no other test.
TEST_F(LauncherTest, AnotherUsersProgramNamedLikeTheGameDoesNotHoldUpTheUpdate) {
    if (::geteuid() != 0) GTEST_SKIP() << "starting a program as another user needs root";
    install_ = std::make_unique<e2e::Installation>(e2e::InstallOptions{.patches = 1});
    const std::string& game = install_->game();
    testsupport::TempDir programs;
    fs::permissions(programs.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                         fs::perms::others_read | fs::perms::others_exec);
    fs::copy_file("/bin/sleep", programs / game);
    e2e::Child stranger({"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                         (programs / game).string(), "600"},
                        e2e::EnvironmentWith({}));
    ASSERT_TRUE(stranger.started());
    const fs::path exe = "/proc/" + std::to_string(stranger.pid()) + "/exe";
    ASSERT_TRUE(e2e::WaitUntil(
        [&] {
            std::error_code error;
            return fs::read_symlink(exe, error).filename() == game;
        },
        10000))
        << "setpriv has become the program";

    Launch();
    if (HasFatalFailure()) return;
    EXPECT_TRUE(e2e::WaitUntil([&] { return install_->Version() == "1002"; }, kPatchedMs))
        << "patched without a question about the other user's program";
    EXPECT_TRUE(stranger.running()) << "the other user's program is left alone";
    desktop_->Screenshot("stranger_patched");
}

TEST_F(LauncherTest, WithoutAVersionServerTheRetryCountdownShowsAndTheRetryFindsTheServer) {
    Start({.patches = 1, .versionServer = false});
    // The countdown counts a second at a time on the download page.
    e2e::Pause(4000);
    const e2e::Picture first = desktop_->Screenshot("retry_countdown");
    ASSERT_TRUE(first.ok());
    const e2e::Picture later = desktop_->WaitForScreen(
        "retry_countdown_later", [&](const e2e::Picture& now) { return now.Differences(first, Pages()) > 0; }, 15000);
    EXPECT_GT(later.Differences(first, Pages()), 0) << "the countdown's text changes";
    EXPECT_EQ(install_->Version(), "1001");

    install_->StartVersionServer();
    EXPECT_TRUE(e2e::WaitUntil([&] { return install_->Version() == "1002"; }, kPatchedMs))
        << "after the countdown the launcher asks again and patches";
    desktop_->Screenshot("retry_patched");
}

// A crash of a launcher that was allowed core files (as `ulimit -c` allows them) leaves its own dump,
// which holds no memory, and no core file, which would hold the passwords and tokens it had.
TEST_F(LauncherTest, ACrashLeavesTheLaunchersOwnDumpAndNoCoreFile) {
    Start({.patches = 0}, {"/usr/bin/prlimit", "--core=16777216:"});
    if (HasFatalFailure()) return;
    EXPECT_EQ(CoreSizeLimit(launcher_->pid()), "0");

    launcher_->process().Signal(SIGSEGV);
    EXPECT_EQ(launcher_->process().WaitForExit(20000), 128 + SIGSEGV);
    const std::string dump = testsupport::ReadFile(install_->folder() / "YwSafeLogin.dmp");
    EXPECT_NE(dump.find("signal 11 (SIGSEGV)"), std::string::npos) << dump;
    for (const fs::directory_entry& entry : fs::directory_iterator(install_->folder()))
        EXPECT_NE(entry.path().filename().string().rfind("core", 0), 0u) << entry.path();
}

// The first window comes up without the downloader's and the unpacker's libraries (libcurl with
// libssl, libarchive, and all they bring): they load with the first download and the first archive,
// which the ready page of an installed game needs neither of, so they do not hold up the first frame.
TEST_F(LauncherTest, TheFirstWindowComesUpWithoutTheDownloadAndArchiveLibraries) {
    Start({.patches = 0});
    if (HasFatalFailure()) return;
    const std::string maps = testsupport::ReadFile("/proc/" + std::to_string(launcher_->pid()) + "/maps");
    ASSERT_NE(maps.find("libgtk-3.so"), std::string::npos) << "the launcher's own mappings";
    for (const char* library : {"libcurl.so", "libssl.so", "libarchive.so"})
        EXPECT_EQ(maps.find(library), std::string::npos) << library << " is loaded";
}

// A version server that accepts the request and never answers: SIGTERM during the wait for its
// reply ends the launcher at once and cleanly, with the game untouched.
TEST_F(LauncherTest, SigtermWhileTheVersionServerKeepsSilentEndsTheLauncherCleanly) {
    Start({.patches = 1, .versionServerArguments = {"--mode", "silent"}});
    ASSERT_TRUE(e2e::WaitUntil([&] { return !install_->VersionServerLog().empty(); }, kRequestMs))
        << "the launcher asks the version server";
    e2e::Pause(4000);  // well into the wait for the reply
    desktop_->Screenshot("silent_server_waiting");
    ASSERT_TRUE(launcher_->running());
    launcher_->process().Signal(SIGTERM);
    EXPECT_EQ(launcher_->process().WaitForExit(kTerminationMs).value_or(-1), 0)
        << "SIGTERM ends the launcher cleanly within " << kTerminationMs << " ms";
    EXPECT_EQ(install_->Version(), "1001");
}

// The patch is a 7z whose LZMA2 data splits into spans (unpacked span by span on several threads),
// holding data/a.txt twice with a damaged data/m.bin between the copies, over the game's old
// data/a.txt: the unpack fails and says so, version.dat stays, and a.txt holds its old bytes or the
// last copy's, never an empty file nor the earlier copy.
TEST_F(LauncherTest, APatchHoldingAPathTwiceLeavesTheOldFileOrTheLastCopy) {
    install_ = std::make_unique<e2e::Installation>(e2e::InstallOptions{.patches = 1});
    testsupport::TempDir src;
    fs::create_directories(src / "data");
    std::string copies[3];
    for (int i = 0; i < 3; ++i) {
        std::string& text = copies[i];
        for (unsigned x = 17u * (i + 1); text.size() < 400000; x = x * 1103515245u + 12345u)
            text += static_cast<char>('a' + (x >> 16) % 26);
    }
    testsupport::WriteFile(src / "data" / "a.txt", copies[0]);
    testsupport::WriteFile(src / "data" / "m.bin", copies[1]);
    testsupport::WriteFile(src / "data" / "z.txt", copies[2]);
    const std::string archive = (src / "patch.7z").string();
    const std::string pack = "cd " + src.str() + " && 7z a -bd -m0=LZMA2:d=64k:c=256k " + archive +
                             " data/a.txt data/m.bin data/z.txt >/dev/null && 7z rn " + archive +
                             " data/z.txt data/a.txt >/dev/null";
    ASSERT_EQ(std::system(pack.c_str()), 0);
    std::optional<std::vector<SevenZipFolder>> folders = ReadLzma2Folders(archive);
    ASSERT_TRUE(folders && folders->size() == 1 && folders->front().segments.size() >= 2);
    std::string bytes = testsupport::ReadFile(archive);
    for (const Lzma2Segment& span : folders->front().segments)
        if (span.unpackOffset <= 600000 && 600000 < span.unpackOffset + span.unpackSize)  // halfway through m.bin
            bytes[span.packOffset + span.packSize / 2] ^= 0x55;
    testsupport::WriteFile(install_->web() / "patch" / "1002.zip", bytes);
    testsupport::WriteFile(install_->folder() / "data" / "a.txt", "old a");

    Launch();
    // The unpack's failure box: a new window other than the main window's second layer.
    std::vector<std::string> seen = launcher_->Windows();
    std::optional<e2e::Shown> box;
    for (int i = 0; i < 4 && !box; ++i) {
        box = launcher_->WaitForNewWindow(seen, News(), kPatchedMs);
        if (box && box->place == main_) seen.push_back(std::exchange(box, std::nullopt)->window);
    }
    ASSERT_TRUE(box) << "the unpack's failure box; version server saw: " << install_->VersionServerLog();
    desktop_->Screenshot("twice_failed");
    const std::string a = testsupport::ReadFile(install_->folder() / "data" / "a.txt");
    EXPECT_TRUE(a == "old a" || a == copies[2]) << "data/a.txt has " << a.size() << " bytes";
    EXPECT_EQ(install_->Version(), "1001");
}

// Each reply of the version server in pieces of three bytes, 40 ms apart, ended by CR LF: the
// launcher reads every reply whole and patches to the newest version.
TEST_F(LauncherTest, VersionRepliesInPiecesPatchTheGame) {
    Start({.patches = 2,
           .versionServerArguments = {"--line-end", "crlf", "--piece-bytes", "3", "--piece-delay-ms", "40"}});
    EXPECT_TRUE(e2e::WaitUntil([&] { return install_->Version() == "1003"; }, kPatchedMs))
        << "version.dat reads " << install_->Version() << "; the version server saw: " << install_->VersionServerLog();
    EXPECT_TRUE(launcher_->running());
    desktop_->Screenshot("pieces_patched");
}

// Another program of the same user sends WM_USER+99 through the published window: the launcher hides
// into the tray; a left click on its icon brings it back, news page and all, and takes the icon away.
// Held back: about one run in six on a loaded machine ends with no icon in the tray at all.
TEST_F(LauncherTest, OutsideHideCodeHidesToTheTrayAndAClickOnTheIconRestores) {
#ifndef VORN_SEND_BIN
    GTEST_SKIP() << "the sender vorn-send is not part of the build yet";
#else
    Start({.patches = 0});  // the version server answers READY: the ready page
    ASSERT_TRUE(e2e::WaitUntil([&] { return !install_->VersionServerLog().empty(); }, 20000));
    const std::optional<e2e::Rect> emptyTray = desktop_->TrayArea();
    ASSERT_TRUE(emptyTray);
    EXPECT_TRUE(desktop_->TrayIconsOf(launcher_->pid()).empty()) << "no icon before the code";

    ASSERT_TRUE(HideToTheTray());
    std::optional<e2e::Rect> tray;
    ASSERT_TRUE(e2e::WaitUntil(
        [&] {
            tray = desktop_->TrayArea();
            return tray && tray->width > emptyTray->width;
        },
        10000))
        << "the tray makes room for the icon";
    desktop_->Screenshot("tray_hidden");
    EXPECT_TRUE(launcher_->running());

    // The icon is the tray's first: a left click there brings the window back.
    ASSERT_TRUE(desktop_->Click(tray->x + tray->height / 2, tray->y + tray->height / 2));
    EXPECT_TRUE(launcher_->WaitForMainWindow(10000)) << "restored";
    EXPECT_TRUE(e2e::WaitUntil([&] { return desktop_->TrayIconsOf(launcher_->pid()).empty(); }, 10000))
        << "the icon leaves the tray";
    EXPECT_TRUE(WaitForNewsPage("tray_restored")) << "the news page shows over its place again";
#endif
}

// The tray host quits while the launcher is hidden behind its icon: the icon is gone with the tray, and
// the launcher's window comes back on the screen instead of staying hidden with no way back.
TEST_F(LauncherTest, ATrayThatQuitsWhileTheLauncherIsHiddenBringsItsWindowBack) {
#ifndef VORN_SEND_BIN
    GTEST_SKIP() << "the sender vorn-send is not part of the build yet";
#else
    Start({.patches = 0});  // the version server answers READY: the ready page
    ASSERT_TRUE(e2e::WaitUntil([&] { return !install_->VersionServerLog().empty(); }, 20000));
    const e2e::Picture shown = desktop_->Screenshot("tray_lost_before");
    ASSERT_TRUE(HideToTheTray());
    const e2e::Picture hidden = desktop_->Screenshot("tray_lost_hidden");
    EXPECT_GT(hidden.Differences(shown, main_), main_.width * main_.height / 2) << "the window has left the screen";

    desktop_->StopTrayHost();
    EXPECT_TRUE(launcher_->WaitForMainWindow(15000)) << "back on the screen";
    auto drawn = [&](const e2e::Picture& now) { return now.Differences(hidden, main_) > main_.width * main_.height / 2; };
    EXPECT_TRUE(drawn(desktop_->WaitForScreen("tray_lost_back", drawn, 15000))) << "the main window is drawn again";
    EXPECT_TRUE(WaitForNewsPage("tray_lost_news")) << "with its news page";
    EXPECT_TRUE(launcher_->running());
#endif
}

}  // namespace
