#include "platform/Registry.h"

namespace platform {

void RegKey::Close() {
    folder_.clear();
    writable_ = false;
}
std::string SetRegistryRoot(std::string root) { return root; }
std::string GetRegistryRoot() { return std::string(); }
long RegOpenKeyEx(Hive, std::string_view, unsigned, RegKey*) { return ERROR_FILE_NOT_FOUND; }
long RegOpenKeyEx(const RegKey&, std::string_view, unsigned, RegKey*) { return ERROR_FILE_NOT_FOUND; }
long RegCreateKeyEx(Hive, std::string_view, unsigned, RegKey*, bool*) { return ERROR_ACCESS_DENIED; }
long RegCreateKeyEx(const RegKey&, std::string_view, unsigned, RegKey*, bool*) { return ERROR_ACCESS_DENIED; }
long RegQueryValueEx(const RegKey&, std::string_view, unsigned*, std::string*, std::size_t) {
    return ERROR_FILE_NOT_FOUND;
}
long RegQueryDword(const RegKey&, std::string_view, std::uint32_t*) { return ERROR_FILE_NOT_FOUND; }
long RegSetValueEx(const RegKey&, std::string_view, unsigned, std::string_view) { return ERROR_ACCESS_DENIED; }
long RegSetString(const RegKey&, std::string_view, std::string_view) { return ERROR_ACCESS_DENIED; }
long RegSetDword(const RegKey&, std::string_view, std::uint32_t) { return ERROR_ACCESS_DENIED; }
long RegDeleteValue(const RegKey&, std::string_view) { return ERROR_FILE_NOT_FOUND; }
long RegQueryValue(Hive, std::string_view, std::string*, std::size_t) { return ERROR_FILE_NOT_FOUND; }
long RegSetValue(Hive, std::string_view, std::string_view) { return ERROR_ACCESS_DENIED; }

}  // namespace platform
