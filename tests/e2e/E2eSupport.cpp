/*
 * Runs the outside programs the end-to-end tests need and reads back what they show on screen.
 * Child wraps a platform process and stops it with SIGTERM, then a hard terminate; Run collects a
 * program's standard output within a time limit. Desktop starts Xvfb, then openbox, xcompmgr and
 * trayer, each only once the one before owns its X selection, and answers window, click and
 * screenshot queries by running xdotool, xprop and import with its DISPLAY set. Picture keeps a
 * screenshot as packed 0xRRGGBB pixels for Count, Differences, SaveArea and ReadText (convert,
 * then tesseract). Installation starts the login server before layout.sh, since the script writes
 * that server's port, and starts the version server after it; Launcher runs the installed program
 * on a Desktop and polls its windows.
 */
#include "tests/e2e/E2eSupport.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "common/GameLoadInfo.h"
#include "common/SkinSettings.h"
#include "common/XmlAccess.h"
#include "platform/Process.h"
#include "tests/support/FreePort.h"
#include "tests/support/WindowManager.h"

// After the project's headers: glib defines TRUE and FALSE as macros.
#include <X11/Xlib.h>
#include <gdk-pixbuf/gdk-pixbuf.h>

// The process environment, a null-terminated array of NAME=value strings that EnvironmentWith
// copies.
extern char** environ;

namespace e2e {
namespace fs = std::filesystem;
using testsupport::ReadFile;

namespace {

// Milliseconds Stop allows after SIGTERM, and again after the hard terminate.
constexpr int kStopGraceMs = 3000;
// Bounds the wait for Xvfb's display number, for each desktop program's selection and for openbox
// to catch up; the tray panel gets three times this.
constexpr int kDesktopStartMs = 30000;
constexpr int kDesktopAttempts = 3;
// WaitForNewWindow counts a window as a dialog only when it is at least this wide and tall, so
// smaller windows are passed over.
constexpr int kDialogMinWidth = 200;
constexpr int kDialogMinHeight = 100;

// Text before the first '=', e.g. "DISPLAY=:3" gives "DISPLAY"; an entry without '=' is its own
// name, because find gives npos.
std::string Name(const std::string& entry) { return entry.substr(0, entry.find('=')); }

std::string ArtefactFolder() { return std::string(VORN_BINARY_DIR) + "/artefacts"; }

// A name beside an artefact that no other test, nor another call of this one, writes: an artefact is
// made there and renamed into place whole.
fs::path OwnNameFor(const fs::path& artefact) {
    // The pid keeps processes apart and the atomic count keeps calls within one process apart,
    // e.g. "x.png" becomes "x.png.4321.0.png", then "x.png.4321.1.png".
    static std::atomic<unsigned> made{0};
    return artefact.string() + "." + std::to_string(::getpid()) + "." + std::to_string(made++) + ".png";
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    // Empty lines are dropped, so the trailing newline of "12\n" yields just {"12"}.
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) lines.push_back(line);
    return lines;
}

// The value of NAME=value in xdotool's --shell output.
int ShellValue(const std::string& text, const std::string& name) {
    // rfind at position 0 is a prefix test, so "X=" matches "X=10" and not "WIDTH=300"; an absent
    // name, or a value atoi cannot read, gives 0.
    for (const std::string& line : Lines(text))
        if (line.rfind(name + "=", 0) == 0) return std::atoi(line.c_str() + name.size() + 1);
    return 0;
}

}  // namespace

Environment EnvironmentWith(const Environment& overrides) {
    Environment result;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry(*e);
        bool replaced = false;
        // Any inherited variable also named in overrides is left out here and the override is
        // appended below, so it replaces the inherited value; an override with no inherited match
        // is simply added. EnvironmentWith({}) is a copy of this process's environment.
        for (const std::string& o : overrides) replaced = replaced || Name(o) == Name(entry);
        if (!replaced) result.push_back(entry);
    }
    result.insert(result.end(), overrides.begin(), overrides.end());
    return result;
}

// A file of NAME=value lines becomes an environment; blank lines are skipped.
Environment ReadEnvironmentFile(const fs::path& file) { return Lines(ReadFile(file)); }

// done is always called at least once, even with a zero timeout, then again every 50 ms; the
// result is whether it became true before timeoutMs ran out.
bool WaitUntil(const std::function<bool()>& done, int timeoutMs) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

