// Kill anywhere: the real `vorn` runs the patch road of three versions (nginx rate-limited, patches of
// incompressible data) and is ended with SIGKILL or SIGTERM at points drawn from a seed, each keyed to
// what can be seen on disk: bytes of a patch arriving, a whole patch staged, its files landing in the
// game folder, version.dat moving on, or a moment of the start-up. After each point the launcher
// starts again and its own road resumes; at the end the game folder must equal, byte for byte, the
// client with the patches applied by 7z itself, version.dat the newest version and the registry
// whole. A SIGTERM must end the launcher cleanly (exit code 0, no sanitizer report).
// The fresh road starts earlier: the launcher's folder without the game installs the whole client
// over HTTPS (mirel.7z and rate-limited packs) before the same patch road, and its points also strike
// while the packs arrive, while mirel.7z is unpacked and while its files move into the game folder;
// a start that finds no client installed is sent on with the client-download page's Install button.
//
// The same test drives bench/killrun.sh through its settings:
//   VORN_KILL_SEED          the seed (default: drawn and printed; a failure replays with it)
//   VORN_KILL_POINTS        SIGKILL points (default 3)
//   VORN_TERM_POINTS        SIGTERM points (default 2)
//   VORN_KILL_ROAD_POINTS   points per road; a new installation runs the next ones (default: all in one)
//   VORN_KILL_PATCH_KB      incompressible KiB in each patch (default 3072)
//   VORN_KILL_RATE_KB       nginx's rate for each patch download in KB/s (default 1024)
//   VORN_FRESH_POINTS       SIGKILL points of the fresh road (default 3)
//   VORN_FRESH_TERM_POINTS  SIGTERM points of the fresh road (default 1)
//   VORN_FRESH_PACKS        resource packs of the published client, 2 to 4 (default 4)
//   VORN_FRESH_PACK_KB      incompressible KiB in each pack (default 2048)
//   VORN_FRESH_PACK_RATE_KB nginx's rate for each pack download in KB/s (default 1024)
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/GameDirectory.h"
#include "platform/Registry.h"
#include "tests/e2e/DesktopTest.h"
#include "tests/e2e/E2eSupport.h"

namespace fs = std::filesystem;
using testsupport::ReadFile;

namespace {

constexpr int kLocalVersion = 1001;
constexpr int kPatches = 3;
constexpr int kNewestVersion = kLocalVersion + kPatches;
constexpr int kStartUpSpanMs = 6000;   // start-up points strike within this time after a start
constexpr int kPointTimeoutMs = 150000;
constexpr int kSigkillEndMs = 10000;
constexpr int kSigtermEndMs = 20000;
// A SIGTERMed launcher's end as its process's end shows it, the sanitizer build's exit check included.
constexpr int kSigtermExitMs = kSigtermEndMs + e2e::kExitCheckMs;
constexpr int kRoadEndMs = 150000;
// A small disk: room beyond what a test lays out, and what counts as filled.
constexpr std::uintmax_t kHeadroom = 64u << 20;
constexpr std::uintmax_t kDiskFilled = 64u << 10;
constexpr int kPollMicroseconds = 2000;  // fine enough to catch the unpacking of a few MiB
constexpr int kTitleBand = 90;           // the top of the main window: logo and link buttons
constexpr std::uint32_t kDesktopColour = 0x808080;   // the bare desktop of the test's X server
constexpr std::uint32_t kStopButtonFace = 0x6a4e1e;  // the face of the skin's buttons (Stop, Start, ...)
constexpr const char* kGameKey = "SOFTWARE\\Brennic\\VantarisOnline";
// The game folder a fresh installation chooses, as the registry's Path names it.
constexpr const char* kFreshGamePath = "C:\\Program Files (x86)\\Korvath\\Vantaris Online\\";
const char* const kPackNames[] = {"vx.tpd", "data.tpd", "vx_1.tpd", "data_1.tpd"};

int Setting(const char* name, int fallback) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? std::atoi(value) : fallback;
}

// Where along the road a point strikes: the fresh installation's client (its packs arriving, mirel.7z
// unpacked into the staging folder, its files moving into the game folder), then the patch road.
enum class Phase { PacksArriving, ClientUnpacking, ClientMoving, StartUp, Downloading, Downloaded, Unpacking, Applied };
constexpr Phase kPhases[] = {Phase::StartUp, Phase::Downloading, Phase::Downloaded, Phase::Unpacking,
                             Phase::Applied};
constexpr Phase kFreshPhases[] = {Phase::PacksArriving, Phase::ClientUnpacking, Phase::ClientMoving, Phase::StartUp,
                                  Phase::Downloading, Phase::Downloaded, Phase::Unpacking, Phase::Applied};

bool OfTheClient(Phase phase) {
    return phase == Phase::PacksArriving || phase == Phase::ClientUnpacking || phase == Phase::ClientMoving;
}

