// The real `vorn` installing the whole client as a player without the game meets it: an empty drive
// C:, a launcher folder without the game, and the client (mirel.7z made by 7z, resource packs, check
// list, version.dat) served by nginx with TLS under a CA made for the test, which the launcher trusts
// through AutoHttps.dat. Each test runs on a desktop of its own; screenshots go to the build's
// artefacts folder (e2e_install_*.png).
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <regex>
#include <sstream>

#include "common/GameDirectory.h"
#include "platform/Registry.h"
#include "tests/e2e/DesktopTest.h"
#include "tests/e2e/E2eSupport.h"
#include "tests/support/FreePort.h"

namespace fs = std::filesystem;
using testsupport::ReadFile;

namespace {

constexpr int kShowMs = 120000;
constexpr int kInstallMs = 180000;
constexpr int kQuestionMs = 30000;
constexpr const char* kGameKey = "SOFTWARE\\Brennic\\VantarisOnline";
constexpr std::uint32_t kButtonLooks[] = {0x6A4E1E, 0x8A6A2A, 0x3A2A10};  // normal, hover, pressed
constexpr std::uint32_t kExitLooks[] = {0x401818, 0x702020, 0x200808};
constexpr std::uint32_t kCutAwayGreen = 0x00FF00;   // around the install-location dialog's picture
constexpr std::uint32_t kDialogPanel = 0x14121E;    // the install-location dialog's ground
const char* const kPacks[] = {"vx.tpd", "data.tpd", "vx_1.tpd", "data_1.tpd"};

// A button drawn at place: the pixel left of its caption has one of its looks.
template <std::size_t N>
bool ButtonShows(const e2e::Picture& now, const e2e::Rect& place, const std::uint32_t (&looks)[N]) {
    const std::uint32_t pixel = now.At(place.x + 6, place.y + place.height / 2);
    return std::any_of(std::begin(looks), std::end(looks), [&](std::uint32_t look) { return e2e::Near(pixel, look); });
}

// The pixels of area lit by the progress bar's green light.
int LitPixels(const e2e::Picture& now, const e2e::Rect& area) {
    return now.Count(area, [](std::uint32_t pixel) {
        const int red = int(pixel >> 16), green = int((pixel >> 8) & 0xFF), blue = int(pixel & 0xFF);
        return green > red + 40 && green > blue + 40;
    });
}

// "<received> MB / <total> MB" in a progress text, both above 0 and no more received than the total.
bool ShowsSizesUnderWay(const std::string& text) {
    static const std::regex sizes(R"((\d+) ?MB ?/ ?(\d+) ?MB)");
    std::smatch found;
    if (!std::regex_search(text, found, sizes)) return false;
    const long received = std::stol(found[1]), total = std::stol(found[2]);
    return received > 0 && total > 0 && received <= total;
}

// The pixels of area that are not the install-location dialog's ground: its drawn text.
int TextPixels(const e2e::Picture& now, const e2e::Rect& area) {
    return now.Count(area, [](std::uint32_t pixel) { return !e2e::Near(pixel, kDialogPanel); });
}

std::map<std::string, std::string> FilesBelow(const fs::path& folder) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.is_regular_file()) files[fs::relative(entry.path(), folder).string()] = ReadFile(entry.path());
    return files;
}

// The arguments of a .desktop file's Exec line as the Desktop Entry rules split them: the value is a
// string value first (\s \n \t \r \\), then double quotes group an argument in which \" \` \$ \\ stand
// for the character; "%%" is a percent sign.
std::vector<std::string> ExecArguments(const std::string& entry) {
    std::istringstream lines(entry);
    std::string value;
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("Exec=", 0) == 0) value = line.substr(5);
    std::string text;
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] != '\\' || i + 1 == value.size()) {
            text += value[i];
            continue;
        }
        const char next = value[++i];
        text += next == 's' ? ' ' : next == 'n' ? '\n' : next == 't' ? '\t' : next == 'r' ? '\r' : next;
    }
    std::vector<std::string> arguments;
    std::string current;
    bool quoted = false, any = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quoted && c == '\\' && i + 1 < text.size()) {
            current += text[++i];
        } else if (c == '"') {
            quoted = !quoted;
            any = true;
        } else if (c == ' ' && !quoted) {
            if (any || !current.empty()) arguments.push_back(current);
            current.clear();
            any = false;
        } else if (c == '%' && i + 1 < text.size() && text[i + 1] == '%') {
            current += text[++i];
        } else {
            current += c;
        }
    }
    if (any || !current.empty()) arguments.push_back(current);
    return arguments;
}

