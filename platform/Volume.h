#pragma once
// Drives, volumes and the machine's identity.
//
// Drive letters map to folders through a drive table. By default only C: is mapped, to the user's
// home folder ($HOME): whatever the program places on a drive (a default install folder chosen by
// free space, for one) lands where the user may write. $VORN_DRIVE_C and $VORN_DRIVE_D set the
// folders of C: and D: (an empty value leaves the drive out). A mapped drive is a fixed drive unless
// its table entry says otherwise. SetDriveTable replaces the table (tests).
//
// A volume's serial number (GetVolumeInformation) is derived from the file system that holds the
// drive's mount: a 32-bit FNV-1a hash of statfs's f_fsid, or of the device number when the file
// system reports no f_fsid. It stays the same as long as that file system is mounted; a table entry
// may fix it instead. Likewise the free space of a drive is its file system's (GetDiskFreeSpaceEx in
// Path.h) unless the entry fixes it for every path below the mount.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

inline constexpr unsigned DRIVE_NO_ROOT_DIR = 1;
inline constexpr unsigned DRIVE_FIXED = 3;
inline constexpr unsigned DRIVE_CDROM = 5;

struct DriveMapping {
    char letter = 'C';                      // upper case
    std::string mount;                      // a folder of this system
    std::optional<std::uint32_t> serial;    // fixed serial number instead of the derived one
    unsigned type = DRIVE_FIXED;            // what GetDriveType reports
    std::optional<std::uint64_t> freeBytes; // fixed free space instead of the file system's
};

// The user's home folder: $HOME, else /root.
std::string HomeFolder();

// The current table, and its replacement; SetDriveTable returns the previous table.
std::vector<DriveMapping> GetDriveTable();
std::vector<DriveMapping> SetDriveTable(std::vector<DriveMapping> table);

// The mount of a drive letter (either case), or nullopt when the drive is not mapped.
std::optional<std::string> DriveMount(char letter);

// GetLogicalDriveStrings: the roots of the mapped drives, as "C:\\", "D:\\", in letter order.
std::vector<std::string> GetLogicalDriveStrings();

// GetDriveType of a root such as "C:\\" or "c:".
unsigned GetDriveType(std::string_view root);

// The free space that the drive table fixes for a native path below a mapped drive's mount, if any.
std::optional<std::uint64_t> FixedFreeBytes(std::string_view nativePath);

// GetVolumeInformation asking for the serial number only: false (serial untouched) when the root
// names no mapped drive or its mount cannot be examined.
bool GetVolumeSerialNumber(std::string_view root, std::uint32_t* serial);

// The hardware addresses of the network adapters (GetAdaptersInfo), in the system's order of
// interfaces: every interface with a 6-byte link-layer address, the loopback left out.
using HardwareAddress = std::array<std::uint8_t, 6>;
std::vector<HardwareAddress> GetAdapterAddresses();
// Replaces the adapter list (tests); nullopt returns to the system's list. Returns the previous one.
std::optional<std::vector<HardwareAddress>> SetAdapterAddresses(
    std::optional<std::vector<HardwareAddress>> addresses);

// Processor identification: EDX of leaf 1 and the 12-character vendor text (EBX, EDX, ECX of leaf 0).
// nullopt on a processor without the instruction.
struct CpuIdentity {
    std::uint32_t featureEdx = 0;
    std::string vendor;
};
std::optional<CpuIdentity> GetCpuIdentity();

// GetSystemDirectory's stand-in: a folder of the program's own, $VORN_SYSTEM_DIR or else
// $XDG_DATA_HOME/vorn/system32 (~/.local/share/vorn/system32). It is not created here.
std::string GetSystemDirectory();
// Replaces it (tests); an empty text returns to the default. Returns the previous setting.
std::string SetSystemDirectory(std::string folder);

}  // namespace platform