const char* PhaseName(Phase phase) {
    switch (phase) {
        case Phase::PacksArriving: return "packs arriving";
        case Phase::ClientUnpacking: return "unpacking mirel.7z";
        case Phase::ClientMoving: return "installing the client";
        case Phase::StartUp: return "start-up";
        case Phase::Downloading: return "downloading";
        case Phase::Downloaded: return "downloaded";
        case Phase::Unpacking: return "unpacking";
        case Phase::Applied: return "applied";
    }
    return "?";
}

struct KillPoint {
    Phase phase = Phase::StartUp;
    int version = 0;     // the patch the phase belongs to
    double share = 0;    // downloading: the share of the patch (packs arriving: of the packs) on disk;
                         // start-up: of kStartUpSpanMs
    int signal = SIGKILL;
    double place = 0;    // along the road, for the order of the points
};

std::string Describe(const KillPoint& point) {
    std::ostringstream text;
    text << (point.signal == SIGKILL ? "SIGKILL" : "SIGTERM") << " at " << PhaseName(point.phase);
    if (point.phase == Phase::StartUp) {
        text << " +" << static_cast<int>(point.share * kStartUpSpanMs) << " ms";
    } else if (point.phase == Phase::PacksArriving) {
        text << " (" << static_cast<int>(point.share * 100) << "%)";
    } else if (!OfTheClient(point.phase)) {
        text << " of " << point.version;
        if (point.phase == Phase::Downloading) text << " (" << static_cast<int>(point.share * 100) << "%)";
    }
    return text.str();
}

// The launcher fetches every patch of the road in one download, then unpacks them one by one. The
// client before it: the packs arrive while mirel.7z is unpacked and its files moved.
double Place(const KillPoint& point) {
    constexpr double kClient = 3;  // the client's span before the patch road
    const int step = point.version - kLocalVersion - 1;
    switch (point.phase) {
        case Phase::ClientUnpacking: return -kClient;
        case Phase::ClientMoving: return -kClient + 1;
        case Phase::PacksArriving: return -kClient + point.share * kClient;
        case Phase::StartUp: return point.share * (2 + 2 * kPatches);
        case Phase::Downloading: return point.share;
        case Phase::Downloaded: return 1 + step * 0.1;
        case Phase::Unpacking: return 2 + step * 2;
        case Phase::Applied: return 3 + step * 2;
    }
    return 0;
}

// kills SIGKILL and terms SIGTERM points at the phases, mixed, in the order drawn.
template <std::size_t N>
std::vector<KillPoint> DrawPoints(unsigned seed, int kills, int terms, const Phase (&phases)[N]) {
    std::mt19937 random(seed);
    std::vector<int> signals(kills, SIGKILL);
    signals.insert(signals.end(), terms, SIGTERM);
    std::shuffle(signals.begin(), signals.end(), random);
    std::uniform_int_distribution<int> phase(0, N - 1);
    std::uniform_int_distribution<int> version(kLocalVersion + 1, kNewestVersion);
    std::uniform_real_distribution<double> share(0.05, 0.95);
    std::vector<KillPoint> points;
    for (int signal : signals) {
        KillPoint point;
        point.phase = phases[phase(random)];
        point.version = version(random);
        point.share = share(random);
        point.signal = signal;
        point.place = Place(point);
        points.push_back(point);
    }
    return points;
}

// Every regular file under root by its path relative to root.
std::map<std::string, fs::path> FilesUnder(const fs::path& root) {
    std::map<std::string, fs::path> files;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root))
        if (entry.is_regular_file()) files[entry.path().lexically_relative(root).string()] = entry.path();
    return files;
}

std::uintmax_t BytesUnder(const fs::path& root) {
    std::uintmax_t bytes = 0;
    for (const auto& [name, path] : FilesUnder(root)) bytes += fs::file_size(path);
    return bytes;
}

// What the launcher keeps for itself in its folder besides the client: the download and staging
// folders of the update road, the download-information file and the internet-café file it writes
// once the client is there.
bool IsLauncherState(const std::string& relative) {
    return relative.rfind("AutoPatch/update/", 0) == 0 || relative == "downinfo.ini" ||
           relative == "ini/english/NetBar.dat";
}

std::optional<struct stat> Stat(const fs::path& path) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) return std::nullopt;
    return status;
}

bool ChangedSince(const struct stat& status, std::chrono::system_clock::time_point moment) {
    const auto changed = std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
        std::chrono::seconds(status.st_ctim.tv_sec) + std::chrono::nanoseconds(status.st_ctim.tv_nsec)));
    return changed >= moment;
}