void Pause(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

Child::Child(const std::vector<std::string>& argv, const Environment& environment) {
    // argv[0] is the program and the rest its arguments; at(0) throws std::out_of_range on an
    // empty argv.
    platform::ProcessStart start(argv.at(0), {argv.begin() + 1, argv.end()});
    start.environment = environment;
    process_ = platform::Process::Start(start);
}

Child::~Child() { Stop(); }

// -1 when no process was started.
int Child::pid() const { return process_ ? process_->Pid() : -1; }

// Running means a process was started and has no exit code yet.
bool Child::running() const { return process_ && !process_->ExitCode(); }

std::optional<int> Child::exitCode() const { return process_ ? process_->ExitCode() : std::nullopt; }

// A child that never started or has already ended is left alone. Otherwise SIGTERM lets it end
// itself; if it is still alive after kStopGraceMs it is terminated and waited on once more.
void Child::Stop() {
    if (!running()) return;
    ::kill(process_->Pid(), SIGTERM);
    if (!process_->Wait(kStopGraceMs)) {
        process_->Terminate();
        process_->Wait(kStopGraceMs);
    }
}

void Child::Signal(int signal) const {
    // Nothing is sent to a child that has ended or never started.
    if (running()) ::kill(process_->Pid(), signal);
}

std::optional<int> Child::WaitForExit(int timeoutMs) const {
    // nullopt both when nothing was started and when the wait runs out before the child exits.
    if (!process_ || !process_->Wait(static_cast<std::uint32_t>(timeoutMs))) return std::nullopt;
    return process_->ExitCode();
}

// Reads standard output in 4096-byte pieces, polling every 50 ms, until the pipe ends or timeoutMs
// passes; the process then gets one more second to exit.
Output Run(const std::vector<std::string>& argv, const Environment& environment, int timeoutMs) {
    platform::ProcessStart start(argv.at(0), {argv.begin() + 1, argv.end()});
    start.environment = environment;
    start.pipeStdout = true;
    Output output;
    std::unique_ptr<platform::Process> process = platform::Process::Start(start);
    // A process that failed to start gives an empty Output.
    if (!process) return output;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    char buffer[4096];
    while (std::chrono::steady_clock::now() < end) {
        if (!process->Stdout().WaitReadable(50)) continue;
        const int n = process->Stdout().Read(buffer, sizeof buffer);
        // Zero or less means the child closed its output, or the read failed.
        if (n <= 0) break;
        output.text.append(buffer, static_cast<size_t>(n));
    }
    // The code is taken only from a process that exited; one still running is terminated and
    // Output keeps the code it started with.
    if (process->Wait(1000)) {
        output.code = *process->ExitCode();
    } else {
        process->Terminate();
    }
    return output;
}

std::uint32_t Picture::At(int x, int y) const {
    // Reads outside the picture give 0 (black), so Count and Differences may be given areas
    // reaching past its edges. Pixels are stored row by row: (3, 2) in a picture 10 wide is index
    // 23.
    if (x < 0 || y < 0 || x >= width || y >= height) return 0;
    return pixels_[static_cast<size_t>(y) * width + x];
}

int Picture::Count(const Rect& area, const std::function<bool(std::uint32_t)>& holds) const {
    int count = 0;
    for (int y = area.y; y < area.y + area.height; ++y)
        for (int x = area.x; x < area.x + area.width; ++x) count += holds(At(x, y));
    return count;
}

bool Picture::SaveArea(const Rect& area, const fs::path& file) const {
    // The area is clipped to the picture, e.g. x -10, width 50 becomes columns 0 to 40; an area
    // wholly outside writes nothing and returns false.
    const int left = std::max(area.x, 0), top = std::max(area.y, 0);
    const int right = std::min(area.x + area.width, width), bottom = std::min(area.y + area.height, height);
    if (right <= left || bottom <= top) return false;
    // Three 8-bit channels with no alpha; rows are stride bytes apart, which can be more than
    // three times the width.
    GdkPixbuf* cut = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, right - left, bottom - top);
    if (cut == nullptr) return false;
    guchar* bytes = gdk_pixbuf_get_pixels(cut);
    const int stride = gdk_pixbuf_get_rowstride(cut);
    for (int y = top; y < bottom; ++y) {
        for (int x = left; x < right; ++x) {
            guchar* p = bytes + (y - top) * stride + (x - left) * 3;
            const std::uint32_t rgb = At(x, y);
            // Unpacks 0xRRGGBB into red, green and blue bytes.
            p[0] = guchar(rgb >> 16);
            p[1] = guchar(rgb >> 8);
            p[2] = guchar(rgb);
        }
    }
    const bool saved = gdk_pixbuf_save(cut, file.c_str(), "png", nullptr, nullptr);
    g_object_unref(cut);
    return saved;
}