struct ClientOptions {
    int packs = 4;
    long packSize = 1 << 20;
    int packRateKbPerSecond = 0;  // nginx's limit on each pack download; 0: none
};

// A fresh installation laid out by scripts/layout.sh --client: the launcher's folder without the
// game, an empty drive C:, and the whole client at version 1001 on an nginx with TLS; the pages on a
// plain nginx; the version server answers READY for 1001.
class PublishedClient {
public:
    explicit PublishedClient(const ClientOptions& options)
        : launcherFolder_(root_ / "Vantaris Launcher"),
          home_(root_ / "home"),
          web_(root_ / "web"),
          ca_(testsupport::MakeTestCa(root_ / "ca", "Vorn Install CA")) {
        fs::create_directories(web_);
        testsupport::NginxOptions pages;
        pages.http = "  types { text/html html; }";
        pages_ = std::make_unique<testsupport::Nginx>(web_, pages);
        client_ = e2e::StartClientServer(web_, ca_, options.packRateKbPerSecond);
        const fs::path caFile = root_ / "ca.pem";
        testsupport::WriteFile(caFile, ca_.caPem);
        const fs::path table = root_ / "versionserver.table";
        const e2e::Output layout = e2e::Run(
            {"/bin/bash", std::string(VORN_SOURCE_DIR) + "/scripts/layout.sh", "--build", VORN_BINARY_DIR, "--install",
             launcherFolder_.string(), "--home", home_.string(), "--web", web_.string(), "--table", table.string(),
             "--web-port", std::to_string(pages_->port()), "--version-port", std::to_string(versionPort_.port()),
             "--patches", "0", "--ca", caFile.string(), "--client", std::to_string(client_->port()), "--packs",
             std::to_string(options.packs), "--pack-size", std::to_string(options.packSize), "--game", game_},
            e2e::EnvironmentWith({}), 120000);
        if (layout.code != 0) throw std::runtime_error("layout failed: " + layout.text);
        versionServer_ = e2e::StartVersionServer(versionPort_.port(), table, root_ / "versionserver.log");
    }

