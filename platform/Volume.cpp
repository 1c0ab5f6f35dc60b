/*
 * Maps drive letters to host folders through one table and answers drive, volume-serial,
 * free-space, network-adapter, processor and system-folder queries from it. All shared state lives
 * in one static VolumeState behind a single mutex. The drive table is built from the environment
 * the first time any function reads or replaces it. The adapter list and system folder can be
 * overridden for tests; while no override is set, each call asks the live system or the
 * environment again.
 */
#include "platform/Volume.h"

#include <ifaddrs.h>
#include <linux/if_arp.h>
#include <linux/if_packet.h>
#include <sys/stat.h>
#include <sys/statfs.h>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace platform {
namespace {

// ASCII only and locale-free: 'c' becomes 'C', and every byte outside 'a'..'z' passes through
// unchanged.
char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// The fallback is used only when the variable is unset; a variable that is set but empty yields
// "", which DefaultDriveTable then treats as "leave the drive out".
std::string EnvOr(const char* name, std::string fallback) {
    const char* value = std::getenv(name);
    return value != nullptr ? std::string(value) : fallback;
}

// C: falls back to HomeFolder when its variable is unset, while D: has no fallback, so by default
// the table holds C: alone. Neither entry fixes a serial or free space, so both come from the file
// system.
std::vector<DriveMapping> DefaultDriveTable() {
    std::vector<DriveMapping> table;
    std::string c = EnvOr("VORN_DRIVE_C", HomeFolder());
    std::string d = EnvOr("VORN_DRIVE_D", "");
    if (!c.empty()) table.push_back({'C', c, std::nullopt, DRIVE_FIXED, std::nullopt});
    if (!d.empty()) table.push_back({'D', d, std::nullopt, DRIVE_FIXED, std::nullopt});
    return table;
}

// tableSet separates "not built yet" from "set to an empty table", so a table emptied through
// SetDriveTable is not rebuilt from the environment.
struct VolumeState {
    std::mutex lock;
    bool tableSet = false;
    std::vector<DriveMapping> table;
    std::optional<std::vector<HardwareAddress>> adapters;
    std::string systemDirectory;
};

// A function-local static, so construction happens once, on first use, and is thread-safe.
VolumeState& State() {
    static VolumeState state;
    return state;
}

// Call with the lock held.
std::vector<DriveMapping>& Table(VolumeState& state) {
    // Builds the default table on first use; after that, an empty table stays empty.
    if (!state.tableSet) {
        state.table = DefaultDriveTable();
        state.tableSet = true;
    }
    return state.table;
}

// Returns a copy, so the caller can use it after the lock is released. Stored letters are upper
// case, so 'c' finds C:. With duplicate letters, the first entry in table order wins.
std::optional<DriveMapping> FindDrive(char letter) {
    VolumeState& state = State();
    std::lock_guard guard(state.lock);
    for (const DriveMapping& drive : Table(state)) {
        if (drive.letter == Upper(letter)) return drive;
    }
    return std::nullopt;
}

// The drive letter of a root such as "C:\\", "c:" or "C:/".
std::optional<char> RootLetter(std::string_view root) {
    // "C:\\", "c:" and "C:/" pass. "C:\\x" (size 4), "C" and "C-" fail. The first character is not
    // checked to be a letter.
    if (root.size() < 2 || root[1] != ':') return std::nullopt;
    if (root.size() > 3 || (root.size() == 3 && root[2] != '\\' && root[2] != '/')) return std::nullopt;
    return Upper(root[0]);
}

// FNV-1a: for each byte, xor it into the hash, then multiply with 32-bit wrap-around. Equal bytes
// always give equal hashes, and zero bytes return the starting value.
std::uint32_t Fnv1a(const void* data, std::size_t size) {
    const unsigned char* bytes = static_cast<const unsigned char*>(data);
    std::uint32_t hash = 2166136261u;
    for (std::size_t i = 0; i < size; ++i) {
        hash ^= bytes[i];
        hash *= 16777619u;
    }
    return hash;
}

// The f_fsid is hashed unless it equals a value-initialised fsid_t; in that case the mount's
// st_dev is hashed instead. A failing statfs or stat (a missing mount, for one) yields nullopt.
std::optional<std::uint32_t> DerivedSerial(const std::string& mount) {
    struct statfs fs;
    if (::statfs(mount.c_str(), &fs) != 0) return std::nullopt;
    static const fsid_t kNone{};
    if (std::memcmp(&fs.f_fsid, &kNone, sizeof kNone) != 0) return Fnv1a(&fs.f_fsid, sizeof fs.f_fsid);
    struct stat st;
    if (::stat(mount.c_str(), &st) != 0) return std::nullopt;
    return Fnv1a(&st.st_dev, sizeof st.st_dev);
}

// AF_PACKET entries carry the link-layer address, one per interface. Loopback and addresses that
// are not six bytes long are skipped. A failing getifaddrs yields an empty list rather than an
// error.
std::vector<HardwareAddress> SystemAdapters() {
    std::vector<std::pair<unsigned, HardwareAddress>> found;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return {};
    for (ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_PACKET) continue;
        const auto* link = reinterpret_cast<const sockaddr_ll*>(entry->ifa_addr);
        if (link->sll_hatype == ARPHRD_LOOPBACK || link->sll_halen != 6) continue;
        HardwareAddress address;
        std::memcpy(address.data(), link->sll_addr, 6);
        found.emplace_back(static_cast<unsigned>(link->sll_ifindex), address);
    }
    ::freeifaddrs(list);
    // Sorted by interface index, so the order does not depend on how getifaddrs lists entries;
    // stable_sort keeps their listed order for equal indexes.
    std::stable_sort(found.begin(), found.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<HardwareAddress> addresses;
    for (const auto& [index, address] : found) addresses.push_back(address);
    return addresses;
}

}  // namespace