int Picture::Differences(const Picture& other, const Rect& area) const {
    int count = 0;
    for (int y = area.y; y < area.y + area.height; ++y)
        for (int x = area.x; x < area.x + area.width; ++x) count += At(x, y) != other.At(x, y);
    return count;
}

Desktop::Desktop() {
    // Xvfb and the desktop programs are the test's ground, not what it tests: a start that fails on a
    // loaded machine is tried again on a new display, and the failed attempt is told on stderr. The
    // failed display runs on until the next one has its number, so that the number differs.
    std::unique_ptr<Child> failedDisplay;
    for (int attempt = 1; attempt <= kDesktopAttempts; ++attempt) {
        ok_ = Start();
        failedDisplay.reset();
        // ok_ holds the last attempt's result, so after kDesktopAttempts failures it is false and
        // reason_ describes the last failure.
        if (ok_) return;
        std::fprintf(stderr, "desktop start %d of %d failed: %s\n", attempt, kDesktopAttempts, reason_.c_str());
        // The desktop programs are stopped and xvfb_ moved aside, so the next Start makes a new
        // Xvfb while the old one keeps its number.
        StopDesktopPrograms();
        failedDisplay = std::move(xvfb_);
    }
}

bool Desktop::Start() {
    reason_.clear();
    // Xvfb writes the display number it chose to descriptor 3, which the shell points at a file.
    // -noreset: an X server resets whenever its last client leaves, as each of our own checks below
    // does until openbox is up, and a client that connects during a reset is refused.
    const std::string numberFile = (state_ / "display").string();
    // A number file left by an earlier attempt would otherwise be read as this display's number.
    fs::remove(numberFile);
    // "sh" becomes $0 and the number file $1; exec puts Xvfb in the shell's place, so the Child's
    // pid is Xvfb's own and Stop signals Xvfb itself.
    xvfb_ = std::make_unique<Child>(
        std::vector<std::string>{"/bin/sh", "-c",
                                 "exec Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset "
                                 "3>\"$1\" 2>/dev/null",
                                 "sh", numberFile},
        EnvironmentWith({}));
    // The number is whole once its line ends: a read while Xvfb writes "12\n" can see "1", another display.
    const bool numbered = WaitUntil(
        [&] {
            const std::string text = fs::exists(numberFile) ? ReadFile(numberFile) : std::string();
            return !text.empty() && text.back() == '\n';
        },
        kDesktopStartMs);
    // Fails when the child did not start, or no whole line appeared within kDesktopStartMs.
    if (!xvfb_->started() || !numbered) {
        reason_ = "Xvfb did not start";
        return false;
    }
    // A file holding "12\n" gives the display ":12".
    display_ = ":" + Lines(ReadFile(numberFile)).front();
    // The desktop programs get this folder as HOME, so any settings they look for come from it.
    fs::create_directories(state_ / "home");
    // Each desktop program in turn, once the one before is ready: a tray host that maps its panel while
    // the window manager is still starting may never be shown.
    const bool started =
        StartDesktopProgram(&openbox_, {"/usr/bin/openbox", "--sm-disable"}, "WM_S") && WindowManagerServes() &&
        StartDesktopProgram(&compositor_, {"/usr/bin/xcompmgr"}, "_NET_WM_CM_S") &&
        StartDesktopProgram(&tray_,
                            {"/usr/bin/trayer", "--edge", "bottom", "--align", "right", "--widthtype", "request",
                             "--height", "32", "--SetDockType", "true", "--transparent", "false"},
                            "_NET_SYSTEM_TRAY_S");
    if (!started) return false;
    // On a loaded machine the window manager may take a while to show the docked panel.
    if (WaitUntil([&] { return TrayArea().has_value(); }, 3 * kDesktopStartMs)) return true;
    reason_ = "the tray host's panel did not show";
    return false;
}

// tray_ is used without a check, so this expects a desktop whose start went as far as the tray
// host.
void Desktop::StopTrayHost() { tray_->Stop(); }

void Desktop::StopDesktopPrograms() {
    // Reverse order of start: each Child's destructor stops its process, and Xvfb itself is left
    // running for the caller to keep or drop.
    tray_.reset();
    compositor_.reset();
    openbox_.reset();
}