    fs::path Launcher() const { return launcherFolder_ / "vorn"; }
    // The game client's program name.
    const std::string& game() const { return game_; }
    const fs::path& home() const { return home_; }
    e2e::Environment LauncherEnv() const { return e2e::ReadEnvironmentFile(home_ / "launcher.env"); }
    // The install folder the client-download page chooses: the largest fixed drive, C:.
    fs::path DefaultGameFolder() const { return home_ / "c" / "Program Files (x86)" / "Korvath" / "Vantaris Online"; }
    // How often the version server was asked about version.
    int VersionQueries(const std::string& version) const {
        const fs::path log = root_ / "versionserver.log";
        const std::string text = fs::exists(log) ? ReadFile(log) : std::string();
        int count = 0;
        for (std::size_t at = text.find(version); at != std::string::npos; at = text.find(version, at + 1)) ++count;
        return count;
    }
    // mirel.7z carries zeroBytes more, in one file of zeros (data3/zeros.bin) that takes a while to unpack;
    // its check-list line is made anew.
    void GrowMirel(std::uintmax_t zeroBytes) const {
        const fs::path source = root_ / "grown" / "data3", mirel = web_ / "client" / "1" / "mirel.7z";
        fs::create_directories(source);
        testsupport::WriteFile(source / "zeros.bin", "");
        fs::resize_file(source / "zeros.bin", zeroBytes);
        const e2e::Output added =
            e2e::Run({"/usr/bin/7z", "a", "-t7z", "-mx=1", mirel.string(), source.string()}, e2e::EnvironmentWith({}), 120000);
        ASSERT_EQ(added.code, 0) << added.text;
        const e2e::Output line = e2e::Run({VORN_TOOL_BIN, "checkline", mirel.string(), "mirel.7z", "1", "client"},
                                          e2e::EnvironmentWith({}));
        ASSERT_EQ(line.code, 0) << line.text;
        const fs::path list = web_ / "client" / "1001" / "checkdownloadlist.dat";
        const std::string lines = ReadFile(list);
        ASSERT_EQ(lines.rfind("mirel.7z[", 0), 0u) << lines;
        testsupport::WriteFile(list, line.text + lines.substr(lines.find('\n') + 1));
    }
    fs::path Pack(const std::string& name) const {
        return web_ / "client" / (name.find("_1.") != std::string::npos ? "3" : "2") / name;
    }
    // Every file of the published client by its path in the game folder: mirel.7z unpacked by 7z,
    // and the packs.
    std::map<std::string, std::string> Files() const {
        const fs::path unpacked = root_ / "published";
        fs::remove_all(unpacked);
        const e2e::Output x = e2e::Run({"/usr/bin/7z", "x", "-y", "-o" + unpacked.string(),
                                        (web_ / "client" / "1" / "mirel.7z").string()},
                                       e2e::EnvironmentWith({}), 60000);
        EXPECT_EQ(x.code, 0) << x.text;
        std::map<std::string, std::string> files = FilesBelow(unpacked);
        for (const char* pack : kPacks)
            if (fs::exists(Pack(pack))) files[pack] = ReadFile(Pack(pack));
        return files;
    }
    // nginx's requests for the client that carried a body, as "<uri> <Range header> <status>", from the
    // from-th logged request on.
    std::vector<std::string> BodyRequests(std::size_t from = 0) const {
        std::vector<std::string> found;
        const std::vector<std::string> log = client_->AccessLog();
        for (std::size_t i = from; i < log.size(); ++i) {
            std::istringstream fields(log[i]);
            std::string uri, range, status, bytes;
            fields >> uri >> range >> status >> bytes;
            if (bytes != "0") found.push_back(uri + " " + range + " " + status);
        }
        return found;
    }
    std::size_t RequestsSoFar() const { return client_->AccessLog().size(); }
    // Launch events that reached the local web server (the lay-out points the launcher there).
    std::size_t LaunchEvents() const {
        const std::vector<std::string> log = pages_->AccessLog();
        return std::count_if(log.begin(), log.end(),
                             [](const std::string& line) { return line.rfind("/mobile/event ", 0) == 0; });
    }

private:
    testsupport::TempDir root_;
    fs::path launcherFolder_, home_, web_;
    std::string game_ = e2e::UniqueGameName();
    testsupport::TestCa ca_;
    testsupport::ReservedPort versionPort_;  // named by the lay-out before its server starts
    std::unique_ptr<testsupport::Nginx> pages_, client_;
    std::unique_ptr<e2e::Child> versionServer_;
};

class InstallTest : public e2e::DesktopTest {
protected:
    void Publish(const ClientOptions& options) { client_ = std::make_unique<PublishedClient>(options); }
    // Starts the launcher of the launcher's folder and waits for the client-download page.
    void StartOnTheClientPage(const std::string& shot) {
        launcher_ = std::make_unique<e2e::Launcher>(*desktop_, std::vector<std::string>{client_->Launcher().string()},
                                                    client_->LauncherEnv());
        std::optional<e2e::Rect> main = launcher_->WaitForMainWindow();
        ASSERT_TRUE(main) << "no main window; running: " << launcher_->running();
        main_ = *main;
        const e2e::Picture page = desktop_->WaitForScreen(
            shot, [&](const e2e::Picture& now) { return ClientPageShows(now); }, kShowMs);
        ASSERT_TRUE(ClientPageShows(page)) << "the client-download page shows";
    }