// An empty $HOME counts as unset and also yields /root.
std::string HomeFolder() {
    const char* home = std::getenv("HOME");
    return home != nullptr && *home != '\0' ? std::string(home) : std::string("/root");
}

std::vector<DriveMapping> GetDriveTable() {
    VolumeState& state = State();
    std::lock_guard guard(state.lock);
    return Table(state);
}

// Letters are upper-cased before the lock is taken, so FindDrive's comparison holds. Table(state)
// runs first, so the "previous" table returned is the default one when nothing had read the table
// before.
std::vector<DriveMapping> SetDriveTable(std::vector<DriveMapping> table) {
    for (DriveMapping& drive : table) drive.letter = Upper(drive.letter);
    VolumeState& state = State();
    std::lock_guard guard(state.lock);
    std::vector<DriveMapping> previous = Table(state);
    state.table = std::move(table);
    return previous;
}

std::optional<std::string> DriveMount(char letter) {
    std::optional<DriveMapping> drive = FindDrive(letter);
    if (!drive) return std::nullopt;
    return drive->mount;
}

// Sorts a copy, so the stored order is untouched. Duplicate letters give duplicate roots.
std::vector<std::string> GetLogicalDriveStrings() {
    std::vector<DriveMapping> table = GetDriveTable();
    std::sort(table.begin(), table.end(),
              [](const DriveMapping& a, const DriveMapping& b) { return a.letter < b.letter; });
    std::vector<std::string> roots;
    for (const DriveMapping& drive : table) roots.push_back(std::string(1, drive.letter) + ":\\");
    return roots;
}

// A malformed root and an unmapped letter both report DRIVE_NO_ROOT_DIR.
unsigned GetDriveType(std::string_view root) {
    std::optional<char> letter = RootLetter(root);
    std::optional<DriveMapping> drive = letter ? FindDrive(*letter) : std::nullopt;
    return drive ? drive->type : DRIVE_NO_ROOT_DIR;
}