bool Desktop::StartDesktopProgram(std::unique_ptr<Child>* slot, const std::vector<std::string>& argv,
                                  const std::string& selection) {
    *slot = std::make_unique<Child>(argv, Env({"HOME=" + (state_ / "home").string()}));
    if (!(*slot)->started()) {
        reason_ = argv[0] + " did not start";
        return false;
    }
    // A program that ended will not take it: no need to wait out the time.
    WaitUntil([&] { return OwnsSelection(selection) || !(*slot)->running(); }, kDesktopStartMs);
    // Checked again because the wait also ends when the program ends or time runs out.
    if (OwnsSelection(selection)) return true;
    // Records what remained running and whether the display still answered, e.g.
    // "/usr/bin/xcompmgr did not take _NET_WM_CM_S (ended); Xvfb on :12 running, reachable".
    reason_ = argv[0] + " did not take " + selection + ((*slot)->running() ? " (still running)" : " (ended)") +
              "; Xvfb on " + display_ + (xvfb_->running() ? " running" : " ended") +
              (Reachable() ? ", reachable" : ", not reachable");
    return false;
}

bool Desktop::WindowManagerServes() {
    // Hands WindowManagerCaughtUp a pause that also reports whether openbox is still running.
    const auto whileRunning = [&](std::chrono::milliseconds pause) {
        testsupport::SleepStep(pause);
        return openbox_->running();
    };
    if (testsupport::WindowManagerCaughtUp(display_, std::chrono::milliseconds(kDesktopStartMs), whileRunning)) {
        return true;
    }
    reason_ = std::string("openbox did not answer") + (openbox_->running() ? " (still running)" : " (ended)");
    return false;
}

bool Desktop::Reachable() const {
    // Opens a fresh connection and closes it at once; only whether it opened matters.
    Display* x = XOpenDisplay(display_.c_str());
    if (x != nullptr) XCloseDisplay(x);
    return x != nullptr;
}

// Whether a client owns the selection `prefix` of the display's screen (WM_S0, ...): a compositor or
// a tray host takes its selection once it is ready for the others; a window manager takes it early
// in its start (WindowManagerServes waits for the rest).
bool Desktop::OwnsSelection(const std::string& prefix) const {
    // Each call makes and closes its own connection; an unreachable display reads as not owned.
    Display* x = XOpenDisplay(display_.c_str());
    if (x == nullptr) return false;
    // The screen number is appended to the prefix, e.g. "WM_S" on screen 0 gives "WM_S0".
    const std::string name = prefix + std::to_string(DefaultScreen(x));
    const bool owned = XGetSelectionOwner(x, XInternAtom(x, name.c_str(), False)) != None;
    XCloseDisplay(x);
    return owned;
}

Environment Desktop::Env(const Environment& extra) const {
    // DISPLAY comes first and the extra entries after it; each replaces any inherited variable of
    // the same name.
    Environment overrides = {"DISPLAY=" + display_};
    overrides.insert(overrides.end(), extra.begin(), extra.end());
    return EnvironmentWith(overrides);
}

// Runs with Run's default time limit and the desktop's environment.
Output Desktop::X(const std::vector<std::string>& argv) const { return Run(argv, Env()); }

// Visible windows of the process, with tray icons taken out; each window costs one xprop run.
std::vector<std::string> Desktop::VisibleWindowsOf(int pid) const {
    std::vector<std::string> windows =
        Lines(X({"/usr/bin/xdotool", "search", "--onlyvisible", "--pid", std::to_string(pid)}).text);
    std::erase_if(windows, [&](const std::string& window) { return IsEmbedded(window); });
    return windows;
}

std::vector<std::string> Desktop::TrayIconsOf(int pid) const {
    std::vector<std::string> windows =
        Lines(X({"/usr/bin/xdotool", "search", "--onlyvisible", "--pid", std::to_string(pid)}).text);
    // The opposite filter to VisibleWindowsOf: only the embedded windows stay.
    std::erase_if(windows, [&](const std::string& window) { return !IsEmbedded(window); });
    return windows;
}

// An XEmbed client (a tray icon) carries _XEMBED_INFO; the tray host holds it, not the desktop.
bool Desktop::IsEmbedded(const std::string& window) const {
    // xprop prints the property's name followed by '(' only when the window has it set.
    return X({"/usr/bin/xprop", "-id", window, "_XEMBED_INFO"}).text.find("_XEMBED_INFO(") != std::string::npos;
}