    e2e::Rect Page() const { return e2e::OnScreen(main_, e2e::SkinRect("DownInfo")); }
    e2e::Rect News() const { return e2e::OnScreen(main_, e2e::SkinRect("Html")); }
    e2e::Rect InPage(const std::string& name) const { return e2e::OnScreen(Page(), e2e::SkinRect(name)); }
    // The download page's progress bar and the place of its text.
    e2e::Rect Bar() const { return InPage("DownAllprogress"); }
    e2e::Rect BarText() const { return e2e::OnScreen(Bar(), e2e::SkinRect("TextProgress")); }
    bool BarShowsSizesUnderWay(const e2e::Picture& now) const { return ShowsSizesUnderWay(e2e::ReadText(now, BarText())); }
    bool ClientPageShows(const e2e::Picture& now) const { return e2e::ClientPageShows(now, Page()); }
    // The painted main window with the login panel's Start button, and neither the stop or install
    // button of the download pages nor the client-download page's notice.
    bool ReadyPageShows(const e2e::Picture& now) const {
        return ButtonShows(now, e2e::OnScreen(main_, e2e::SkinRect("ButtonExit")), kExitLooks) &&
               ButtonShows(now, InPage("ButtonStart"), kButtonLooks) &&
               !ButtonShows(now, InPage("ButtonStop"), kButtonLooks) && !ClientPageShows(now);
    }
    bool ClickInPage(const std::string& name) const {
        const e2e::Rect page = Page();
        return launcher_->ClickCentre(page, e2e::SkinRect(name));
    }
    // A dialog of the launcher opened by clicking the page's button name, once painted (saved as shot).
    std::optional<e2e::Shown> OpenFromPage(const std::string& name, const std::string& shot) {
        const std::vector<std::string> before = launcher_->Windows();
        const e2e::Picture unopened = desktop_->Screenshot(shot);
        if (!ClickInPage(name)) return std::nullopt;
        std::optional<e2e::Shown> opened = launcher_->WaitForNewWindow(before, News(), kQuestionMs);
        if (opened) {
            const e2e::Rect& box = opened->place;
            desktop_->WaitForScreen(
                shot, [&](const e2e::Picture& now) { return now.Differences(unopened, box) > box.width * box.height / 2; },
                5000);
        }
        return opened;
    }
    // Every published file is in the game folder with the same bytes, programs still programs.
    void ExpectInstalled(const fs::path& game) const {
        ASSERT_TRUE(fs::is_directory(game)) << game;
        const std::map<std::string, std::string> published = client_->Files();
        ASSERT_GT(published.size(), 10u);
        for (const auto& [path, bytes] : published) {
            const fs::path installed = game / path;
            ASSERT_TRUE(fs::is_regular_file(installed)) << path;
            EXPECT_TRUE(ReadFile(installed) == bytes) << path << " differs";
        }
        EXPECT_NE(fs::status(game / "vorn").permissions() & fs::perms::owner_exec, fs::perms::none);
        EXPECT_NE(fs::status(game / client_->game()).permissions() & fs::perms::owner_exec, fs::perms::none);
    }
    // Waits until the launcher downloads every pack, after mirel.7z's files came into the game folder.
    bool WaitForPacksArriving(const fs::path& game) const {
        return e2e::WaitUntil(
            [&] {
                if (!fs::exists(game / "vorn") || fs::file_size(game / "vorn") != fs::file_size(client_->Launcher()))
                    return false;
                for (const char* pack : kPacks) {
                    const fs::path arriving = game / (std::string(pack) + ".jx!");
                    if (!fs::exists(arriving) || fs::file_size(arriving) < 64 * 1024) return false;
                }
                return true;
            },
            kShowMs);
    }
    // How much of each pack is in the game folder (the arriving file, or the pack once complete).
    std::map<std::string, std::uintmax_t> PackBytes(const fs::path& game) const {
        std::map<std::string, std::uintmax_t> sizes;
        for (const char* pack : kPacks) {
            const fs::path arriving = game / (std::string(pack) + ".jx!");
            sizes[pack] = fs::exists(arriving) ? fs::file_size(arriving) : fs::exists(game / pack) ? fs::file_size(game / pack) : 0;
        }
        return sizes;
    }
    // Waits until no pack grows for two seconds.
    std::map<std::string, std::uintmax_t> SettledPackBytes(const fs::path& game) const {
        std::map<std::string, std::uintmax_t> last = PackBytes(game);
        e2e::WaitUntil(
            [&] {
                e2e::Pause(2000);
                std::map<std::string, std::uintmax_t> now = PackBytes(game);
                std::swap(now, last);
                return now == last;
            },
            30000);
        return last;
    }
    // After the from-th request: each pack asked only from where its bytes ended (nothing when it was
    // complete), and mirel.7z at most once when it may be fetched again, else not at all.
    void ExpectOnlyTheMissingRangesAsked(const std::map<std::string, std::uintmax_t>& had, std::size_t from,
                                         bool mirelAgain) const {
        const std::vector<std::string> asked = client_->BodyRequests(from);
        for (const char* pack : kPacks) {
            const std::string uri = "/client/" + client_->Pack(pack).parent_path().filename().string() + "/" + pack;
            std::vector<std::string> forPack;
            std::copy_if(asked.begin(), asked.end(), std::back_inserter(forPack),
                         [&](const std::string& line) { return line.rfind(uri + " ", 0) == 0; });
            const std::uintmax_t size = fs::file_size(client_->Pack(pack));
            if (had.at(pack) == size) {
                EXPECT_TRUE(forPack.empty()) << pack << " was complete";
            } else {
                ASSERT_GT(had.at(pack), 0u) << pack;
                EXPECT_EQ(forPack, std::vector<std::string>{uri + " \"bytes=" + std::to_string(had.at(pack)) + "-\" 206"})
                    << pack;
            }
        }
        const auto mirel = std::count_if(asked.begin(), asked.end(), [](const std::string& line) {
            return line.rfind("/client/1/mirel.7z ", 0) == 0;
        });
        EXPECT_LE(mirel, mirelAgain ? 1 : 0);
    }

