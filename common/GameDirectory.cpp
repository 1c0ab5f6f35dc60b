#include "common/GameDirectory.h"

#include "common/GameLoadInfo.h"
#include "common/Helpers.h"
#include "platform/Module.h"
#include "platform/Path.h"
#include "platform/Registry.h"
#include "platform/Volume.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

namespace {

constexpr size_t kPathCapacity = 260;

bool HoldsGame(const std::string& folder, const GameRecord& record) {
    // The executable that the configuration names is a file of this folder, never one elsewhere.
    if (!platform::IsPlainFileName(record.GameProcess)) return false;
    // Tests stop at the first file that fails.
    for (const std::string& name :
         {std::string("version.dat"), platform::ProgramFileName(record.GameProcess),
          platform::ProgramFileName(kLauncherFileName)}) {
        if (!FileExistsNonEmpty(platform::JoinPath(folder, name))) return false;
    }
    return true;
}

std::string ReadFileBytes(const std::string& path) {
    std::ifstream in(platform::NativePath(path), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Records the control's path as the registration of the Flash class (what registering it does).
void RegisterFlashControl(const std::string& path) {
    if (!FileExistsNonEmpty(path)) return;
    platform::RegKey key;
    const std::string subKey = std::string("CLSID\\") + kFlashClassId + "\\InprocServer32";
    if (platform::RegCreateKeyEx(platform::HKEY_CLASSES_ROOT, subKey, platform::KEY_WRITE, &key) ==
        platform::ERROR_SUCCESS) {
        platform::RegSetString(key, "", path);
    }
}

}  // namespace

bool FileExistsNonEmpty(const std::string& path) { return platform::FileSize(path) > 0; }

long ReadGamePathFromRegistry(const char* key, std::string* out) {
    platform::RegKey handle;
    // Only read here: the key is opened for reading.
    long result = platform::RegOpenKeyEx(platform::HKEY_LOCAL_MACHINE, key, platform::KEY_READ, &handle);
    if (result != platform::ERROR_SUCCESS) return result;
    std::string value;
    unsigned type = 0;
    result = platform::RegQueryValueEx(handle, "Path", &type, &value, kPathCapacity);
    if (result != platform::ERROR_SUCCESS) return result;
    // A REG_SZ value may carry its terminating zero (and the rest of a fixed buffer): cut there.
    *out = value.substr(0, value.find('\0'));
    return platform::ERROR_SUCCESS;
}

int LocateGameDirectory(GameRecord* record) {
    // The launcher's own folder, letter case kept: the file system is case-sensitive.
    const std::string own = platform::GetModuleFolder();
    if (HoldsGame(own, *record)) {
        record->GamePath = own;
        return 1;
    }
    std::string registered;
    if (ReadGamePathFromRegistry(record->GameReg.c_str(), &registered) == platform::ERROR_SUCCESS &&
        HoldsGame(registered, *record)) {
        record->GamePath = registered;
        return 1;
    }
    return 0;
}

bool GetComServerPath(const std::string& clsid, std::string* out) {
    platform::RegKey key;
    if (platform::RegOpenKeyEx(platform::HKEY_CLASSES_ROOT, "CLSID\\" + clsid + "\\InprocServer32",
                               platform::KEY_READ, &key) != platform::ERROR_SUCCESS) {
        return false;
    }
    std::string value;
    const long result = platform::RegQueryValueEx(key, "", nullptr, &value, kPathCapacity);
    if (result == platform::ERROR_FILE_NOT_FOUND) {
        out->clear();  // a key without a default value reads as an empty text
        return true;
    }
    if (result != platform::ERROR_SUCCESS) return false;
    *out = value.substr(0, value.find('\0'));
    return true;
}

void GetFileProductVersion(const std::string& path, char* out) {
    static constexpr std::string_view kMarker = "ProductVersion=";
    const std::string bytes = ReadFileBytes(path);
    const size_t at = bytes.find(kMarker);
    if (at == std::string::npos) return;
    const size_t start = at + kMarker.size();
    const size_t end = std::min(bytes.find_first_of(std::string_view("\0\r\n", 3), start), bytes.size());
    const size_t n = std::min(end - start, kPathCapacity - 1);
    std::memcpy(out, bytes.data() + start, n);
    out[n] = '\0';
}

int FlashVersionNumber(const std::string& path) {
    char version[kPathCapacity] = {};
    GetFileProductVersion(path, version);
    const char* comma = std::strchr(version, ',');
    if (comma == nullptr) return 0;
    return std::atoi(std::string(version, static_cast<size_t>(comma - version)).c_str());
}

void CheckFlashPlayer(const std::string& gameFolder) {
    std::string source;
    int localVersion = 0;
    if (!gameFolder.empty()) {
        const std::string gameCopy = platform::JoinPath(gameFolder, "Flash.ocx");
        localVersion = FlashVersionNumber(gameCopy);
        if (localVersion > 0) source = gameCopy;
    }
    std::string registered;
    const int installedVersion = GetComServerPath(kFlashClassId, &registered) ? FlashVersionNumber(registered) : 0;

    const std::string system = platform::GetSystemDirectory();
    const std::string macromed = platform::JoinPath(system, "Macromed");
    const std::string flashFolder = platform::JoinPath(macromed, "Flash");
    const std::string systemCopy = platform::JoinPath(flashFolder, "Flash.ocx");
    if (installedVersion != 0 && localVersion <= installedVersion && FileExistsNonEmpty(systemCopy)) return;

    // The system folder is the program's own here and may not exist yet: make the whole chain.
    MakeDirs(flashFolder);
    const std::string secondCopy = platform::JoinPath(system, "Flash.ocx");
    for (const std::string& target : {systemCopy, secondCopy}) {
        if (!source.empty()) platform::CopyFile(source, target, false);
        RegisterFlashControl(target);
    }
}