std::optional<Rect> Desktop::Geometry(const std::string& window) const {
    Output out = X({"/usr/bin/xdotool", "getwindowgeometry", "--shell", window});
    // A failing xdotool gives nullopt; a field missing from its output reads as 0.
    if (out.code != 0) return std::nullopt;
    return Rect{ShellValue(out.text, "X"), ShellValue(out.text, "Y"), ShellValue(out.text, "WIDTH"),
                ShellValue(out.text, "HEIGHT")};
}

bool Desktop::Click(int x, int y) const {
    // One xdotool run moves the pointer, waits 0.2 s and presses button 1; the result is whether
    // xdotool exited with 0.
    return X({"/usr/bin/xdotool", "mousemove", std::to_string(x), std::to_string(y), "sleep", "0.2", "click", "1"})
               .code == 0;
}

// Taken into a file of this process's own and put at the artefact's name once read: tests that run
// beside each other and name their pictures alike never read each other's screens.
Picture Desktop::Screenshot(const std::string& name) const {
    Picture picture;
    fs::create_directories(ArtefactFolder());
    picture.path = fs::path(ArtefactFolder()) / ("e2e_" + name + ".png");
    // The screen is written under this call's own name, and only a file gdk-pixbuf could load is
    // renamed to the artefact name.
    const fs::path own = OwnNameFor(picture.path);
    const bool shot = X({"/usr/bin/import", "-window", "root", own.string()}).code == 0;
    GdkPixbuf* pixbuf = shot ? gdk_pixbuf_new_from_file(own.c_str(), nullptr) : nullptr;
    std::error_code ec;
    if (pixbuf) fs::rename(own, picture.path, ec);
    // Removes the own file when it was not renamed; after a rename this fails quietly into ec.
    fs::remove(own, ec);
    // A shot that failed or could not be loaded leaves width and height unset, with path already
    // set.
    if (pixbuf == nullptr) return picture;
    // Three or four channels per pixel; only the first three are read, so any alpha is ignored.
    const int channels = gdk_pixbuf_get_n_channels(pixbuf);
    const int stride = gdk_pixbuf_get_rowstride(pixbuf);
    const guchar* bytes = gdk_pixbuf_read_pixels(pixbuf);
    picture.width = gdk_pixbuf_get_width(pixbuf);
    picture.height = gdk_pixbuf_get_height(pixbuf);
    picture.pixels_.resize(static_cast<size_t>(picture.width) * picture.height);
    for (int y = 0; y < picture.height; ++y) {
        for (int x = 0; x < picture.width; ++x) {
            const guchar* p = bytes + y * stride + x * channels;
            // Packs red, green and blue into 0xRRGGBB, the layout At and SaveArea use.
            picture.pixels_[static_cast<size_t>(y) * picture.width + x] = (p[0] << 16) | (p[1] << 8) | p[2];
        }
    }
    g_object_unref(pixbuf);
    return picture;
}

// Screenshots are taken on each poll until one is ok and shows passes; each overwrites the same
// artefact, and the last one is returned whether or not it showed, so the caller tests it again.
Picture Desktop::WaitForScreen(const std::string& name, const std::function<bool(const Picture&)>& shows,
                               int timeoutMs) const {
    Picture picture;
    WaitUntil(
        [&] {
            picture = Screenshot(name);
            return picture.ok() && shows(picture);
        },
        timeoutMs);
    return picture;
}

std::optional<Rect> Desktop::TrayArea() const {
    // trayer's leader window is never shown; its panel is.
    const std::vector<std::string> windows =
        Lines(X({"/usr/bin/xdotool", "search", "--onlyvisible", "--class", "trayer"}).text);
    for (const std::string& window : windows) {
        std::optional<Rect> place = Geometry(window);
        // Windows of one pixel or less across are passed over; the first larger one is the panel.
        if (place && place->width > 1 && place->height > 1) return place;
    }
    return std::nullopt;
}

namespace {

// Returns the path once the folder exists, so the folder can be made in a member initialiser,
// ahead of nginx_ serving it.
fs::path MadeFolder(const fs::path& path) {
    fs::create_directories(path);
    return path;
}

// Pages as HTML for the news view; patches at the rate asked.
testsupport::NginxOptions Serving(const InstallOptions& options) {
    testsupport::NginxOptions nginx;
    nginx.http = "  types { text/html html; }";
    // limit_rate is in kilobytes per second; a rate of 0 or less leaves patches unlimited.
    if (options.patchRateKbPerSecond > 0)
        nginx.locations = "location /patch/ { limit_rate " + std::to_string(options.patchRateKbPerSecond) + "k; }";
    // The operator's account pages (the web logins) have no extension.
    nginx.locations += " location /account/ { default_type text/html; }";
    return nginx;
}

}  // namespace

