// Where a fresh installation goes: the fixed drive with the most free whole gigabytes, and the free
// space of the drive under a chosen folder, with drives mapped to temporary folders whose free space
// the drive table fixes.
#include <gtest/gtest.h>

#include "platform/Path.h"
#include "platform/Volume.h"
#include "shell/DlgResDownSetting.h"
#include "tests/support/TempDir.h"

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
        {"less than 1 GB everywhere", {Drive('C', c, 0.9), Drive('E', e, 0.5)}, ""},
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

}  // namespace
