#pragma once
// End-to-end tests of the real launcher program: each test gets a desktop of its own (a private
// Xvfb with openbox, xcompmgr and trayer), an installation laid out by scripts/layout.sh with nginx
// and the version-server stand-in on free loopback ports, and `vorn` started from it by its absolute
// path. The tools that look and click (xdotool, import) run against the test's own display only.
//
// Every wait is bounded in time: these tests drive outside programs, so they poll real time.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/WinTypes.h"
#include "tests/support/FreePort.h"
#include "tests/support/Nginx.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestCa.h"

namespace platform {
class Process;
}

namespace e2e {

// "NAME=value" entries.
using Environment = std::vector<std::string>;

// The test's own environment with the given entries replacing or adding theirs.
Environment EnvironmentWith(const Environment& overrides);

// The NAME=value lines of a file (such as the launcher.env that scripts/layout.sh writes).
Environment ReadEnvironmentFile(const std::filesystem::path& file);

// What a program of the sanitizer build may take beyond its own end when it leaves through main: the
// leak checker then scans the memory and looks up where the GUI libraries' blocks came from, seconds
// on a loaded machine. The player's build has none of it, so there an end is timed to the program's own.
#ifdef __SANITIZE_ADDRESS__
inline constexpr int kExitCheckMs = 30000;
#else
inline constexpr int kExitCheckMs = 0;
#endif

// Calls done every 50 ms until it returns true or timeoutMs passed.
bool WaitUntil(const std::function<bool()>& done, int timeoutMs);
// Lets an outside program get on (a progress report, a repaint) for ms of real time.
void Pause(int ms);

// A program started with an argument vector (never through a shell) and its own environment, ended
// by the destructor: SIGTERM, then SIGKILL after three seconds.
class Child {
public:
    Child(const std::vector<std::string>& argv, const Environment& environment);
    ~Child();
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    bool started() const { return process_ != nullptr; }
    int pid() const;
    bool running() const;
    void Stop();
    // The exit code once the program has ended.
    std::optional<int> exitCode() const;
    // Sends a signal; the exit code (128 + signal when a signal ended it) once the program has ended
    // within timeoutMs.
    void Signal(int signal) const;
    std::optional<int> WaitForExit(int timeoutMs) const;

private:
    std::unique_ptr<platform::Process> process_;
};

struct Output {
    int code = -1;  // -1: did not start or did not end in time
    std::string text;
};
// Runs a program to its end (at most timeoutMs) and collects its standard output and error.
Output Run(const std::vector<std::string>& argv, const Environment& environment, int timeoutMs = 20000);

struct Rect {
    int x = 0, y = 0, width = 0, height = 0;
    bool operator==(const Rect&) const = default;
};

// A top-level window on the screen.
struct Shown {
    std::string window;
    Rect place;
};

// A screenshot kept in the build's artefacts folder (the last of its name), with its pixels for checks.
class Picture {
public:
    std::filesystem::path path;
    int width = 0, height = 0;
    bool ok() const { return width > 0; }
    // 0xRRGGBB of a pixel; 0 outside the picture.
    std::uint32_t At(int x, int y) const;
    // How many pixels of the rectangle differ from the same pixels of other.
    int Differences(const Picture& other, const Rect& area) const;
    // How many pixels (0xRRGGBB) of the rectangle `holds` is true of.
    int Count(const Rect& area, const std::function<bool(std::uint32_t)>& holds) const;
    // Writes the rectangle's pixels (within the picture) to file as a PNG; false when it cannot.
    bool SaveArea(const Rect& area, const std::filesystem::path& file) const;

private:
    friend class Desktop;
    std::vector<std::uint32_t> pixels_;
};

// A private display: Xvfb (it picks its own display number), the openbox window manager, the
// xcompmgr compositor and the trayer tray host, ended with the object.
class Desktop {
public:
    Desktop();
    Desktop(const Desktop&) = delete;
    Desktop& operator=(const Desktop&) = delete;

    // False when Xvfb or a desktop program did not start (reason() says which).
    bool ok() const { return ok_; }
    const std::string& reason() const { return reason_; }
    const std::string& display() const { return display_; }
    // The environment of a program on this display.
    Environment Env(const Environment& extra = {}) const;