    // A slow client; the launcher started on its client-download page, Install clicked, and the packs
    // arriving in the default folder.
    void InstallSlowlyToTheDefaultFolder(const std::string& shot) {
        Publish({.packs = 4, .packSize = 3 << 20, .packRateKbPerSecond = 64});
        StartOnTheClientPage(shot);
        ASSERT_TRUE(ClickInPage("ButtonResDownStart"));
        ASSERT_TRUE(WaitForPacksArriving(client_->DefaultGameFolder()));
    }
    // The download goes on to the end, asking only for what was missing, and the ready page follows.
    void ExpectCompletedAfter(const std::map<std::string, std::uintmax_t>& had, std::size_t asked, bool mirelAgain,
                              const std::string& shot) {
        const fs::path game = client_->DefaultGameFolder();
        ASSERT_TRUE(e2e::WaitUntil([&] { return fs::exists(game / "version.dat"); }, kInstallMs));
        ExpectOnlyTheMissingRangesAsked(had, asked, mirelAgain);
        ExpectInstalled(game);
        ASSERT_TRUE(e2e::WaitUntil([&] { return client_->VersionQueries("1001") >= 1; }, kShowMs));
        EXPECT_TRUE(ReadyPageShows(
            desktop_->WaitForScreen(shot, [&](const e2e::Picture& now) { return ReadyPageShows(now); }, 30000)));
    }

    // Destroyed in reverse: the launcher, then the servers (the display, a base member, goes last).
    std::unique_ptr<PublishedClient> client_;
    std::unique_ptr<e2e::Launcher> launcher_;
    e2e::Rect main_;
};

