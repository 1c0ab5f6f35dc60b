// The registry's store as the launcher meets it: a key path from the configuration (GameReg) that
// must never reach outside its hive's folder, and a values file that another program or a damaged
// disk may have changed: reads never change it, and a value written into it reads back while the
// values it held keep theirs. Parts: the key path, the values file, a value name, its data.
#include <filesystem>
#include <vector>

#include "common/GameDirectory.h"
#include "platform/CodePage.h"
#include "platform/Registry.h"
#include "tests/fuzz/FuzzSupport.h"

namespace {

namespace fs = std::filesystem;
using namespace platform;

constexpr const char* kFixedKey = "Software\\Vantaris";

// A registry rooted in the work folder for the run, the previous root restored after it.
class ScopedRegistry {
public:
    explicit ScopedRegistry(const fs::path& root) : previous_(SetRegistryRoot(root.string())) {}
    ~ScopedRegistry() { SetRegistryRoot(previous_); }
    ScopedRegistry(const ScopedRegistry&) = delete;
    ScopedRegistry& operator=(const ScopedRegistry&) = delete;

private:
    std::string previous_;
};

struct Read {
    long result;
    unsigned type;
    std::string data;
    bool operator==(const Read&) const = default;
};

Read Query(const RegKey& key, std::string_view name) {
    Read read{0, REG_NONE, {}};
    read.result = RegQueryValueEx(key, name, &read.type, &read.data);
    return read;
}

// Whatever the configured key, everything it creates lies in the hive's folder.
void CheckKeyPath(const fs::path& root, const std::string& keyPath, const std::string& data) {
    RegKey key;
    if (RegCreateKeyEx(HKEY_LOCAL_MACHINE, keyPath, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS) return;
    fuzz::Check(RegSetString(key, "Path", data) == ERROR_SUCCESS, "a created key took no value");
    for (const fs::path& entry : fuzz::ListTree(root.parent_path())) {
        const std::vector<fs::path> names(entry.begin(), entry.end());
        fuzz::Check(names[0] == root.filename() && (names.size() == 1 || names[1] == "HKLM"),
                    "a key was created outside its hive", entry.string());
    }
    // The path is read into 260 bytes, its zero included; a longer value is no path.
    std::string path;
    const long read = ReadGamePathFromRegistry(keyPath.c_str(), &path);
    if (data.size() >= 260) {
        fuzz::Check(read == ERROR_MORE_DATA, "a value longer than the buffer was read");
        return;
    }
    fuzz::Check(read == ERROR_SUCCESS && path == data.substr(0, data.find('\0')), "the game path did not read back",
                path);
}

// Reads leave any values file as it was; a write reads back and leaves the other values alone.
void CheckValuesFile(const fs::path& root, const std::string& file, const std::string& name, const std::string& data) {
    RegKey key;
    fuzz::Check(RegCreateKeyEx(HKEY_CURRENT_USER, kFixedKey, KEY_ALL_ACCESS, &key) == ERROR_SUCCESS,
                "the fixed key was not created");
    const fs::path values = root / "HKCU" / "software" / "vantaris" / "values";
    testsupport::WriteFile(values, file);
    const Read other = Query(key, "Other");
    Query(key, name);
    std::uint32_t number = 0;
    RegQueryDword(key, name, &number);
    fuzz::Check(testsupport::ReadFile(values) == file, "a read changed the values file");

    fuzz::Check(RegSetValueEx(key, name, REG_BINARY, data) == ERROR_SUCCESS, "a value was not written");
    RegKey again;
    fuzz::Check(RegOpenKeyEx(HKEY_CURRENT_USER, kFixedKey, KEY_READ, &again) == ERROR_SUCCESS, "the key is gone");
    fuzz::Check(Query(again, name) == Read{ERROR_SUCCESS, REG_BINARY, data}, "a written value did not read back");
    if (GbkToLowerAscii(name) != "other" || name.size() != 5)
        fuzz::Check(Query(again, "Other") == other, "a write changed another value");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::ScopedWorkFolder work;
    const fs::path root = work.path() / "registry";
    ScopedRegistry registry(root);
    const std::vector<std::string> parts = fuzz::SplitParts(fuzz::AsText(data, size), 4);
    // The key comes from the configuration's text, which ends at a zero byte.
    CheckKeyPath(root, parts[0].substr(0, parts[0].find('\0')), parts[3]);
    CheckValuesFile(root, parts[1], parts[2], parts[3]);
    return 0;
}