std::string UniqueGameName() {
    static std::atomic<int> laidOut{0};
    // The pid, then a count from 1 within this process, e.g. "-4321-1", "-4321-2".
    return "Vantaris-" + std::to_string(getpid()) + "-" + std::to_string(++laidOut);
}

Installation::Installation(const InstallOptions& options)
    : folder_(root_ / "Vantaris Online"),  // a space in the folder, as installations have
      home_(root_ / "home"),
      web_(MadeFolder(root_ / "web")),
      table_(root_ / "versionserver.table"),
      nginx_(std::make_unique<testsupport::Nginx>(web_, Serving(options))),
      versionServerArguments_(options.versionServerArguments),
      loginPort_(testsupport::FreePort()) {
    // Before the lay-out, which writes the port the login server got into the configuration.
    if (!options.loginAccounts.empty()) StartLoginServer(options);
    std::vector<std::string> argv = {"/bin/bash", std::string(VORN_SOURCE_DIR) + "/scripts/layout.sh", "--build",
                                     VORN_BINARY_DIR, "--install", folder_.string(), "--home",
                                     home_.string(), "--web", web_.string(), "--table",
                                     table_.string(), "--web-port", std::to_string(nginx_->port()), "--version-port",
                                     std::to_string(versionPort_.port()), "--patches", std::to_string(options.patches),
                                     "--patch-size", std::to_string(options.patchSize), "--slow-unpack",
                                     options.slowUnpack ? "1" : "0", "--login-port",
                                     std::to_string(loginPort_), "--game", game_};
    if (options.clientPacks > 0) {
        const std::vector<std::string> client = ClientArguments(options);
        argv.insert(argv.end(), client.begin(), client.end());
    }
    // Up to 120000 ms for the lay-out; a failure throws with the script's output, so no test goes
    // on with a half-made installation.
    const Output layout = Run(argv, EnvironmentWith({}), 120000);
    if (layout.code != 0) throw std::runtime_error("layout failed: " + layout.text);
    // Started after the lay-out, which writes the table the server reads.
    if (options.versionServer) StartVersionServer();
}

// The launcher's environment, as the lay-out wrote it to launcher.env.
Environment Installation::LauncherEnv() const { return ReadEnvironmentFile(home_ / "launcher.env"); }

void Installation::StartVersionServer() {
    versionServer_ =
        e2e::StartVersionServer(versionPort_.port(), table_, root_ / "versionserver.log", versionServerArguments_);
}

std::string Installation::VersionServerLog() const {
    const fs::path log = root_ / "versionserver.log";
    return fs::exists(log) ? ReadFile(log) : std::string();
}

std::string Installation::Version() const { return ReadFile(folder_ / "version.dat"); }

// Where a patch being received lies, e.g. version 5 gives "AutoPatch/update/my/0/5.zip.jx!".
fs::path Installation::PatchArriving(int version) const {
    return folder_ / "AutoPatch" / "update" / "my" / "0" / (std::to_string(version) + ".zip.jx!");
}

void Installation::StartLoginServer(const InstallOptions& options) {
    const fs::path file = root_ / "accounts.txt";
    const fs::path ready = root_ / "loginserver.ready";
    testsupport::WriteFile(file, options.loginAccounts);
    fs::create_directories(home_ / "records");
    // Up to five tries; the loop step gives each retry a new free port, and loginPort_ keeps the
    // port that worked.
    for (int attempt = 0; attempt < 5; ++attempt, loginPort_ = testsupport::FreePort()) {
        std::vector<std::string> argv{LOGINSERVER_BIN, "--port", std::to_string(loginPort_), "--accounts", file.string(),
                                      "--log", (home_ / "records" / "loginserver.log").string(), "--ready",
                                      ready.string()};
        if (options.loginSilent) argv.push_back("--silent");
        if (options.loginAnswerPieceMs > 0)
            argv.insert(argv.end(), {"--answer-piece-ms", std::to_string(options.loginAnswerPieceMs)});
        loginServer_ = std::make_unique<Child>(argv, EnvironmentWith({}));
        // Stops waiting early once the server has ended, as when its port is already taken,
        // instead of sitting out 10 s.
        WaitUntil([&] { return fs::exists(ready) || !loginServer_->running(); }, 10000);
        if (fs::exists(ready)) return;
    }
    throw std::runtime_error("the login server did not start");
}

