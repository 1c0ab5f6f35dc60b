#pragma once
// The registry: a file-backed store under one root folder.
//
// Layout: <root>/<hive>/<key>/<subkey>/.../values, where <hive> is HKLM, HKCR or HKCU, every key is a
// folder named after the key's name with ASCII letters lowered (so names compare without regard to
// case, like Windows; '%', '/', a leading '.' and the 'v' of a key named "values" are written as %XX),
// and "values" is a text file that holds the key's name as first created and its values. Writes
// replace "values" atomically (a temporary file renamed over it) under one process-wide lock, so
// values survive a restart and a failed write leaves the old values whole.
//
// The root is $VORN_REGISTRY_ROOT when set, else $XDG_CONFIG_HOME/vorn/registry, else
// $HOME/.config/vorn/registry; SetRegistryRoot replaces it (tests use a temporary folder).
//
// Key paths use '\\' between names, as on Windows; empty names between separators are skipped.
// Results are Windows error codes (WinError.h).
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "platform/WinError.h"

namespace platform {

enum class Hive { LocalMachine, ClassesRoot, CurrentUser };
inline constexpr Hive HKEY_LOCAL_MACHINE = Hive::LocalMachine;
inline constexpr Hive HKEY_CLASSES_ROOT = Hive::ClassesRoot;
inline constexpr Hive HKEY_CURRENT_USER = Hive::CurrentUser;

// Access rights: a key opened without KEY_SET_VALUE refuses writes with ERROR_ACCESS_DENIED.
inline constexpr unsigned KEY_QUERY_VALUE = 0x0001;
inline constexpr unsigned KEY_SET_VALUE = 0x0002;
inline constexpr unsigned KEY_READ = 0x20019;
inline constexpr unsigned KEY_WRITE = 0x20006;
inline constexpr unsigned KEY_ALL_ACCESS = 0xF003F;

// Value types.
inline constexpr unsigned REG_NONE = 0;
inline constexpr unsigned REG_SZ = 1;
inline constexpr unsigned REG_BINARY = 3;
inline constexpr unsigned REG_DWORD = 4;

// An open key (HKEY); closing it (RegCloseKey) is the destructor's work.
class RegKey {
public:
    RegKey() = default;
    RegKey(RegKey&&) noexcept = default;
    RegKey& operator=(RegKey&&) noexcept = default;
    RegKey(const RegKey&) = delete;
    RegKey& operator=(const RegKey&) = delete;

    bool IsOpen() const { return !folder_.empty(); }
    bool CanWrite() const { return writable_; }
    void Close();

private:
    friend struct RegistryAccess;
    std::string folder_;
    bool writable_ = false;
};

// Replaces the root folder; returns the previous one.
std::string SetRegistryRoot(std::string root);
std::string GetRegistryRoot();

// RegOpenKeyEx: opens an existing key; ERROR_FILE_NOT_FOUND when it is absent.
long RegOpenKeyEx(Hive hive, std::string_view subKey, unsigned access, RegKey* out);
long RegOpenKeyEx(const RegKey& parent, std::string_view subKey, unsigned access, RegKey* out);

// RegCreateKeyEx: opens the key, creating it and every key above it when absent.
// *created (when given) tells whether the key was new.
long RegCreateKeyEx(Hive hive, std::string_view subKey, unsigned access, RegKey* out,
                    bool* created = nullptr);
long RegCreateKeyEx(const RegKey& parent, std::string_view subKey, unsigned access, RegKey* out,
                    bool* created = nullptr);

// RegQueryValueEx: the value's type and bytes as stored (REG_SZ: the text without its terminating
// zero; REG_DWORD: 4 bytes, little-endian). capacity is the caller's buffer size in bytes; a REG_SZ
// text needs one byte more for its zero. ERROR_MORE_DATA (outputs untouched) when it does not fit,
// ERROR_FILE_NOT_FOUND when the value is absent. An empty name is the key's default value.
// type and data may be null.
long RegQueryValueEx(const RegKey& key, std::string_view name, unsigned* type, std::string* data,
                     std::size_t capacity = std::numeric_limits<std::size_t>::max());

// A REG_DWORD value (as RegGetValue with RRF_RT_DWORD): ERROR_UNSUPPORTED_TYPE for another type.
long RegQueryDword(const RegKey& key, std::string_view name, std::uint32_t* value);

// RegSetValueEx: stores the value, replacing one of the same name (compared without regard to case).
long RegSetValueEx(const RegKey& key, std::string_view name, unsigned type, std::string_view data);
long RegSetString(const RegKey& key, std::string_view name, std::string_view text);
long RegSetDword(const RegKey& key, std::string_view name, std::uint32_t value);

// RegDeleteValue: ERROR_FILE_NOT_FOUND when the value is absent.
long RegDeleteValue(const RegKey& key, std::string_view name);

// RegQueryValue: the default value of hive\subKey as text, with the capacity rule of RegQueryValueEx.
// A key without a default value gives the empty text and ERROR_SUCCESS, as on Windows.
long RegQueryValue(Hive hive, std::string_view subKey, std::string* text,
                   std::size_t capacity = std::numeric_limits<std::size_t>::max());

// RegSetValue: creates hive\subKey when needed and sets its default value to the REG_SZ text.
long RegSetValue(Hive hive, std::string_view subKey, std::string_view text);

}  // namespace platform
