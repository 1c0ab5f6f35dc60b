/*
 * Each function gets a key handle with full access and returns the registry's code: the open or
 * create error when getting the key fails, else the result of setting the value.
 */
#include "shell/LauncherRegistry.h"

#include "platform/Registry.h"

namespace {
constexpr const char* kPublishKey = "SOFTWARE\\Brennic";
// The folder is cut to this many characters before it is stored.
constexpr std::size_t kPathMax = 259;
}  // namespace

long PublishLauncherWindow(std::uint32_t value) {
    platform::RegKey key;
    long result = platform::RegOpenKeyEx(platform::HKEY_LOCAL_MACHINE, kPublishKey, platform::KEY_ALL_ACCESS, &key);
    if (result != platform::ERROR_SUCCESS) return result;
    return platform::RegSetDword(key, "PellLoginHandle", value);
}

long WriteGamePathToRegistry(const std::string& key, const std::string& path) {
    platform::RegKey handle;
    long result = platform::RegCreateKeyEx(platform::HKEY_LOCAL_MACHINE, key, platform::KEY_ALL_ACCESS, &handle);
    if (result != platform::ERROR_SUCCESS) return result;
    // The text alone: a reader takes the whole value as the folder.
    return platform::RegSetString(handle, "Path", path.substr(0, kPathMax));
}