// The top of the main window (logo and link buttons), the pages' place and the download page's Stop
// button on the screen.
e2e::Rect TitleBand(const e2e::Rect& main) { return {main.x, main.y, main.width, kTitleBand}; }
e2e::Rect Pages(const e2e::Rect& main) {
    const platform::RECT pages = e2e::SkinRect("DownInfo");
    return {main.x + pages.left, main.y + pages.top, pages.right - pages.left, pages.bottom - pages.top};
}
// The text of the download page's bar and its status line above it.
e2e::Rect BarText(const e2e::Rect& main) {
    return e2e::OnScreen(e2e::OnScreen(Pages(main), e2e::SkinRect("DownAllprogress")), e2e::SkinRect("TextProgress"));
}
e2e::Rect StatusText(const e2e::Rect& main) { return e2e::OnScreen(Pages(main), e2e::SkinRect("TextDownVersion")); }
e2e::Rect StopButton(const e2e::Rect& main) {
    const platform::RECT pages = e2e::SkinRect("DownInfo");
    const platform::RECT stop = e2e::SkinRect("ButtonStop");
    return {main.x + pages.left + stop.left, main.y + pages.top + stop.top, stop.right - stop.left, stop.bottom - stop.top};
}

// The share of the area's pixels that have the colour.
double Share(const e2e::Picture& picture, const e2e::Rect& area, std::uint32_t colour) {
    const int count = picture.Count(area, [&](std::uint32_t pixel) { return pixel == colour; });
    return area.width * area.height > 0 ? static_cast<double>(count) / (area.width * area.height) : 0;
}

// Nearly no pixel of the area shows the bare desktop: a window is painted there.
bool Painted(const e2e::Picture& picture, const e2e::Rect& area) {
    return picture.ok() && Share(picture, area, kDesktopColour) < 0.1;
}

// The process has a handler for SIGTERM (SigCgt of /proc/PID/status).
bool CatchesTermination(int pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("SigCgt:", 0) == 0) return (std::stoull(line.substr(7), nullptr, 16) >> (SIGTERM - 1)) & 1;
    return false;
}

int VersionNumber(const std::string& text) { return std::atoi(text.c_str()); }

// A file below root that was written or moved there since the moment.
bool AnyChangedSince(const fs::path& root, std::chrono::system_clock::time_point moment) {
    std::error_code error;
    for (fs::recursive_directory_iterator entry(root, error), end; !error && entry != end; entry.increment(error)) {
        const std::optional<struct stat> status = Stat(entry->path());
        if (status && S_ISREG(status->st_mode) && ChangedSince(*status, moment)) return true;
    }
    return false;
}

// A folder on a small file system of its own: a tmpfs mounted over it, with its content, in a private
// mount namespace that a sleeping process holds. The launcher enters that namespace; the test sees
// the folder through the holder's /proc/PID/root. The mount ends with the holder.
class SmallDisk {
public:
    SmallDisk(const fs::path& folder, const fs::path& work, std::uintmax_t bytes) : folder_(folder) {
        const fs::path stash = work / "stash", ready = work / "mounted";
        fs::copy(folder, stash, fs::copy_options::recursive);
        holder_ = std::make_unique<e2e::Child>(
            std::vector<std::string>{"/usr/bin/unshare", "-m", "--propagation", "private", "/bin/sh", "-c",
                                     "mount -t tmpfs -o size=" + std::to_string(bytes / 1024) +
                                         "k,mode=0755 vorn-small \"$1\" && cp -a \"$2/.\" \"$1/\" && : >\"$3\" && exec sleep 3600",
                                     "sh", folder.string(), stash.string(), ready.string()},
            e2e::EnvironmentWith({}));
        ok_ = e2e::WaitUntil([&] { return fs::exists(ready) || !holder_->running(); }, 30000) && fs::exists(ready);
    }
    bool ok() const { return ok_; }
    // The path as the launcher inside the namespace sees it.
    fs::path Seen(const fs::path& path) const {
        return fs::path("/proc/" + std::to_string(holder_->pid()) + "/root") / path.relative_path();
    }
    std::vector<std::string> Enter() const {
        return {"/usr/bin/nsenter", "-t", std::to_string(holder_->pid()), "-m", "--"};
    }
    std::uintmax_t Free() const { return fs::space(Seen(folder_)).available; }
    // Takes all room but bytes with a file of its own beside the folder's content.
    bool LeaveFree(std::uintmax_t bytes) {
        FreeAll();
        const std::uintmax_t available = Free();
        if (available <= bytes) return available == bytes;
        const int fd = ::open(Filler().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd < 0) return false;
        const bool taken = ::posix_fallocate(fd, 0, static_cast<off_t>(available - bytes)) == 0;
        ::close(fd);
        return taken;
    }
    void FreeAll() { fs::remove(Filler()); }

private:
    fs::path Filler() const { return Seen(folder_) / "filler.bin"; }

    fs::path folder_;
    std::unique_ptr<e2e::Child> holder_;
    bool ok_ = false;
};

enum class Reach { Waiting, Struck, Passed };

class KillAnywhereTest : public e2e::DesktopTest {
protected:

    // An installation at 1001 (fresh: the launcher's folder alone, the client published) and the
    // expected tree: its client with every patch applied by 7z.
    void LayOut(bool fresh = false) {
        launcher_.reset();
        disk_.reset();
        install_.reset();
        fresh_ = fresh;
        install_ = std::make_unique<e2e::Installation>(e2e::InstallOptions{
            .patches = kPatches, .patchSize = patchBytes_, .patchRateKbPerSecond = rateKb_,
            .clientPacks = fresh ? Setting("VORN_FRESH_PACKS", 4) : 0,
            .packSize = packKb_ * 1024,
            .packRateKbPerSecond = Setting("VORN_FRESH_PACK_RATE_KB", 1024)});
        expected_ = install_->folder().parent_path() / "expected";
        errors_ = install_->folder().parent_path() / "launcher.stderr";
        if (fresh) {
            ASSERT_NO_FATAL_FAILURE(PublishedClientTo(expected_));
        } else {
            ASSERT_NO_FATAL_FAILURE(RememberAnAccount());
            fs::copy(install_->folder(), expected_, fs::copy_options::recursive);
        }
        for (int version = kLocalVersion + 1; version <= kNewestVersion; ++version) {
            const fs::path patch = install_->web() / "patch" / (std::to_string(version) + ".zip");
            const e2e::Output unpacked =
                e2e::Run({"/usr/bin/7z", "x", "-y", "-o" + expected_.string(), patch.string()}, e2e::EnvironmentWith({}));
            ASSERT_EQ(unpacked.code, 0) << unpacked.text;
        }
        testsupport::WriteFile(expected_ / "version.dat", std::to_string(kNewestVersion));
    }

    // A returning player's remembered account: no kill may lose or change it (the whole-tree comparison
    // covers it).
    void RememberAnAccount() {
        const fs::path plain = install_->home() / "rememberaccount.xml", folder = install_->folder() / "AutoPatch";
        testsupport::WriteFile(plain,
                               "<?xml version=\"1.0\" encoding=\"GB2312\" standalone=\"yes\" ?>\n<Config><Account1>"
                               "<UserName>returning</UserName><Password></Password><TimeStamp>1765700000</TimeStamp>"
                               "</Account1></Config>\n");
        fs::create_directories(folder);
        const e2e::Output made = e2e::Run(
            {VORN_TOOL_BIN, "scramble", plain.string(), (folder / "rememberaccount.dat").string()}, e2e::EnvironmentWith({}));
        ASSERT_EQ(made.code, 0) << made.text;
    }

    // The published client as it is installed: mirel.7z unpacked by 7z and the packs beside it.
    void PublishedClientTo(const fs::path& folder) {
        const fs::path published = install_->PublishedClient();
        const e2e::Output unpacked = e2e::Run(
            {"/usr/bin/7z", "x", "-y", "-o" + folder.string(), (published / "1" / "mirel.7z").string()},
            e2e::EnvironmentWith({}), 60000);
        ASSERT_EQ(unpacked.code, 0) << unpacked.text;
        packBytes_ = 0;
        for (const auto& [name, path] : FilesUnder(published)) {
            const std::string file = path.filename().string();
            if (std::find(std::begin(kPackNames), std::end(kPackNames), file) == std::end(kPackNames)) continue;
            fs::copy_file(path, folder / file);
            packBytes_ += fs::file_size(path);
        }
    }

    // The launcher by its absolute path, its standard error kept, inside the small disk's namespace
    // when there is one (the shell only redirects and becomes the launcher: the same process).
    void Launch() {
        std::vector<std::string> argv = disk_ ? disk_->Enter() : std::vector<std::string>{};
        argv.insert(argv.end(), {"/bin/sh", "-c", "exec \"$0\" 2>>\"$1\"", (install_->folder() / "vorn").string(),
                                 errors_.string()});
        startedOnDisk_ = std::chrono::system_clock::now();
        launcher_ = std::make_unique<e2e::Launcher>(*desktop_, argv, install_->LauncherEnv());
        startedAt_ = std::chrono::steady_clock::now();
        if (fresh_ && Version() == 0) InstallFromTheClientPage();
    }

    // No client installed yet: the client-download page shows and Install sends the launcher on.
    void InstallFromTheClientPage() {
        const std::optional<e2e::Rect> main = StableMainWindow();
        ASSERT_TRUE(main) << "no main window; running: " << launcher_->running();
        const e2e::Rect page = Pages(*main);
        auto shows = [&](const e2e::Picture& now) { return e2e::ClientPageShows(now, page); };
        ASSERT_TRUE(shows(desktop_->WaitForScreen("kill_fresh_client_page", shows, 60000)))
            << "the client-download page shows";
        ASSERT_TRUE(launcher_->ClickCentre(page, e2e::SkinRect("ButtonResDownStart")));
    }

    // The game folder as the launcher sees it.
    fs::path Game() const {
        const fs::path folder = fresh_ ? install_->DefaultGameFolder() : install_->folder();
        return disk_ ? disk_->Seen(folder) : folder;
    }
    std::string VersionText() const {
        std::error_code error;
        return fs::exists(Game() / "version.dat", error) ? ReadFile(Game() / "version.dat") : std::string("(none)");
    }
    int Version() const { return VersionNumber(VersionText()); }
    fs::path Staged(int version) const {
        return Game() / "AutoPatch" / "update" / "my" / "0" / (std::to_string(version) + ".zip");
    }
    fs::path Landed(int version) const {
        return Game() / "data" / ("pack-" + std::to_string(version) + ".bin");
    }