    // An X tool (xdotool, import, ...) run against this display.
    Output X(const std::vector<std::string>& argv) const;
    // The visible top-level windows of a process (its tray icons are the tray host's).
    std::vector<std::string> VisibleWindowsOf(int pid) const;
    // The icons of a process that a tray holds.
    std::vector<std::string> TrayIconsOf(int pid) const;
    std::optional<Rect> Geometry(const std::string& window) const;
    // Moves the pointer there and clicks the left button.
    bool Click(int x, int y) const;
    // The whole screen, saved as <artefacts>/e2e_<name>.png.
    Picture Screenshot(const std::string& name) const;
    // Screenshots (each saved as name) until shows(picture) holds or timeoutMs passed; the last one.
    Picture WaitForScreen(const std::string& name, const std::function<bool(const Picture&)>& shows,
                          int timeoutMs) const;
    // The tray host's panel on the screen.
    std::optional<Rect> TrayArea() const;
    // Ends the tray host, as a player's panel that quits: the icons it held go with it.
    void StopTrayHost();

private:
    // One attempt at the whole desktop: false with reason_ set when a part did not come up.
    bool Start();
    void StopDesktopPrograms();
    // Starts a desktop program and waits until it owns its selection.
    bool StartDesktopProgram(std::unique_ptr<Child>* slot, const std::vector<std::string>& argv,
                             const std::string& selection);
    // Waits until openbox serves requests from its event loop: one that has taken the screen is still
    // starting, and a window mapped meanwhile (the tray host's panel) may never be shown.
    bool WindowManagerServes();
    bool OwnsSelection(const std::string& prefix) const;
    // Whether this process can open the display.
    bool Reachable() const;
    bool IsEmbedded(const std::string& window) const;

    testsupport::TempDir state_;
    std::string display_;
    bool ok_ = false;
    std::string reason_;
    // Ended in reverse order: the desktop programs before their X server.
    std::unique_ptr<Child> xvfb_, openbox_, compositor_, tray_;
};

struct InstallOptions {
    int patches = 2;                 // patches from the local version 1001 to the newest
    long patchSize = 65536;          // incompressible bytes in each patch
    int patchRateKbPerSecond = 0;    // nginx's limit on each patch download; 0: none
    // Each patch's data is patchSize bytes of text packed with BZip2, which takes seconds per 100 MB to
    // unpack, instead of incompressible bytes.
    bool slowUnpack = false;
    bool versionServer = true;       // start the version-server stand-in now
    // Further arguments of the version-server stand-in (peers/versionserver): its mode, line ends, pieces.
    std::vector<std::string> versionServerArguments = {};
    // The login-server stand-in's accounts, "name password token" lines; empty: no login server.
    std::string loginAccounts = {};
    bool loginSilent = false;        // the login server takes each request and never answers
    // The login server answers in four pieces this many ms apart (a slow service); 0: at once.
    int loginAnswerPieceMs = 0;
    // A fresh installation: 0 lays out an installed client; 2 to 4 publish the client at the local
    // version with that many resource packs over HTTPS (a TLS nginx under a CA made for the test) and
    // leave the launcher's folder without the game (scripts/layout.sh --client).
    int clientPacks = 0;
    long packSize = 65536;          // incompressible bytes in each resource pack
    int packRateKbPerSecond = 0;    // the TLS nginx's limit on each pack download; 0: none
};

// A game-client program name that no other installation laid out on this machine has: the launcher
// closes every running program of its client's name before it patches, so an installation must not
// share that name with another test's running game.
std::string UniqueGameName();

// A laid-out installation (scripts/layout.sh) with its nginx, its version-server stand-in and a
// home folder that holds everything the launcher writes outside it (registry, drive C:, pipes,
// desktop, runtime and XDG folders).
class Installation {
public:
    explicit Installation(const InstallOptions& options = {});
    Installation(const Installation&) = delete;
    Installation& operator=(const Installation&) = delete;

    const std::filesystem::path& folder() const { return folder_; }
    const std::filesystem::path& home() const { return home_; }
    // The game client's program name (in the folder, and the configuration's GameProcess without ".exe").
    const std::string& game() const { return game_; }
    // The settings that keep the launcher inside this test's folders.
    Environment LauncherEnv() const;
    void StartVersionServer();
    // The requests the version server received, one a line.
    std::string VersionServerLog() const;
    // version.dat of the installation.
    std::string Version() const;
    // The file a patch download writes while its data arrives.
    std::filesystem::path PatchArriving(int version) const;
    testsupport::Nginx& nginx() { return *nginx_; }
    // nginx's root folder.
    const std::filesystem::path& web() const { return web_; }
    // The requests the login server received, one a line (never a password).
    std::string LoginServerLog() const;
    // The record a stand-in of the installation wrote (GameStart.out, VuZuvudo.out, ...); empty when none.
    std::string PeerRecord(const std::string& name) const;
    // A fresh installation's game folder as the client-download page chooses it (the largest fixed
    // drive, C:), and the folder where the whole client is published.
    std::filesystem::path DefaultGameFolder() const;
    std::filesystem::path PublishedClient() const { return web_ / "client"; }

private:
    // Starts the login server on a free port (loginPort_), another one if that port was taken meanwhile.
    void StartLoginServer(const InstallOptions& options);
    // The TLS nginx of a fresh installation and the CA bundle that AutoHttps.dat trusts.
    std::vector<std::string> ClientArguments(const InstallOptions& options);