// Trailing slashes are trimmed from the mount, and the next path character must be '/' or the end.
// Example: mount "/data/" becomes "/data"; "/data/x" and "/data" match, "/database" does not.
// Entries without freeBytes or with an empty mount are skipped. The first matching entry in table
// order wins, not the longest mount.
std::optional<std::uint64_t> FixedFreeBytes(std::string_view nativePath) {
    VolumeState& state = State();
    std::lock_guard guard(state.lock);
    for (const DriveMapping& drive : Table(state)) {
        if (!drive.freeBytes || drive.mount.empty()) continue;
        std::string_view mount = drive.mount;
        while (mount.size() > 1 && mount.back() == '/') mount.remove_suffix(1);
        bool below = nativePath.substr(0, mount.size()) == mount &&
                     (nativePath.size() == mount.size() || nativePath[mount.size()] == '/');
        if (below) return drive.freeBytes;
    }
    return std::nullopt;
}

// A serial fixed in the table wins. Otherwise the mount is examined again on every call.
bool GetVolumeSerialNumber(std::string_view root, std::uint32_t* serial) {
    std::optional<char> letter = RootLetter(root);
    if (!letter) return false;
    std::optional<DriveMapping> drive = FindDrive(*letter);
    if (!drive) return false;
    std::optional<std::uint32_t> value = drive->serial ? drive->serial : DerivedSerial(drive->mount);
    if (!value) return false;
    *serial = *value;
    return true;
}

// The lock is released before the system is queried, so getifaddrs never runs under it.
std::vector<HardwareAddress> GetAdapterAddresses() {
    {
        VolumeState& state = State();
        std::lock_guard guard(state.lock);
        if (state.adapters) return *state.adapters;
    }
    return SystemAdapters();
}

// After the swap, the parameter holds the previous override, which is returned.
std::optional<std::vector<HardwareAddress>> SetAdapterAddresses(
    std::optional<std::vector<HardwareAddress>> addresses) {
    VolumeState& state = State();
    std::lock_guard guard(state.lock);
    std::swap(state.adapters, addresses);
    return addresses;
}

// Either leaf reporting as unsupported yields nullopt. The vendor bytes are copied from EBX, EDX
// and ECX in that order, and on other architectures the result is always nullopt.
std::optional<CpuIdentity> GetCpuIdentity() {
#if defined(__x86_64__) || defined(__i386__)
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (__get_cpuid(0, &eax, &ebx, &ecx, &edx) == 0) return std::nullopt;
    char vendor[12];
    std::memcpy(vendor, &ebx, 4);
    std::memcpy(vendor + 4, &edx, 4);
    std::memcpy(vendor + 8, &ecx, 4);
    CpuIdentity identity;
    identity.vendor.assign(vendor, sizeof vendor);
    if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0) return std::nullopt;
    identity.featureEdx = edx;
    return identity;
#else
    return std::nullopt;
#endif
}

// An override set by SetSystemDirectory comes first. The environment variables are read on every
// call, not cached.
std::string GetSystemDirectory() {
    {
        VolumeState& state = State();
        std::lock_guard guard(state.lock);
        if (!state.systemDirectory.empty()) return state.systemDirectory;
    }
    if (const char* dir = std::getenv("VORN_SYSTEM_DIR"); dir != nullptr && *dir != '\0') return dir;
    const char* data = std::getenv("XDG_DATA_HOME");
    std::string base = data != nullptr && *data != '\0' ? std::string(data) : HomeFolder() + "/.local/share";
    return base + "/vorn/system32";
}

// An empty folder restores the default, because GetSystemDirectory treats an empty override as
// unset.
std::string SetSystemDirectory(std::string folder) {
    VolumeState& state = State();
    std::lock_guard guard(state.lock);
    std::swap(state.systemDirectory, folder);
    return folder;
}

}  // namespace platform