    // What the road has left on disk, for the log of each point.
    std::string State() const {
        std::ostringstream text;
        text << "version.dat " << VersionText() << ";";
        std::error_code error;
        for (const fs::directory_entry& entry : fs::directory_iterator(Staged(0).parent_path(), error))
            text << " " << entry.path().filename().string() << " " << fs::file_size(entry.path(), error);
        return text.str();
    }

    // How much of the packs this start has written: the blocks of each arriving or complete pack.
    double PackShare() const {
        double written = 0;
        for (const char* name : kPackNames)
            for (const fs::path& path : {Game() / (std::string(name) + ".jx!"), Game() / name}) {
                const std::optional<struct stat> status = Stat(path);
                if (status && ChangedSince(*status, startedOnDisk_)) written += status->st_blocks * 512.0;
            }
        return packBytes_ > 0 ? written / packBytes_ : 0;
    }

    Reach CheckClient(const KillPoint& point) const {
        if (Version() >= kLocalVersion) return Reach::Passed;
        // A file of mirel.7z: the game program.
        const std::optional<struct stat> program = Stat(Game() / install_->game());
        const bool moved = program && ChangedSince(*program, startedOnDisk_);
        switch (point.phase) {
            case Phase::PacksArriving:
                return PackShare() >= point.share ? Reach::Struck : Reach::Waiting;
            case Phase::ClientUnpacking:
                if (moved) return Reach::Passed;
                return AnyChangedSince(Game() / "AutoPatch" / "update" / "my" / "PATCHDATE", startedOnDisk_)
                           ? Reach::Struck
                           : Reach::Waiting;
            case Phase::ClientMoving:
                return moved ? Reach::Struck : Reach::Waiting;
            default:
                return Reach::Waiting;
        }
    }

    Reach Check(const KillPoint& point) const {
        if (OfTheClient(point.phase)) return CheckClient(point);
        const int version = Version();
        if (point.phase == Phase::StartUp) {
            const auto elapsed = std::chrono::steady_clock::now() - startedAt_;
            return elapsed >= std::chrono::milliseconds(static_cast<int>(point.share * kStartUpSpanMs)) ? Reach::Struck
                                                                                                       : Reach::Waiting;
        }
        if (point.phase == Phase::Applied)
            return version == point.version ? Reach::Struck : version > point.version ? Reach::Passed : Reach::Waiting;
        if (version >= point.version) return Reach::Passed;
        switch (point.phase) {
            case Phase::Downloading: {
                // The file has its whole size from the start: the blocks written tell what arrived.
                const std::optional<struct stat> arriving = Stat(Staged(point.version).string() + ".jx!");
                if (arriving && arriving->st_blocks * 512.0 >= point.share * patchBytes_) return Reach::Struck;
                return fs::exists(Staged(point.version)) ? Reach::Passed : Reach::Waiting;
            }
            case Phase::Downloaded:
                return fs::exists(Staged(point.version)) ? Reach::Struck : Reach::Waiting;
            case Phase::Unpacking: {
                // Made by this start, not left by an earlier one (the extraction sets the item's own
                // modification time, so the change time tells).
                const std::optional<struct stat> landed = Stat(Landed(point.version));
                return landed && ChangedSince(*landed, startedOnDisk_) ? Reach::Struck : Reach::Waiting;
            }
            default:
                return Reach::Waiting;
        }
    }

