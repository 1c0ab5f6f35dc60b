// Where a fresh installation goes: the fixed drive with the most free whole gigabytes, and the free
// space of the drive under a chosen folder, with drives mapped to temporary folders whose free space
// the drive table fixes.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

#include "common/GameLoadInfo.h"
#include "platform/BrowseFolder.h"
#include "platform/Path.h"
#include "platform/Volume.h"
#include "shell/DlgResDownSetting.h"
#include "tests/support/TempDir.h"
#include "tests/ui/ToolkitFixture.h"

namespace {

using namespace platform;
using testsupport::TempDir;

constexpr std::uint64_t kGB = 1ull << 30;
constexpr std::uint64_t GB(double gigabytes) { return static_cast<std::uint64_t>(gigabytes * double(kGB)); }

class DriveTable {
public:
    explicit DriveTable(std::vector<DriveMapping> table) : previous_(SetDriveTable(std::move(table))) {}
    ~DriveTable() { SetDriveTable(previous_); }

private:
    std::vector<DriveMapping> previous_;
};

DriveMapping Drive(char letter, const TempDir& mount, double freeGB, unsigned type = DRIVE_FIXED) {
    return {letter, mount.str(), std::nullopt, type, GB(freeGB)};
}

TEST(FindLargestFixedDrive, TakesTheMostFreeWholeGigabytesAndTheFirstListedOnATie) {
    TempDir c, d, e;
    struct Case {
        const char* name;
        std::vector<DriveMapping> drives;
        std::string expected;
    } cases[] = {
        {"a larger drive after a CD drive", {Drive('C', c, 40.5), Drive('D', d, 500, DRIVE_CDROM), Drive('E', e, 120)}, "E:\\"},
        {"80.9 and 80.2 GB are both 80", {Drive('C', c, 80.9), Drive('E', e, 80.2)}, "C:\\"},
        {"one more whole gigabyte wins", {Drive('C', c, 80.9), Drive('E', e, 81.0)}, "E:\\"},
        // Never an empty root, which would make the install folder relative to where the launcher runs.
        {"less than 1 GB everywhere", {Drive('D', d, 0.5, DRIVE_CDROM), Drive('C', c, 0.4), Drive('E', e, 0.9)}, "C:\\"},
        {"no fixed drive", {Drive('D', d, 500, DRIVE_CDROM)}, ""},
        {"no drive at all", {}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DriveTable table(c.drives);
        EXPECT_EQ(FindLargestFixedDrive(), c.expected);
    }
}

TEST(GetDiskFreeGB, CountsWholeGigabytesOfTheDriveUnderTheChosenFolder) {
    TempDir c, e;
    DriveTable table({Drive('C', c, 4.8), Drive('E', e, 5.0)});
    struct Case {
        std::string path;
        std::uint64_t expected;
    } cases[] = {
        {"C:\\Program Files (x86)\\Korvath\\Vantaris Online\\", 4},  // below the 5 GB a client needs
        {"E:\\Games\\", kRequiredFreeGB},                             // folders still to be made
        {"E:\\", kRequiredFreeGB},
        {(e / "not" / "yet").string(), kRequiredFreeGB},              // a native path measures the same
        {"", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(GetDiskFreeGB(c.path.c_str()), c.expected);
    }
    EXPECT_EQ(GetDiskFreeGB(nullptr), 0u);
}

// A folder named the native way has no backslash: its space is still that of its file system.
TEST(GetDiskFreeGB, NativeFoldersAreMeasuredOnTheirOwnFileSystem) {
    TempDir folder;
    DriveTable table({});
    std::uint64_t bytes = 0;
    ASSERT_TRUE(GetDiskFreeSpaceEx(folder.str(), &bytes));
    EXPECT_EQ(GetDiskFreeGB((folder / "Vantaris Online").string().c_str()), bytes >> 30);
}

// The dialog itself, headless: it runs modally on the test's thread while another thread acts as
// the person in front of it.
namespace dialogtest {

using uitest::ToolkitTest;

constexpr const char* kDialogSkin =
    "<StaticDownResTitle>30,20,450,50</StaticDownResTitle><StaticDownResSubTitle>30,54,450,78</StaticDownResSubTitle>"
    "<StaticDownResInstall>30,100,450,122</StaticDownResInstall><EditDownResInstall>30,128,340,156</EditDownResInstall>"
    "<ButtonDownResInstallTo>350,126,450,158</ButtonDownResInstallTo><StaticDownResDisk>30,166,450,188</StaticDownResDisk>"
    "<CheckDownResDelete>30,202,450,222</CheckDownResDelete>"
    "<ButtonDownResBeginInstall>170,240,310,280</ButtonDownResBeginInstall><ButtonDownResClose>440,8,472,40</ButtonDownResClose>";

// What the plain message box was asked, answered with OK.
std::vector<std::pair<std::string, std::string>> g_asked;
int RecordBox(const std::string& text, const std::string& caption, UINT) {
    g_asked.emplace_back(text, caption);
    return IDOK;
}
std::optional<std::string> g_chosenFolder;
std::string g_openedOn;  // the folder the last browser opened on
std::optional<std::string> ChooseFolder(const std::string&, const std::string& initial) {
    g_openedOn = initial;
    return g_chosenFolder;
}

class InstallLocationDialog : public ToolkitTest {
protected:
    void SetUp() override {
        ToolkitTest::SetUp();
        UseSkin(kDialogSkin);
        g_asked.clear();
        SetMessageBoxAnswerer(RecordBox);
        SetFolderBrowserAnswerer(ChooseFolder);
    }
    void TearDown() override {
        SetMessageBoxAnswerer(nullptr);
        SetFolderBrowserAnswerer(nullptr);
        ToolkitTest::TearDown();
    }

    // Runs the dialog while act(dialog window) plays the person; returns the dialog's result.
    int Run(const std::function<void(HWND)>& act) {
        CDlgResDownSetting dialog(nullptr);
        dialog.m_pGame = &game;
        std::atomic<HWND> shown{0};
        std::thread person([&] {
            guitest::PollUntil([&] { return dialog.m_hWnd != 0 && IsWindowVisible(dialog.m_hWnd); }, 10000);
            shown = dialog.m_hWnd;
            act(dialog.m_hWnd);
        });
        int result = int(dialog.DoModal());
        person.join();
        freeGB = dialog.m_nFreeGB;
        return shown ? result : -1;
    }
    static void Click(HWND dialog, int id) {
        RECT r = GetWindowRect(GetDlgItem(dialog, id));
        POINT p{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
        DeliverMouse(dialog, WM_LBUTTONDOWN, p, MK_LBUTTON);
        DeliverMouse(dialog, WM_LBUTTONUP, p);
    }
    static void PressEnter() {
        DeliverKey(WM_KEYDOWN, VK_RETURN);
        DeliverKey(WM_KEYUP, VK_RETURN);
    }
    static std::string PathShown(HWND dialog) { return GetWindowText(GetDlgItem(dialog, CDlgResDownSetting::kInstallPath)); }

    GameRecord game;
    std::uint64_t freeGB = 0;
};

// Enter asks as the install button does: a drive with 4.8 GB free is refused, with the message, and
// the game folder stays as it was; 5.0 GB is taken, and the folder taken is the one shown (typed in).
TEST_F(InstallLocationDialog, EnterChecksTheRoomLikeTheInstallButton) {
    TempDir small, enough;
    DriveTable table({Drive('C', small, 4.8), Drive('E', enough, 5.0)});
    const std::function<void(HWND)> enter = [](HWND) { PressEnter(); };
    const std::function<void(HWND)> button = [](HWND d) { Click(d, CDlgResDownSetting::kBeginInstall); };
    struct Case {
        const char* typed;
        const std::function<void(HWND)>& confirm;
        bool roomy;
    } cases[] = {
        {"C:\\Games\\", enter, false},
        {"C:\\Games\\", button, false},
        {"E:\\Games\\", enter, true},
        {"E:\\Games\\", button, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        g_asked.clear();
        game.GamePath = "C:\\Before\\";
        std::string shown;
        int result = Run([&](HWND d) {
            shown = PathShown(d);
            SetWindowText(GetDlgItem(d, CDlgResDownSetting::kInstallPath), c.typed);
            c.confirm(d);
            if (!c.roomy) {
                guitest::PollUntil([] { return !g_asked.empty(); }, 10000);
                Click(d, CDlgResDownSetting::kClose);
            }
        });
        EXPECT_EQ(shown, "C:\\Before\\");
        EXPECT_EQ(result, c.roomy ? IDOK : IDCANCEL);
        EXPECT_EQ(game.GamePath, c.roomy ? c.typed : "C:\\Before\\");
        ASSERT_EQ(g_asked.size(), c.roomy ? 0u : 1u);
        if (!c.roomy) {
            EXPECT_EQ(g_asked[0], std::make_pair(std::string(kNoRoomText), std::string("tips")));
        }
    }
}

TEST_F(InstallLocationDialog, BrowsingPutsTheChosenFolderInPlaceAndMeasuresItsDrive) {
    TempDir c, e;
    DriveTable table({Drive('C', c, 12.0), Drive('E', e, 40.0)});
    game.GamePath = "C:\\Program Files (x86)\\Korvath\\Vantaris Online\\";
    struct Case {
        std::optional<std::string> chosen;
        std::string shown;
        std::uint64_t gb;
    } cases[] = {
        {(e / "Games").string(), (e / "Games").string() + "/", 40},
        {std::nullopt, game.GamePath, 12},  // cancelled: the path stays, its space is read again
    };
    for (const auto& k : cases) {
        g_chosenFolder = k.chosen;
        g_openedOn.clear();
        std::string shown;
        int result = Run([&](HWND d) {
            Click(d, CDlgResDownSetting::kInstallTo);
            guitest::PollUntil([&] { return PathShown(d) == k.shown; }, 2000);
            shown = PathShown(d);
            Click(d, CDlgResDownSetting::kClose);
        });
        EXPECT_EQ(result, IDCANCEL);
        EXPECT_EQ(g_openedOn, game.GamePath) << "the browser opens on the path shown";
        EXPECT_EQ(shown, k.shown);
        EXPECT_EQ(freeGB, k.gb);
    }
}

TEST_F(InstallLocationDialog, TheCheckBoxTogglesDeletingThePacksAfterInstalling) {
    g_bDeleteAfterInstall = 1;
    Run([](HWND d) {
        Click(d, CDlgResDownSetting::kDeleteAfterInstall);
        guitest::PollUntil([] { return g_bDeleteAfterInstall == 0; }, 2000);
        Click(d, CDlgResDownSetting::kClose);
    });
    EXPECT_EQ(g_bDeleteAfterInstall, 0);
}

TEST(ApplyDefaultInstallPath, PutsTheGameOnTheRoomiestDriveWhateverWasSetBefore) {
    TempDir c, e;
    DriveTable table({Drive('C', c, 40.5), Drive('E', e, 120.0)});
    GameRecord game;
    game.GamePath = "C:\\Elsewhere\\";
    CDlgResDownSetting dialog(nullptr);
    dialog.m_pGame = &game;
    EXPECT_EQ(ApplyDefaultInstallPath(dialog), 0);
    EXPECT_EQ(game.GamePath, std::string("E:\\") + kDefaultInstallFolder);
}

}  // namespace dialogtest

}  // namespace