TEST_F(InstallTest, TheChosenFolderGetsTheWholeClientAndItsShortcutStartsTheInstalledLauncher) {
    Publish({.packs = 4, .packSize = 1 << 20, .packRateKbPerSecond = 1024});
    StartOnTheClientPage("install_client_page");
    EXPECT_TRUE(fs::is_empty(client_->home() / "c")) << "drive C: starts empty";

    // More options: the install-location dialog with the default folder; another folder is typed in.
    std::optional<e2e::Shown> dialog = OpenFromPage("ButtonMoreOption", "install_location");
    ASSERT_TRUE(dialog) << "the install-location dialog opens; running: " << launcher_->running();
    ASSERT_TRUE(launcher_->ClickCentre(dialog->place, e2e::SkinRect("EditDownResInstall")));
    desktop_->X({"/usr/bin/xdotool", "key", "ctrl+a"});
    desktop_->X({"/usr/bin/xdotool", "type", "--delay", "30", "C:\\Games\\Vantaris Online\\"});
    e2e::Pause(500);
    const e2e::Picture chosen = desktop_->Screenshot("install_location_chosen");
    const e2e::Rect& box = dialog->place;
    EXPECT_FALSE(e2e::Near(chosen.At(box.x + 1, box.y + 1), kCutAwayGreen)) << "the dialog's shape cuts its corners away";
    EXPECT_GT(TextPixels(chosen, e2e::OnScreen(box, e2e::SkinRect("StaticDownResDisk"))), 50) << "the free space shows";
    ASSERT_TRUE(launcher_->ClickCentre(dialog->place, e2e::SkinRect("ButtonDownResBeginInstall")));

    const fs::path game = client_->home() / "c" / "Games" / "Vantaris Online";
    ASSERT_TRUE(e2e::WaitUntil([&] { return fs::exists(game / "vx.tpd.jx!"); }, kShowMs))
        << "the packs arrive in the folder shown";
    desktop_->Screenshot("install_downloading");
    ASSERT_TRUE(e2e::WaitUntil([&] { return fs::exists(game / "version.dat"); }, kInstallMs));
    ExpectInstalled(game);
    EXPECT_FALSE(fs::exists(client_->DefaultGameFolder()));
    EXPECT_GT(client_->LaunchEvents(), 0u) << "the download's launch events stay on this machine";

    // The road goes on to the version check of the installed client and the ready page.
    ASSERT_TRUE(e2e::WaitUntil([&] { return client_->VersionQueries("1001") >= 1; }, kShowMs));
    const e2e::Picture ready = desktop_->WaitForScreen(
        "install_ready", [&](const e2e::Picture& now) { return ReadyPageShows(now); }, 30000);
    EXPECT_TRUE(ReadyPageShows(ready));

    const std::string previousRoot = platform::SetRegistryRoot((client_->home() / "registry").string());
    std::string registered;
    EXPECT_EQ(ReadGamePathFromRegistry(kGameKey, &registered), 0);
    platform::SetRegistryRoot(previousRoot);
    EXPECT_EQ(registered, "C:\\Games\\Vantaris Online\\");

    const fs::path shortcut = client_->home() / "Desktop" / "Vantaris Online.desktop";
    ASSERT_TRUE(fs::exists(shortcut));
    const std::vector<std::string> exec = ExecArguments(ReadFile(shortcut));
    ASSERT_EQ(exec, std::vector<std::string>{(game / "vorn").string()}) << ReadFile(shortcut);

    // The player leaves the launcher that installed, and starts the game from the desktop.
    launcher_.reset();
    const int checked = client_->VersionQueries("1001");
    launcher_ = std::make_unique<e2e::Launcher>(*desktop_, exec, client_->LauncherEnv());
    std::optional<e2e::Rect> main = launcher_->WaitForMainWindow();
    ASSERT_TRUE(main) << "the installed launcher shows; running: " << launcher_->running();
    main_ = *main;
    ASSERT_TRUE(e2e::WaitUntil([&] { return client_->VersionQueries("1001") > checked; }, kShowMs))
        << "the installed launcher checks its own version";
    const e2e::Picture installedReady = desktop_->WaitForScreen(
        "install_shortcut_ready", [&](const e2e::Picture& now) { return ReadyPageShows(now); }, 30000);
    EXPECT_TRUE(ReadyPageShows(installedReady));
    EXPECT_TRUE(launcher_->running()) << "started as itself, nothing handed over to the updater";
    EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(launcher_->pid()) + "/exe"), game / "vorn");
}

TEST_F(InstallTest, WhileThePacksArriveThePageShowsHowMuchOfHowMuchHasComeAndTheBarGrows) {
    InstallSlowlyToTheDefaultFolder("install_progress_client_page");
    if (HasFatalFailure()) return;
    const e2e::Picture sized = desktop_->WaitForScreen(
        "install_progress_sizes", [&](const e2e::Picture& now) { return BarShowsSizesUnderWay(now); }, 30000);
    ASSERT_TRUE(BarShowsSizesUnderWay(sized)) << "the bar reads: " << e2e::ReadText(sized, BarText());
    const int lit = LitPixels(sized, Bar());
    EXPECT_GT(lit, 0) << "part of the client is here";
    const e2e::Picture later = desktop_->WaitForScreen(
        "install_progress_grown", [&](const e2e::Picture& now) { return LitPixels(now, Bar()) > lit; }, 30000);
    EXPECT_GT(LitPixels(later, Bar()), lit) << "the bar grows";
    EXPECT_TRUE(BarShowsSizesUnderWay(later)) << "the bar reads: " << e2e::ReadText(later, BarText());
}