    // Waits for the point and strikes; false when the road went past it. The launcher runs again after.
    bool Strike(const KillPoint& point) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kPointTimeoutMs);
        Reach reach = Reach::Waiting;
        while ((reach = Check(point)) == Reach::Waiting) {
            if (!launcher_->running()) {
                ADD_FAILURE() << "the launcher ended by itself before " << Describe(point);
                return false;
            }
            if (std::chrono::steady_clock::now() >= end) {
                ADD_FAILURE() << Describe(point) << " never came; version.dat " << VersionText();
                return false;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(kPollMicroseconds));
        }
        if (reach == Reach::Passed) return false;
        // A SIGTERM counts from the moment the launcher handles it; earlier the system ends any program.
        if (point.signal == SIGTERM && !e2e::WaitUntil([&] { return CatchesTermination(launcher_->pid()); }, kSigtermEndMs))
            ADD_FAILURE() << "the launcher never took over SIGTERM";
        launcher_->process().Signal(point.signal);
        const std::optional<int> code =
            launcher_->process().WaitForExit(point.signal == SIGKILL ? kSigkillEndMs : kSigtermExitMs);
        EXPECT_TRUE(code) << Describe(point) << ": the launcher did not end";
        if (code && point.signal == SIGTERM) {
            EXPECT_EQ(*code, 0) << Describe(point) << ": a SIGTERM ends cleanly";
        }
        launcher_.reset();
        Launch();
        return true;
    }

    // Launches with room bytes free on the small disk and waits until the launcher has filled it.
    void LaunchUntilTheDiskFills(std::uintmax_t room) {
        ASSERT_TRUE(disk_->LeaveFree(room)) << room << " bytes of " << disk_->Free();
        Launch();
        ASSERT_TRUE(e2e::WaitUntil([&] { return disk_->Free() < kDiskFilled || !launcher_->running(); }, kRoadEndMs))
            << "the disk fills up; " << disk_->Free() << " bytes free";
    }
    // "Disk full" read in area as a player reads it, within a minute.
    void ExpectTheFullDiskSaid(const std::string& shot, const e2e::Rect& area, e2e::Strokes strokes) {
        auto says = [&](const e2e::Picture& now) {
            return e2e::ReadText(now, area, strokes).find("Disk full") != std::string::npos;
        };
        const e2e::Picture full = desktop_->WaitForScreen(shot, says, 60000);
        EXPECT_TRUE(says(full)) << "it reads: " << e2e::ReadText(full, area, strokes);
    }

    // The main window where it stays (a window that has just been mapped may still move to the centre).
    std::optional<e2e::Rect> StableMainWindow() {
        std::optional<e2e::Rect> main, before;
        e2e::WaitUntil(
            [&] {
                before = main;
                main = launcher_->WaitForMainWindow(60000);
                e2e::Pause(500);
                return main && before && *main == *before;
            },
            90000);
        return main;
    }

    // The road to its end after the points: the newest version and the ready page.
    void FinishRoad(const std::string& shot) {
        ASSERT_TRUE(e2e::WaitUntil([&] { return Version() == kNewestVersion || !launcher_->running(); }, kRoadEndMs));
        ASSERT_EQ(Version(), kNewestVersion) << "the launcher ended by itself";
        const std::optional<e2e::Rect> main = StableMainWindow();
        ASSERT_TRUE(main);
        // The window is painted, the download page's Stop button has given way to the ready page and
        // the login panel's buttons (Start, Sign up, the partners') show.
        const e2e::Rect title = TitleBand(*main), button = StopButton(*main), page = Pages(*main);
        auto ready = [&](const e2e::Picture& now) {
            return Painted(now, title) && Share(now, button, kStopButtonFace) < 0.05 &&
                   Share(now, page, kStopButtonFace) > 0.04;
        };
        const e2e::Picture shown = desktop_->WaitForScreen(shot, ready, 30000);
        EXPECT_TRUE(ready(shown)) << "the ready page shows; button faces cover "
                                  << Share(shown, button, kStopButtonFace) * 100 << "% of the Stop button's place and "
                                  << Share(shown, page, kStopButtonFace) * 100 << "% of the page";
        EXPECT_TRUE(launcher_->running());
        launcher_->process().Signal(SIGTERM);
        const std::optional<int> code = launcher_->process().WaitForExit(kSigtermExitMs);
        EXPECT_EQ(code.value_or(-1), 0) << "a SIGTERM on the ready page ends cleanly";
        launcher_.reset();
    }

    void ExpectTheWholeClient() {
        const std::map<std::string, fs::path> expected = FilesUnder(expected_);
        const std::map<std::string, fs::path> actual = FilesUnder(Game());
        for (const auto& [name, path] : expected) {
            const auto found = actual.find(name);
            if (found == actual.end()) {
                ADD_FAILURE() << name << " is missing";
            } else {
                EXPECT_TRUE(ReadFile(found->second) == ReadFile(path)) << name << " differs from the patched client";
            }
        }
        for (const auto& [name, path] : actual)
            EXPECT_TRUE(expected.count(name) != 0 || IsLauncherState(name)) << name << " should not be there";
        EXPECT_EQ(VersionText(), std::to_string(kNewestVersion));
        // No patch or downloader side file is left once every patch is applied.
        for (const auto& [name, path] : actual)
            EXPECT_TRUE(name.rfind("AutoPatch/update/my/0/", 0) != 0) << name << " is left behind";
    }

    void ExpectTheRegistryWhole() {
        const std::string previous = platform::SetRegistryRoot((install_->home() / "registry").string());
        platform::RegKey key;
        ASSERT_EQ(platform::RegOpenKeyEx(platform::HKEY_LOCAL_MACHINE, "SOFTWARE\\Brennic", platform::KEY_READ, &key), 0);
        std::uint32_t published = 0;
        EXPECT_EQ(platform::RegQueryDword(key, "PellLoginHandle", &published), 0) << "the published window is kept";
        if (fresh_) {
            std::string registered;
            EXPECT_EQ(ReadGamePathFromRegistry(kGameKey, &registered), 0);
            EXPECT_EQ(registered, kFreshGamePath) << "the installation registers the game folder";
        } else {
            // The patch road does not install the client, so the game's Path is never written by it.
            platform::RegKey game;
            EXPECT_NE(platform::RegOpenKeyEx(key, "VantarisOnline", platform::KEY_READ, &game), 0);
        }
        platform::SetRegistryRoot(previous);
    }

    void ExpectNoSanitizerReport() {
        const std::string errors = fs::exists(errors_) ? ReadFile(errors_) : std::string();
        for (const char* mark : {"Sanitizer", "runtime error"})
            EXPECT_EQ(errors.find(mark), std::string::npos) << "the launcher's standard error:\n" << errors;
    }

    // Roads of perRoad points each, from the seed (printed; VORN_KILL_SEED replays it), each road laid
    // out anew and ending with the whole client.
    template <std::size_t N>
    void RunRoads(bool fresh, int kills, int terms, const Phase (&phases)[N]) {
        const char* replay = std::getenv("VORN_KILL_SEED");
        const unsigned seed = replay != nullptr && *replay != '\0'
                                  ? static_cast<unsigned>(std::strtoul(replay, nullptr, 10))
                                  : std::random_device{}();
        const std::vector<KillPoint> points = DrawPoints(seed, kills, terms, phases);
        const std::size_t perRoad = std::max(1, Setting("VORN_KILL_ROAD_POINTS", static_cast<int>(points.size())));
        std::cout << "kill points from seed " << seed << " (replay: VORN_KILL_SEED=" << seed << ")" << std::endl;
        RecordProperty("seed", std::to_string(seed));

        int struck = 0, passed = 0;
        for (std::size_t first = 0; first < points.size(); first += perRoad) {
            ASSERT_NO_FATAL_FAILURE(LayOut(fresh));
            ASSERT_NO_FATAL_FAILURE(Launch());
            const std::size_t end = std::min(points.size(), first + perRoad);
            // Each road's points in the order it meets them.
            std::vector<KillPoint> road(points.begin() + first, points.begin() + end);
            std::stable_sort(road.begin(), road.end(),
                             [](const KillPoint& a, const KillPoint& b) { return a.place < b.place; });
            for (const KillPoint& point : road) {
                const bool hit = Strike(point);
                std::cout << (hit ? "  struck: " : "  passed: ") << Describe(point) << " (" << State() << ")"
                          << std::endl;
                (hit ? struck : passed)++;
                if (HasFatalFailure()) return;
            }
            ASSERT_NO_FATAL_FAILURE(FinishRoad(fresh ? "kill_fresh_ready" : "kill_ready"));
            ExpectTheWholeClient();
            ExpectTheRegistryWhole();
            ExpectNoSanitizerReport();
            if (HasFailure()) break;
        }
        std::cout << struck << " points struck, " << passed << " passed by the road (seed " << seed << ")" << std::endl;
    }

    long patchBytes_ = static_cast<long>(Setting("VORN_KILL_PATCH_KB", 3072)) * 1024;
    long packKb_ = static_cast<long>(Setting("VORN_FRESH_PACK_KB", 2048));
    bool fresh_ = false;         // the road starts from a fresh installation
    std::uintmax_t packBytes_ = 0;  // the published packs' bytes
    int rateKb_ = Setting("VORN_KILL_RATE_KB", 1024);
    // Destroyed in reverse: the launcher, then its servers (the display, a base member, goes last).
    std::unique_ptr<e2e::Installation> install_;
    std::unique_ptr<SmallDisk> disk_;  // the game folder's own small file system, when a test gives it one
    std::unique_ptr<e2e::Launcher> launcher_;
    fs::path expected_, errors_;
    std::chrono::steady_clock::time_point startedAt_;
    std::chrono::system_clock::time_point startedOnDisk_;
};

