/*
 * Tests the platform's drive letters, volume serial numbers, network adapter addresses, CPU
 * identity and system directory. Drive letters and serial numbers are tested against folders of a
 * temporary directory. The fixture saves the process-wide drive table before each test and puts it
 * back afterwards, because SetDriveTable changes state that later tests read. The adapter and CPU
 * tests compare the platform's answers with what the kernel reports in /sys/class/net and
 * /proc/cpuinfo.
 */
#include "platform/Volume.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>

#include "tests/support/TempDir.h"

namespace {

using namespace platform;
namespace fs = std::filesystem;

class VolumeTest : public ::testing::Test {
protected:
    // The table is copied before the test body runs. The destructor restores it even when an
    // ASSERT ends the body early.
    VolumeTest() : previous_(GetDriveTable()) {}
    ~VolumeTest() override { SetDriveTable(previous_); }

    testsupport::TempDir dir;

private:
    std::vector<DriveMapping> previous_;
};

TEST_F(VolumeTest, DriveTableMapsLettersToMounts) {
    // The letters go in as lower and upper case and out of order. The listing comes back
    // upper-case and sorted, and lookups ignore case. The third field, a fixed serial number, is
    // left unset.
    SetDriveTable({{'d', dir.str(), std::nullopt}, {'C', "/", std::nullopt}});
    EXPECT_EQ(GetLogicalDriveStrings(), (std::vector<std::string>{"C:\\", "D:\\"}));
    EXPECT_EQ(DriveMount('c'), "/");
    EXPECT_EQ(DriveMount('D'), dir.str());
    EXPECT_EQ(DriveMount('E'), std::nullopt);
    EXPECT_EQ(GetDriveType("C:\\"), DRIVE_FIXED);
    EXPECT_EQ(GetDriveType("d:"), DRIVE_FIXED);
    EXPECT_EQ(GetDriveType("E:\\"), DRIVE_NO_ROOT_DIR);
    // A path below the root is not a drive root. It is reported like an unmapped letter.
    EXPECT_EQ(GetDriveType("C:\\x"), DRIVE_NO_ROOT_DIR);
}

TEST_F(VolumeTest, ByDefaultOnlyCIsMappedToTheHomeFolder) {
    // If these environment variables are set, the default table is not the single C mapping tested
    // here, so the test is skipped.
    if (std::getenv("VORN_DRIVE_C") != nullptr || std::getenv("VORN_DRIVE_D") != nullptr) GTEST_SKIP();
    const char* home = std::getenv("HOME");
    EXPECT_EQ(GetLogicalDriveStrings(), std::vector<std::string>{"C:\\"});
    // The expected mount is HOME, or /root when HOME is unset or empty.
    EXPECT_EQ(DriveMount('C'), std::string(home != nullptr && *home != '\0' ? home : "/root"));
    std::uint32_t serial = 0;
    EXPECT_TRUE(GetVolumeSerialNumber("c:\\", &serial));
}

TEST_F(VolumeTest, SerialNumbersAreStableAndCanBeFixed) {
    fs::create_directory(dir / "sub");
    // D gets the fixed serial number 1234. C has none, so its number is derived, and the checks
    // below show that it does not depend on how the root is spelled.
    SetDriveTable({{'C', dir.str(), std::nullopt}, {'D', (dir / "sub").string(), 1234u}});
    std::uint32_t c1 = 0, c2 = 1, d = 0;
    ASSERT_TRUE(GetVolumeSerialNumber("c:\\", &c1));
    ASSERT_TRUE(GetVolumeSerialNumber("C:", &c2));
    EXPECT_EQ(c1, c2);
    ASSERT_TRUE(GetVolumeSerialNumber("d:\\", &d));
    EXPECT_EQ(d, 1234u);

    // A folder of the same file system gives the same serial number.
    SetDriveTable({{'C', (dir / "sub").string(), std::nullopt}});
    std::uint32_t same = 0;
    ASSERT_TRUE(GetVolumeSerialNumber("C:\\", &same));
    EXPECT_EQ(same, c1);

    std::uint32_t untouched = 77;
    // D is no longer in the replaced table, "nonsense" is not a drive root, and the next table
    // points C at a folder that does not exist. All three lookups fail and leave the output at 77.
    EXPECT_FALSE(GetVolumeSerialNumber("d:\\", &untouched));
    EXPECT_FALSE(GetVolumeSerialNumber("nonsense", &untouched));
    SetDriveTable({{'C', (dir / "missing").string(), std::nullopt}});
    EXPECT_FALSE(GetVolumeSerialNumber("c:\\", &untouched));
    EXPECT_EQ(untouched, 77u);
}

std::string ReadLine(const fs::path& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

TEST(Adapters, SystemListMatchesTheKernelsInterfaces) {
    // Every interface with a 6-byte address except the loopback, in interface-index order.
    std::map<int, HardwareAddress> expected;
    for (const auto& entry : fs::directory_iterator("/sys/class/net")) {
        // Drops interfaces by the value of their type file, and any interface whose address length
        // is not 6 bytes, as the comment above describes.
        if (ReadLine(entry.path() / "type") == "772" || ReadLine(entry.path() / "addr_len") != "6") continue;
        HardwareAddress address{};
        unsigned bytes[6];
        if (std::sscanf(ReadLine(entry.path() / "address").c_str(), "%x:%x:%x:%x:%x:%x", &bytes[0], &bytes[1],
                        &bytes[2], &bytes[3], &bytes[4], &bytes[5]) != 6) {
            continue;
        }
        for (int i = 0; i < 6; ++i) address[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(bytes[i]);
        // The map is keyed by ifindex, so iterating it gives the addresses in interface-index
        // order.
        expected[std::stoi(ReadLine(entry.path() / "ifindex"))] = address;
    }
    std::vector<HardwareAddress> inOrder;
    for (const auto& [index, address] : expected) inOrder.push_back(address);
    EXPECT_EQ(GetAdapterAddresses(), inOrder);
}

TEST(Adapters, ListCanBeReplaced) {
    std::vector<HardwareAddress> fake = {{0x0A, 0x1B, 0x2C, 0x3D, 0x4E, 0x5F}, {0x60, 0x71, 0x82, 0xA3, 0xB4, 0xC5}};
    auto previous = SetAdapterAddresses(fake);
    EXPECT_EQ(GetAdapterAddresses(), fake);
    SetAdapterAddresses(previous);
    // Restoring the list the setter returned brings back the real list. This check assumes that
    // list differs from the fake one.
    EXPECT_NE(GetAdapterAddresses(), fake);
}

TEST(Cpu, IdentityMatchesTheKernelsView) {
    std::optional<CpuIdentity> identity = GetCpuIdentity();
    ASSERT_TRUE(identity.has_value());
    EXPECT_EQ(identity->vendor.size(), 12u);
    std::ifstream cpuinfo("/proc/cpuinfo");
    std::string line;
    std::string vendor;
    bool fpu = false;
    while (std::getline(cpuinfo, line)) {
        // Takes the text after ": ". The +2 skips the colon and the space that follows it.
        if (line.rfind("vendor_id", 0) == 0) vendor = line.substr(line.find(':') + 2);
        if (line.rfind("flags", 0) == 0) {
            // Appending a space lets " fpu " match even when fpu is the last flag. The loop stops
            // at the first flags line, so only the first CPU listed is checked.
            fpu = (line + " ").find(" fpu ") != std::string::npos;
            break;
        }
    }
    EXPECT_EQ(identity->vendor, vendor);
    EXPECT_EQ((identity->featureEdx & 1u) != 0, fpu);  // bit 0 of EDX: the floating-point unit
}

TEST(SystemDirectory, DefaultsToAFolderOfTheProgramAndCanBeReplaced) {
    std::string previous = SetSystemDirectory("/tmp/sys32");
    EXPECT_EQ(GetSystemDirectory(), "/tmp/sys32");
    // An empty string brings back the default, a folder whose path contains "system32".
    SetSystemDirectory("");
    EXPECT_NE(GetSystemDirectory().find("system32"), std::string::npos);
    SetSystemDirectory(previous);
}

}  // namespace