std::vector<std::string> Installation::ClientArguments(const InstallOptions& options) {
    // Makes a test CA, writes its certificate as the bundle the lay-out installs, and starts the
    // TLS client server; client_ keeps that server alive for the installation's life.
    const testsupport::TestCa ca = testsupport::MakeTestCa(root_ / "ca", "Vorn Install CA");
    const fs::path bundle = root_ / "ca.pem";
    testsupport::WriteFile(bundle, ca.caPem);
    client_ = StartClientServer(web_, ca, options.packRateKbPerSecond);
    return {"--ca", bundle.string(), "--client", std::to_string(client_->port()), "--packs",
            std::to_string(options.clientPacks), "--pack-size", std::to_string(options.packSize)};
}

fs::path Installation::DefaultGameFolder() const {
    return home_ / "c" / "Program Files (x86)" / "Korvath" / "Vantaris Online";
}

std::string Installation::LoginServerLog() const { return PeerRecord("loginserver.log"); }

std::string Installation::PeerRecord(const std::string& name) const {
    const fs::path record = home_ / "records" / name;
    return fs::exists(record) ? ReadFile(record) : std::string();
}

Launcher::Launcher(const Desktop& desktop, const Installation& installation) : desktop_(desktop) {
    // The installed program, started with launcher.env's variables plus the desktop's DISPLAY.
    process_ = std::make_unique<Child>(std::vector<std::string>{(installation.folder() / "vorn").string()},
                                       desktop.Env(installation.LauncherEnv()));
}

Launcher::Launcher(const Desktop& desktop, const std::vector<std::string>& argv, const Environment& environment)
    : desktop_(desktop) {
    process_ = std::make_unique<Child>(argv, desktop.Env(environment));
}

Launcher::~Launcher() { process_->Stop(); }

std::optional<Rect> Launcher::WaitForMainWindow(int timeoutMs) {
    std::optional<Rect> found;
    WaitUntil(
        [&] {
            for (const std::string& window : desktop_.VisibleWindowsOf(pid())) {
                std::optional<Rect> place = desktop_.Geometry(window);
                // The skin picture is the largest window the launcher shows.
                if (place && (!found || place->width * place->height > found->width * found->height)) found = place;
            }
            // Done once the largest window is wider than 400 pixels.
            return found && found->width > 400;
        },
        timeoutMs);
    return found;
}

std::vector<std::string> Launcher::Windows() const { return desktop_.VisibleWindowsOf(pid()); }

bool Launcher::WaitForWindowAt(const Rect& place, int timeoutMs) const {
    return WaitUntil(
        [&] {
            for (const std::string& window : Windows())
                if (desktop_.Geometry(window) == place) return true;
            return false;
        },
        timeoutMs);
}

std::optional<Shown> Launcher::WaitForNewWindow(const std::vector<std::string>& before, const Rect& ignore,
                                                int timeoutMs) const {
    std::optional<Shown> found;
    WaitUntil(
        [&] {
            for (const std::string& window : Windows()) {
                // Windows listed in before, the window at ignore and anything under 200 by 100 are
                // passed over; of several matches, the last in xdotool's order wins.
                if (std::find(before.begin(), before.end(), window) != before.end()) continue;
                std::optional<Rect> place = desktop_.Geometry(window);
                if (place && !(*place == ignore) && place->width >= kDialogMinWidth &&
                    place->height >= kDialogMinHeight)
                    found = Shown{window, *place};
            }
            return found.has_value();
        },
        timeoutMs);
    return found;
}

bool Launcher::ClickCentre(const Rect& place, const platform::RECT& rect) const {
    // The rect's centre offset by the window's place, e.g. place.x 100 with left 10 and right 50
    // gives x 130.
    return desktop_.Click(place.x + (rect.left + rect.right) / 2, place.y + (rect.top + rect.bottom) / 2);
}

std::unique_ptr<testsupport::Nginx> StartClientServer(const fs::path& web, const testsupport::TestCa& ca,
                                                      int packRateKb) {
    testsupport::NginxOptions tls;
    tls.tlsCertificate = ca.serverCertificate;
    tls.tlsKey = ca.serverKey;
    // A rate of 0 or less leaves the packs unlimited; the limit covers only /client/2/ and
    // /client/3/.
    if (packRateKb > 0) {
        const std::string rate = "limit_rate " + std::to_string(packRateKb) + "k;";
        tls.locations = "location /client/2/ { " + rate + " }\nlocation /client/3/ { " + rate + " }";
    }
    return std::make_unique<testsupport::Nginx>(web, tls);
}