TEST_F(KillAnywhereTest, EveryKillResumesToTheWholePatchedClient) {
    RunRoads(false, Setting("VORN_KILL_POINTS", 3), Setting("VORN_TERM_POINTS", 2), kPhases);
}

// From the launcher's folder alone: the whole client over HTTPS, then the patch road.
TEST_F(KillAnywhereTest, EveryKillOnAFreshInstallationResumesToTheWholePatchedClient) {
    RunRoads(true, Setting("VORN_FRESH_POINTS", 3), Setting("VORN_FRESH_TERM_POINTS", 1), kFreshPhases);
}


// A drive that fills up while the client arrives: the page says the disk is full, nothing counts as
// installed, and once there is room the retry that follows completes the installation and the road.
TEST_F(KillAnywhereTest, AFullDriveWhileTheClientArrivesIsSaidAndTheInstallationCompletesOnceThereIsRoom) {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting a file system of the drive's own needs root";
    packKb_ = 16384;  // the packs outweigh mirel.7z, whose room is given back once it is unpacked
    ASSERT_NO_FATAL_FAILURE(LayOut(true));
    const fs::path mirel = install_->PublishedClient() / "1" / "mirel.7z", unpacked = expected_.parent_path() / "mirel";
    const e2e::Output made = e2e::Run({"/usr/bin/7z", "x", "-y", "-o" + unpacked.string(), mirel.string()},
                                      e2e::EnvironmentWith({}), 60000);
    ASSERT_EQ(made.code, 0) << made.text;
    // Room for mirel.7z, its files and half of the packs.
    const std::uintmax_t room = fs::file_size(mirel) + BytesUnder(unpacked) + packBytes_ / 2;
    const fs::path drive = install_->home() / "c";
    disk_ = std::make_unique<SmallDisk>(drive, install_->folder().parent_path(), BytesUnder(drive) + room + kHeadroom);
    if (!disk_->ok()) GTEST_SKIP() << "no tmpfs can be mounted in a mount namespace of its own here";
    ASSERT_NO_FATAL_FAILURE(LaunchUntilTheDiskFills(room));
    const std::optional<e2e::Rect> main = StableMainWindow();
    ASSERT_TRUE(main);
    ExpectTheFullDiskSaid("disk_full_client", StatusText(*main), e2e::Strokes::Light);
    EXPECT_TRUE(launcher_->running());
    EXPECT_EQ(Version(), 0) << "nothing counts as installed";

    disk_->FreeAll();
    ASSERT_NO_FATAL_FAILURE(FinishRoad("disk_full_client_ready"));
    ExpectTheWholeClient();
    ExpectTheRegistryWhole();
    ExpectNoSanitizerReport();
}

}  // namespace