    testsupport::TempDir root_;
    std::filesystem::path folder_, home_, web_, table_;
    std::string game_ = UniqueGameName();
    std::unique_ptr<testsupport::Nginx> nginx_;
    testsupport::ReservedPort versionPort_;  // named by the lay-out before its server starts
    std::vector<std::string> versionServerArguments_;
    std::unique_ptr<Child> versionServer_;
    int loginPort_ = 0;
    std::unique_ptr<Child> loginServer_;
    std::unique_ptr<testsupport::Nginx> client_;  // a fresh installation's TLS server
};

// The real `vorn`, started by its absolute path from an installation on a desktop, ended with the
// object.
class Launcher {
public:
    Launcher(const Desktop& desktop, const Installation& installation);
    // A launcher started as a desktop's menu starts it: the argument vector (never through a shell)
    // with the environment added to the desktop's.
    Launcher(const Desktop& desktop, const std::vector<std::string>& argv, const Environment& environment);
    ~Launcher();
    Launcher(const Launcher&) = delete;
    Launcher& operator=(const Launcher&) = delete;

    int pid() const { return process_->pid(); }
    bool running() const { return process_->running(); }
    // The main window's place on the screen once it shows (the skin picture's size), within timeoutMs.
    std::optional<Rect> WaitForMainWindow(int timeoutMs = 120000);
    // The launcher's visible windows.
    std::vector<std::string> Windows() const;
    // A visible window of the launcher at that place on the screen, within timeoutMs.
    bool WaitForWindowAt(const Rect& place, int timeoutMs) const;
    // A visible window of the launcher that is not among before, is at least a dialog's size (a
    // message box, not a tooltip) and does not lie at ignore (the news view's own window), within
    // timeoutMs.
    std::optional<Shown> WaitForNewWindow(const std::vector<std::string>& before, const Rect& ignore,
                                          int timeoutMs) const;
    // A click at the centre of a skin rectangle of a window placed at place.
    bool ClickCentre(const Rect& place, const platform::RECT& rect) const;
    // The launcher's exit code once it has ended.
    std::optional<int> ExitCode() const { return process_->exitCode(); }
    const Child& process() const { return *process_; }

private:
    const Desktop& desktop_;
    std::unique_ptr<Child> process_;
};

// The published client's nginx over web: TLS with ca's server certificate, and each pack download
// (folders 2 and 3 of the client) limited to packRateKb KB/s when that is above 0.
std::unique_ptr<testsupport::Nginx> StartClientServer(const std::filesystem::path& web, const testsupport::TestCa& ca,
                                                      int packRateKb);

// The version-server stand-in on 127.0.0.1:port answering from table, with further arguments; its
// requests go to log, and it is ready (within ten seconds) when the call returns.
std::unique_ptr<Child> StartVersionServer(int port, const std::filesystem::path& table,
                                          const std::filesystem::path& log,
                                          const std::vector<std::string>& arguments = {});

// A rectangle of the skin document the layout installs (res/dat/SkinConfig.xml), read with the
// launcher's own accessor; all zero when the document lacks it.
platform::RECT SkinRect(const std::string& name);
// The screen rectangle of a skin rectangle of a window placed at place.
Rect OnScreen(const Rect& place, const platform::RECT& rect);
// Two 0xRRGGBB colours that differ by at most 12 in each channel (a skin colour as drawn on the screen).
bool Near(std::uint32_t a, std::uint32_t b);
// Whether the client-download page shows in pages (the skin's DownInfo on the screen): the notice
// that no client is installed, which only that page draws.
bool ClientPageShows(const Picture& now, const Rect& pages);
// How the text to read is drawn: white, also over a coloured light such as a progress bar's, or in a
// light colour on a dark ground.
enum class Strokes { White, Light };
// The text drawn in area of a screenshot as a person reads it, read by tesseract; empty when it cannot
// be read. The cut read goes to the artefacts beside the screenshot.
std::string ReadText(const Picture& now, const Rect& area, Strokes strokes = Strokes::White);

}  // namespace e2e