// Small packs are in before mirel.7z, grown to a gigabyte of zeros, is unpacked: the unpacking's reports
// are the page's only ones then.
TEST_F(InstallTest, WhileMirelIsUnpackedThePageSaysSoAndItsBarShowsHowFar) {
    Publish({.packs = 4, .packSize = 1 << 16});
    client_->GrowMirel(std::uintmax_t(1) << 30);
    if (HasFatalFailure()) return;
    StartOnTheClientPage("install_unpack_client_page");
    ASSERT_TRUE(ClickInPage("ButtonResDownStart"));
    const auto unpacking = [&](const e2e::Picture& now) {
        return e2e::ReadText(now, BarText()).find("Decompressing files") != std::string::npos;
    };
    const e2e::Picture shown = desktop_->WaitForScreen("install_unpacking", unpacking, kShowMs);
    ASSERT_TRUE(unpacking(shown)) << "the bar reads: " << e2e::ReadText(shown, BarText());
    EXPECT_GT(LitPixels(shown, Bar()), 0) << "the bar shows how much is unpacked";
    EXPECT_FALSE(ButtonShows(shown, InPage("ButtonStop"), kButtonLooks)) << "no stop while unpacking";
    const fs::path game = client_->DefaultGameFolder();
    ASSERT_TRUE(e2e::WaitUntil([&] { return fs::exists(game / "version.dat"); }, kInstallMs));
    EXPECT_EQ(fs::file_size(game / "data3" / "zeros.bin"), std::uintmax_t(1) << 30);
}

TEST_F(InstallTest, StopShowsTheStoppedPageAndRetryAsksOnlyForTheMissingRanges) {
    InstallSlowlyToTheDefaultFolder("install_stop_client_page");
    if (HasFatalFailure()) return;
    const fs::path game = client_->DefaultGameFolder();
    const e2e::Picture downloading = desktop_->Screenshot("install_stop_downloading");

    std::optional<e2e::Shown> question = OpenFromPage("ButtonStop", "install_stop_question");
    ASSERT_TRUE(question) << "Stop asks first";
    ASSERT_TRUE(launcher_->ClickCentre(question->place, e2e::SkinRect("ButtonBoxOK")));
    const std::map<std::string, std::uintmax_t> had = SettledPackBytes(game);
    const std::size_t asked = client_->RequestsSoFar();
    const e2e::Rect stop = InPage("ButtonStop");
    const e2e::Picture stopped = desktop_->WaitForScreen(
        "install_stopped", [&](const e2e::Picture& now) { return now.Differences(downloading, stop) > 100; }, 20000);
    EXPECT_GT(stopped.Differences(downloading, stop), 100) << "Retry takes the place of Stop";
    EXPECT_FALSE(fs::exists(game / "version.dat"));

    ASSERT_TRUE(ClickInPage("ButtonStop"));  // Retry, in the same place
    ExpectCompletedAfter(had, asked, false, "install_stop_ready");
}

TEST_F(InstallTest, KilledDuringTheDownloadTheNextStartCompletesWithTheSameBytes) {
    InstallSlowlyToTheDefaultFolder("install_kill_client_page");
    if (HasFatalFailure()) return;
    ASSERT_EQ(::kill(launcher_->pid(), SIGKILL), 0);
    ASSERT_TRUE(e2e::WaitUntil([&] { return !launcher_->running(); }, 10000));
    const std::map<std::string, std::uintmax_t> had = PackBytes(client_->DefaultGameFolder());
    const std::size_t asked = client_->RequestsSoFar();

    // Nothing was installed: the launcher starts on the client-download page again. A new launcher
    // fetches mirel.7z once more unless the killed one had not deleted it yet, and resumes the packs.
    StartOnTheClientPage("install_kill_restarted");
    ASSERT_TRUE(ClickInPage("ButtonResDownStart"));
    ExpectCompletedAfter(had, asked, true, "install_kill_ready");
}

}  // namespace