namespace {

// The road's shortest end: a client up to date at the start shows the whole login panel at once (its
// picture, fields and buttons; the main dialog's pending fill used to cover the panel shown first).
TEST_F(KillAnywhereTest, AClientUpToDateAtTheStartShowsTheWholeLoginPanel) {
    ASSERT_NO_FATAL_FAILURE(LayOut());
    testsupport::WriteFile(install_->folder() / "version.dat", std::to_string(kNewestVersion));
    Launch();
    FinishRoad("up_to_date_ready");
}

// A game folder that fills up, first while the patches arrive (the download waits for room and
// goes on by itself), then while a patch is unpacked (the launcher says the patch could not be
// unpacked): the client installed before stays as it was, nothing counts as installed, and with room
// again OK and Retry bring the road to its end.
TEST_F(KillAnywhereTest, AFullGameFolderKeepsTheClientAndTheRoadCompletesOnceThereIsRoom) {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting a file system of the game folder's own needs root";
    ASSERT_NO_FATAL_FAILURE(LayOut());
    disk_ = std::make_unique<SmallDisk>(install_->folder(), install_->folder().parent_path(),
                                        BytesUnder(install_->folder()) + kHeadroom);
    if (!disk_->ok()) GTEST_SKIP() << "no tmpfs can be mounted in a mount namespace of its own here";
    std::map<std::string, std::string> before;
    for (const auto& [name, path] : FilesUnder(Game())) before[name] = ReadFile(path);
    auto expectTheClientKept = [&](const char* stage) {
        EXPECT_TRUE(launcher_->running()) << stage;
        EXPECT_EQ(VersionText(), std::to_string(kLocalVersion)) << stage << ": nothing counts as installed";
        for (const auto& [name, bytes] : before)
            EXPECT_TRUE(fs::exists(Game() / name) && ReadFile(Game() / name) == bytes) << stage << ": " << name << " is not kept";
    };

    // Room for half of the three patches.
    ASSERT_NO_FATAL_FAILURE(LaunchUntilTheDiskFills(patchBytes_ * 3 / 2));
    const std::optional<e2e::Rect> main = StableMainWindow();
    ASSERT_TRUE(main);
    ExpectTheFullDiskSaid("disk_full_download", BarText(*main), e2e::Strokes::White);
    expectTheClientKept("full while downloading");

    // Room for the rest of the patches and half of the first one unpacked.
    const std::vector<std::string> windows = launcher_->Windows();
    ASSERT_TRUE(disk_->LeaveFree(patchBytes_ * 2));
    const platform::RECT html = e2e::SkinRect("Html");
    const e2e::Rect news{main->x + html.left, main->y + html.top, html.right - html.left, html.bottom - html.top};
    const std::optional<e2e::Shown> box = launcher_->WaitForNewWindow(windows, news, kRoadEndMs);
    ASSERT_TRUE(box) << "a full folder while unpacking is reported; " << disk_->Free() << " bytes free, version.dat "
                     << VersionText();
    e2e::Pause(1000);
    desktop_->Screenshot("disk_full_unpacking");
    expectTheClientKept("full while unpacking");

    disk_->FreeAll();
    ASSERT_TRUE(launcher_->ClickCentre(box->place, e2e::SkinRect("ButtonBoxOK")));
    ASSERT_TRUE(e2e::WaitUntil([&] { return launcher_->Windows().size() < windows.size() + 1; }, 10000)) << "OK closes it";
    e2e::Pause(1000);
    const e2e::Rect retry = StopButton(*main);
    ASSERT_TRUE(desktop_->Click(retry.x + retry.width / 2, retry.y + retry.height / 2)) << "Retry";
    ASSERT_NO_FATAL_FAILURE(FinishRoad("disk_full_ready"));
    ExpectTheWholeClient();
    ExpectNoSanitizerReport();
}

}  // namespace
