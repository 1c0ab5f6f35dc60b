/*
 * Maps Windows-style registry calls onto folders and text files under one root folder: each key is
 * a folder and its values live in a "values" file inside it. Key paths become folder paths through
 * KeyNames and KeyFolderName. Value files go through ParseValues and FormatValues, with names and
 * data %XX-escaped. Opening only checks that the folder exists. Creating and every value change
 * hold the one process-wide lock in State(), so each load-change-store of a values file happens as
 * one step. An open RegKey holds just its folder path and whether it may write.
 */
#include "platform/Registry.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/CodePage.h"
#include "platform/Path.h"

namespace platform {

// Builds and reads RegKey's private state for the functions below.
struct RegistryAccess {
    // Returns a reference into the key, so it stays valid only while that RegKey lives and is not
    // closed or moved from.
    static const std::string& Folder(const RegKey& key) { return key.folder_; }
    static void Open(RegKey* key, std::string folder, bool writable) {
        key->folder_ = std::move(folder);
        key->writable_ = writable;
    }
};

namespace {

// The file name a key folder uses for its values; KeyFolderName escapes any key whose folder name
// would equal it.
constexpr const char* kValuesFile = "values";

struct RegistryState {
    std::mutex lock;  // serialises every read-modify-write of a values file and key creation
    std::string root;
};

// A function-local static, so the lock and root exist before any caller uses them, whatever the
// order in which other statics start.
RegistryState& State() {
    static RegistryState state;
    return state;
}

// Each variable counts only when set and non-empty, so an empty VORN_REGISTRY_ROOT falls through
// to XDG_CONFIG_HOME. Without HOME the root is "/root/.config/vorn/registry".
std::string DefaultRoot() {
    if (const char* root = std::getenv("VORN_REGISTRY_ROOT"); root != nullptr && *root != '\0') return root;
    if (const char* config = std::getenv("XDG_CONFIG_HOME"); config != nullptr && *config != '\0') {
        return std::string(config) + "/vorn/registry";
    }
    const char* home = std::getenv("HOME");
    return std::string(home != nullptr && *home != '\0' ? home : "/root") + "/.config/vorn/registry";
}

const char* HiveFolder(Hive hive) {
    switch (hive) {
        case Hive::LocalMachine: return "HKLM";
        case Hive::ClassesRoot: return "HKCR";
        case Hive::CurrentUser: return "HKCU";
    }
    // Reached only for a Hive value outside the three enumerators, which then shares the HKLM
    // folder.
    return "HKLM";
}

// Masks to the low four bits, so Escape can pass the whole byte for the low digit: 0x09 gives "0"
// from 0x09 >> 4 and "9" from 0x09.
char HexDigit(unsigned value) { return "0123456789ABCDEF"[value & 0xF]; }

// Accepts either case, so text written with HexDigit's upper-case digits or by hand decodes alike.
// The -1 result marks a '%' that is not part of an escape.
int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// %XX for '%', control bytes, DEL and the bytes in `also`.
std::string Escape(std::string_view bytes, std::string_view also) {
    std::string out;
    for (char c : bytes) {
        unsigned char u = static_cast<unsigned char>(c);
        if (c == '%' || u < 0x20 || u == 0x7F || also.find(c) != std::string_view::npos) {
            out += '%';
            out += HexDigit(u >> 4);
            out += HexDigit(u);
        } else {
            out += c;
        }
    }
    return out;
}

// A '%' without two hex digits after it is kept as it is, so plain text that was never escaped
// reads back unchanged.
std::string Unescape(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 && HexValue(text[i + 2]) >= 0) {
            out += static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// The folder name of a key name: lower-cased (names compare without regard to case), with '/' and
// a leading '.' escaped so that no name can leave its parent's folder, and the name of the values
// file escaped so that such a key does not collide with its parent's values.
std::string KeyFolderName(std::string_view name) {
    // Escape already turns '%' and control bytes into %XX, and "/" adds the separator, so "a/b"
    // becomes "a%2Fb" and cannot name a nested folder.
    std::string folder = Escape(GbkToLowerAscii(name), "/");
    // Only the first byte is replaced: "." becomes "%2E" and ".." becomes "%2E.", neither of which
    // the file system treats as a parent or self link.
    if (!folder.empty() && folder.front() == '.') folder.replace(0, 1, "%2E");
    // "Values" lowers to "values" and becomes "%76alues", so that key's folder never replaces its
    // parent's values file.
    if (folder == kValuesFile) folder.replace(0, 1, "%76");
    return folder;
}

// The names of a key path, empty names between separators skipped.
std::vector<std::string> KeyNames(std::string_view path) {
    std::vector<std::string> names;
    std::size_t start = 0;
    // The <= lets the last name after the final separator be taken. For "A\\\\B\\" the names are
    // "A" and "B", and an empty path gives no names.
    while (start <= path.size()) {
        std::size_t sep = path.find('\\', start);
        if (sep == std::string_view::npos) sep = path.size();
        // Skipping empty pieces makes leading, doubled and trailing separators harmless.
        if (sep > start) names.emplace_back(path.substr(start, sep - start));
        start = sep + 1;
    }
    return names;
}

// type is kept as a plain number, so types other than the REG_ constants pass through unchanged.
struct Value {
    unsigned type = REG_NONE;
    std::string name;
    std::string data;
};

// The contents of a values file: the key's name as first created, then one line per value:
// type, tab, name, tab, data (name and data %XX-escaped).
struct Values {
    std::string keyName;
    std::vector<Value> values;
};

Values ParseValues(std::string_view text) {
    Values parsed;
    std::size_t pos = 0;
    bool first = true;
    while (pos < text.size()) {
        std::size_t nl = text.find('\n', pos);
        if (nl == std::string_view::npos) nl = text.size();
        std::string_view line = text.substr(pos, nl - pos);
        pos = nl + 1;
        // Only the very first line may be the "# name" header; a later line starting with "# "
        // goes down the value path and is dropped for lack of tabs.
        if (first && line.size() >= 2 && line.substr(0, 2) == "# ") {
            parsed.keyName = Unescape(line.substr(2));
            first = false;
            continue;
        }
        first = false;
        std::size_t tab1 = line.find('\t');
        // Lines with fewer than two tabs are skipped, so a damaged line loses only itself. A tab
        // inside the data needs no third field, because Escape writes tabs in name and data as
        // %09.
        std::size_t tab2 = tab1 == std::string_view::npos ? tab1 : line.find('\t', tab1 + 1);
        if (tab2 == std::string_view::npos) continue;
        Value value;
        // strtoul reads the leading digits in base 10; a type field with no digits gives 0, which
        // is REG_NONE.
        value.type = static_cast<unsigned>(std::strtoul(std::string(line.substr(0, tab1)).c_str(), nullptr, 10));
        value.name = Unescape(line.substr(tab1 + 1, tab2 - tab1 - 1));
        value.data = Unescape(line.substr(tab2 + 1));
        parsed.values.push_back(std::move(value));
    }
    return parsed;
}

std::string FormatValues(const Values& values) {
    // Newlines and other control bytes in names and data are escaped, which keeps every record on
    // its own line. The key name needs no extra bytes escaped because it is the rest of its line.
    std::string text = "# " + Escape(values.keyName, "") + "\n";
    for (const Value& value : values.values) {
        text += std::to_string(value.type) + "\t" + Escape(value.name, "\t") + "\t" + Escape(value.data, "\t") + "\n";
    }
    return text;
}

std::string ValuesPath(const std::string& folder) { return folder + "/" + kValuesFile; }

// Call with the lock held.
bool LoadValues(const std::string& folder, Values* values) {
    std::string text;
    // A Failed read stops the caller with an error. Any other result that is not Ok reads as a key
    // with no values yet.
    FileRead read = ReadFileBytes(ValuesPath(folder), &text);
    if (read == FileRead::Failed) return false;
    *values = read == FileRead::Ok ? ParseValues(text) : Values{};
    return true;
}

bool StoreValues(const std::string& folder, const Values& values) {
    return ReplaceFileContents(ValuesPath(folder), FormatValues(values));
}

std::vector<Value>::iterator FindValue(std::vector<Value>& values, std::string_view name) {
    // The wanted name is lowered once outside the loop. Each stored name is lowered only when its
    // length matches.
    std::string wanted = GbkToLowerAscii(name);
    for (auto it = values.begin(); it != values.end(); ++it) {
        if (it->name.size() == name.size() && GbkToLowerAscii(it->name) == wanted) return it;
    }
    return values.end();
}

std::string HiveRoot(Hive hive) { return GetRegistryRoot() + "/" + HiveFolder(hive); }

bool Writable(unsigned access) { return (access & KEY_SET_VALUE) != 0; }

long OpenBelow(const std::string& base, std::string_view subKey, unsigned access, RegKey* out) {
    std::string folder = base;
    for (const std::string& name : KeyNames(subKey)) folder += "/" + KeyFolderName(name);
    // With an empty subKey the folder is the base itself and is not checked, so a hive can be
    // opened before any key in it exists. Opening takes no lock.
    if (folder != base && !IsDirectory(folder)) return ERROR_FILE_NOT_FOUND;
    RegistryAccess::Open(out, std::move(folder), Writable(access));
    return ERROR_SUCCESS;
}

// The root and hive folders come into being with the first key.
bool MakeFolderChain(const std::string& folder) {
    // The search starts at index 1 so that the leading '/' of an absolute path does not yield an
    // empty prefix. For "/a/b/c" it creates "/a", then "/a/b", then "/a/b/c".
    for (std::size_t pos = folder.find('/', 1); pos != std::string::npos; pos = folder.find('/', pos + 1)) {
        CreateDirectory(folder.substr(0, pos));
    }
    // Results of CreateDirectory are ignored because folders that already exist report failure;
    // success is judged by IsDirectory alone.
    CreateDirectory(folder);
    return IsDirectory(folder);
}

long CreateBelow(const std::string& base, std::string_view subKey, unsigned access, RegKey* out, bool* created) {
    // The lock is taken here, after HiveRoot has already called GetRegistryRoot. That function
    // takes the same non-recursive mutex, so it must not be called while this lock is held.
    std::lock_guard guard(State().lock);
    std::string folder = base;
    bool isNew = false;
    if (!MakeFolderChain(base)) return ERROR_ACCESS_DENIED;
    for (const std::string& name : KeyNames(subKey)) {
        folder += "/" + KeyFolderName(name);
        if (IsDirectory(folder)) continue;
        // Each new key's values file records the name with its original case, which the
        // lower-cased folder name loses. Levels made before a failure stay in place, and out is
        // left untouched.
        if (!CreateDirectory(folder) || !StoreValues(folder, Values{name, {}})) return ERROR_ACCESS_DENIED;
        isNew = true;
    }
    RegistryAccess::Open(out, std::move(folder), Writable(access));
    // isNew is set only when some level was missing, and a missing level means every level below
    // it was missing too, so it reports whether the final key was new.
    if (created != nullptr) *created = isNew;
    return ERROR_SUCCESS;
}

// Runs change on the key's values and stores them; the key must be open for writing.
template <class Change>
long ModifyValues(const RegKey& key, Change change) {
    // These checks use only the RegKey, so they run before the lock is taken.
    if (!key.IsOpen()) return ERROR_INVALID_HANDLE;
    if (!key.CanWrite()) return ERROR_ACCESS_DENIED;
    const std::string& folder = RegistryAccess::Folder(key);
    std::lock_guard guard(State().lock);
    // The folder may have been removed after the key was opened. Without this check a write would
    // fail later, or the load would read an absent file as empty.
    if (!IsDirectory(folder)) return ERROR_FILE_NOT_FOUND;  // deleted meanwhile
    Values values;
    if (!LoadValues(folder, &values)) return ERROR_ACCESS_DENIED;
    // When change returns an error, nothing is stored, so the file stays as it was. RegDeleteValue
    // relies on this for an absent name.
    long result = change(values.values);
    if (result != ERROR_SUCCESS) return result;
    return StoreValues(folder, values) ? ERROR_SUCCESS : ERROR_WRITE_FAULT;
}

}  // namespace

void RegKey::Close() {
    // An empty folder is what IsOpen tests, so a closed key fails every call with
    // ERROR_INVALID_HANDLE.
    folder_.clear();
    writable_ = false;
}

std::string SetRegistryRoot(std::string root) {
    RegistryState& state = State();
    std::lock_guard guard(state.lock);
    // Passing an empty root makes the next GetRegistryRoot compute the default from the
    // environment again.
    std::swap(state.root, root);
    return root;
}

std::string GetRegistryRoot() {
    RegistryState& state = State();
    std::lock_guard guard(state.lock);
    // The default is computed on first use and then kept, so later environment changes have no
    // effect until the root is reset.
    if (state.root.empty()) state.root = DefaultRoot();
    return state.root;
}

long RegOpenKeyEx(Hive hive, std::string_view subKey, unsigned access, RegKey* out) {
    return OpenBelow(HiveRoot(hive), subKey, access, out);
}

long RegOpenKeyEx(const RegKey& parent, std::string_view subKey, unsigned access, RegKey* out) {
    if (!parent.IsOpen()) return ERROR_INVALID_HANDLE;
    return OpenBelow(RegistryAccess::Folder(parent), subKey, access, out);
}

long RegCreateKeyEx(Hive hive, std::string_view subKey, unsigned access, RegKey* out, bool* created) {
    return CreateBelow(HiveRoot(hive), subKey, access, out, created);
}

long RegCreateKeyEx(const RegKey& parent, std::string_view subKey, unsigned access, RegKey* out, bool* created) {
    if (!parent.IsOpen()) return ERROR_INVALID_HANDLE;
    return CreateBelow(RegistryAccess::Folder(parent), subKey, access, out, created);
}

long RegQueryValueEx(const RegKey& key, std::string_view name, unsigned* type, std::string* data,
                     std::size_t capacity) {
    if (!key.IsOpen()) return ERROR_INVALID_HANDLE;
    Values values;
    {
        std::lock_guard guard(State().lock);
        if (!LoadValues(RegistryAccess::Folder(key), &values)) return ERROR_ACCESS_DENIED;
    }
    auto it = FindValue(values.values, name);
    if (it == values.values.end()) return ERROR_FILE_NOT_FOUND;
    // A REG_SZ value counts its terminating zero: "abc" needs 4 bytes, so a capacity of 3 gives
    // ERROR_MORE_DATA. When data is null, the capacity is not checked at all.
    std::size_t needed = it->data.size() + (it->type == REG_SZ ? 1 : 0);
    if (data != nullptr && needed > capacity) return ERROR_MORE_DATA;
    if (type != nullptr) *type = it->type;
    if (data != nullptr) *data = it->data;
    return ERROR_SUCCESS;
}

long RegQueryDword(const RegKey& key, std::string_view name, std::uint32_t* value) {
    unsigned type = REG_NONE;
    std::string data;
    long result = RegQueryValueEx(key, name, &type, &data);
    if (result != ERROR_SUCCESS) return result;
    if (type != REG_DWORD || data.size() != 4) return ERROR_UNSUPPORTED_TYPE;
    std::uint32_t number = 0;
    // The bytes are decoded as little-endian, highest byte first: bytes 01 02 00 00 give
    // 0x00000201, which is 513.
    for (int i = 3; i >= 0; --i) number = number << 8 | static_cast<unsigned char>(data[static_cast<std::size_t>(i)]);
    *value = number;
    return ERROR_SUCCESS;
}

long RegSetValueEx(const RegKey& key, std::string_view name, unsigned type, std::string_view data) {
    return ModifyValues(key, [&](std::vector<Value>& values) {
        auto it = FindValue(values, name);
        if (it == values.end()) {
            // A new value keeps the case of the name given and goes to the end of the file's list.
            values.push_back({type, std::string(name), std::string(data)});
        } else {
            // An existing value keeps its stored name's case; only its type and data change.
            it->type = type;
            it->data.assign(data);
        }
        return ERROR_SUCCESS;
    });
}

long RegSetString(const RegKey& key, std::string_view name, std::string_view text) {
    // A REG_SZ text ends at its first zero, as the Windows callers pass it.
    return RegSetValueEx(key, name, REG_SZ, text.substr(0, text.find('\0')));
}

long RegSetDword(const RegKey& key, std::string_view name, std::uint32_t value) {
    char bytes[4];
    // Writes the low byte first, mirroring RegQueryDword: 513 is stored as 01 02 00 00.
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<char>(value >> (8 * i) & 0xFF);
    return RegSetValueEx(key, name, REG_DWORD, std::string_view(bytes, 4));
}

long RegDeleteValue(const RegKey& key, std::string_view name) {
    return ModifyValues(key, [&](std::vector<Value>& values) {
        auto it = FindValue(values, name);
        if (it == values.end()) return ERROR_FILE_NOT_FOUND;
        values.erase(it);
        return ERROR_SUCCESS;
    });
}

long RegQueryValue(Hive hive, std::string_view subKey, std::string* text, std::size_t capacity) {
    RegKey key;
    // KEY_QUERY_VALUE is enough, as only a read follows.
    long result = RegOpenKeyEx(hive, subKey, KEY_QUERY_VALUE, &key);
    if (result != ERROR_SUCCESS) return result;
    result = RegQueryValueEx(key, "", nullptr, text, capacity);
    if (result == ERROR_FILE_NOT_FOUND) {
        // The empty default text still needs its zero byte, so a capacity of 0 cannot hold it.
        if (capacity == 0) return ERROR_MORE_DATA;
        if (text != nullptr) text->clear();
        return ERROR_SUCCESS;
    }
    return result;
}

long RegSetValue(Hive hive, std::string_view subKey, std::string_view text) {
    RegKey key;
    // KEY_SET_VALUE is needed, otherwise ModifyValues would refuse the following RegSetString with
    // ERROR_ACCESS_DENIED.
    long result = RegCreateKeyEx(hive, subKey, KEY_SET_VALUE, &key);
    if (result != ERROR_SUCCESS) return result;
    return RegSetString(key, "", text);
}

}  // namespace platform