std::unique_ptr<Child> StartVersionServer(int port, const fs::path& table, const fs::path& log,
                                          const std::vector<std::string>& arguments) {
    // The ready file lies beside the log, e.g. "versionserver.log.ready".
    const fs::path ready = log.string() + ".ready";
    std::vector<std::string> argv = {VERSIONSERVER_BIN, "--port", std::to_string(port), "--table", table.string(),
                                     "--log", log.string(), "--ready", ready.string()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    auto server = std::make_unique<Child>(argv, EnvironmentWith({}));
    // Waits up to 10 s and returns the server either way; a caller cannot tell from the result
    // whether it became ready.
    WaitUntil([&] { return fs::exists(ready); }, 10000);
    return server;
}

platform::RECT SkinRect(const std::string& name) {
    // The skin layout is loaded once, on the first call while the document has no root.
    if (SkinConfigDoc.RootElement() == nullptr)
        SkinConfigDoc.LoadFile((std::string(VORN_SOURCE_DIR) + "/res/dat/SkinConfig.xml").c_str());
    return SkinGetRect(name, platform::RECT{});
}

Rect OnScreen(const Rect& place, const platform::RECT& rect) {
    // Skin rect corners become an on-screen Rect, e.g. place (100, 50) and {10, 20, 110, 70} give
    // x 110, y 70, width 100, height 50.
    return {place.x + rect.left, place.y + rect.top, rect.right - rect.left, rect.bottom - rect.top};
}

bool Near(std::uint32_t a, std::uint32_t b) {
    // Close when each of red, green and blue differs by at most 12, e.g. 0xD0A56A against 0xC8A56A
    // differs by 8 in red only.
    for (int shift : {0, 8, 16})
        if (std::abs(int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF)) > 12) return false;
    return true;
}

bool ClientPageShows(const Picture& now, const Rect& pages) {
    constexpr std::uint32_t kNoticeGold = 0xC8A56A;  // the notice's triangle
    const Rect notice = OnScreen(pages, SkinRect("ImageResDownWaring"));
    // A single pixel, 7 right and 20 down inside the notice rect, is compared with the gold.
    return Near(now.At(notice.x + 7, notice.y + 20), kNoticeGold);
}

// The area cut out and enlarged and its strokes made black on white: white strokes are the pixels whose
// darkest channel is light (over a dark track and a green light alike), coloured ones those whose
// lightest channel is.
// The area is read from the picture's own pixels in a folder of this call's own; what tesseract read is
// kept beside the picture's artefact.
std::string ReadText(const Picture& now, const Rect& area, Strokes strokes) {
    // The work folder and both files in it are removed when the call ends.
    testsupport::TempDir work;
    const fs::path cut = work / "area.png", text = work / "text.png";
    if (!now.SaveArea(area, cut)) return {};
    // OMP_THREAD_LIMIT=1 holds tesseract's OpenMP work to one thread.
    const Environment environment = EnvironmentWith({"OMP_THREAD_LIMIT=1"});
    // Splits RGB into three grey images and keeps each pixel's minimum for white strokes or
    // maximum for coloured ones, enlarges 400%, inverts, then thresholds at 45% into black and
    // white.
    const Output made = Run({"/usr/bin/convert", cut.string(), "-channel", "RGB", "-separate", "-evaluate-sequence",
                             strokes == Strokes::White ? "min" : "max", "-resize", "400%", "-negate", "-threshold",
                             "45%", text.string()},
                            environment);
    if (made.code != 0) return {};
    // Page segmentation mode 7 reads the image as a single line of text, printed to standard
    // output.
    const Output read = Run({"/usr/bin/tesseract", text.string(), "-", "--psm", "7"}, environment);
    if (!now.path.empty()) {
        const fs::path artefact = now.path.parent_path() / (now.path.stem().string() + "_text.png");
        const fs::path own = OwnNameFor(artefact);
        std::error_code ec;
        // Copied under an own name and renamed into place, so the text picture appears at the
        // artefact name whole.
        if (fs::copy_file(text, own, fs::copy_options::overwrite_existing, ec)) fs::rename(own, artefact, ec);
        fs::remove(own, ec);
    }
    // Empty when tesseract fails; otherwise its output as printed, trailing newline included.
    return read.code == 0 ? read.text : std::string();
}

}  // namespace e2e
