/*
 * Checks the platform's registry emulation, which keeps keys under a folder chosen with
 * SetRegistryRoot. The fixture points that root at a fresh temporary folder for each test and
 * restores the previous root afterwards. The tests drive the Win32-style calls: creating and
 * opening keys, typed values, the default value and access modes. They check that names match
 * regardless of case, that key names cannot leave the root, that a subkey and its parent's values
 * file do not clash, and that writes from several threads or another process are all seen.
 */
#include "platform/Registry.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <thread>
#include <vector>

#include "tests/support/TempDir.h"

namespace {

using namespace platform;

// SetRegistryRoot returns the root it replaces; the destructor puts that back so later tests see
// nothing of this one's keys.
class RegistryTest : public ::testing::Test {
protected:
    // dir is declared and so constructed before previousRoot_, which lets this initializer use its
    // path; swapping the declarations would use an unbuilt folder.
    RegistryTest() : previousRoot_(SetRegistryRoot((dir / "registry").string())) {}
    ~RegistryTest() override { SetRegistryRoot(previousRoot_); }

    testsupport::TempDir dir;

private:
    std::string previousRoot_;
};

TEST_F(RegistryTest, OpenFailsUntilCreated) {
    RegKey key;
    // A key that was never created cannot be opened, and key stays closed.
    EXPECT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "SOFTWARE\\Brennic", KEY_READ, &key), ERROR_FILE_NOT_FOUND);
    EXPECT_FALSE(key.IsOpen());

    bool created = false;
    // The optional flag tells whether this call made the key: true the first time, false once it
    // exists, with success both times.
    ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, "SOFTWARE\\Brennic", KEY_ALL_ACCESS, &key, &created), ERROR_SUCCESS);
    EXPECT_TRUE(created);
    ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, "SOFTWARE\\Brennic", KEY_ALL_ACCESS, &key, &created), ERROR_SUCCESS);
    EXPECT_FALSE(created);

    RegKey opened;
    // Key paths match regardless of case, but each predefined root is separate. Creating
    // SOFTWARE\\Brennic also made Software, which then serves as the parent of a relative open.
    EXPECT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "software\\BRENNIC", KEY_READ, &opened), ERROR_SUCCESS);
    EXPECT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, "SOFTWARE\\Brennic", KEY_READ, &opened), ERROR_FILE_NOT_FOUND);
    RegKey parent, child;
    ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "Software", KEY_READ, &parent), ERROR_SUCCESS);
    EXPECT_EQ(RegOpenKeyEx(parent, "brennic", KEY_READ, &child), ERROR_SUCCESS);
}

TEST_F(RegistryTest, TypedValuesRoundTripWithCaseInsensitiveNames) {
    RegKey key;
    ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, "SOFTWARE\\Game", KEY_ALL_ACCESS, &key), ERROR_SUCCESS);
    // A double-byte sequence, a tab, a percent sign and a newline must all round-trip byte for
    // byte.
    const std::string path = "C:\\Games\\\xD6\xD0\xCE\xC4\t100%\nx";
    ASSERT_EQ(RegSetString(key, "Path", path), ERROR_SUCCESS);
    ASSERT_EQ(RegSetDword(key, "PellLoginHandle", 0x12345678u * 2 + 6), ERROR_SUCCESS);

    unsigned type = REG_NONE;
    std::string data;
    ASSERT_EQ(RegQueryValueEx(key, "PATH", &type, &data), ERROR_SUCCESS);
    EXPECT_EQ(type, REG_SZ);
    EXPECT_EQ(data, path);
    std::uint32_t number = 0;
    ASSERT_EQ(RegQueryDword(key, "pellloginhandle", &number), ERROR_SUCCESS);
    EXPECT_EQ(number, 0x12345678u * 2 + 6);
    ASSERT_EQ(RegQueryValueEx(key, "PellLoginHandle", &type, &data), ERROR_SUCCESS);
    EXPECT_EQ(type, REG_DWORD);
    // The raw data of a DWORD is its four bytes, lowest first: 0x12345678 * 2 + 6 is 0x2468ACF6,
    // stored as F6 AC 68 24.
    EXPECT_EQ(data, std::string("\xF6\xAC\x68\x24", 4));
    // A string value is refused by type rather than converted.
    EXPECT_EQ(RegQueryDword(key, "Path", &number), ERROR_UNSUPPORTED_TYPE);
    EXPECT_EQ(RegQueryValueEx(key, "Absent", &type, &data), ERROR_FILE_NOT_FOUND);

    // A new value of the same name replaces the old one.
    ASSERT_EQ(RegSetString(key, "path", "D:\\other"), ERROR_SUCCESS);
    ASSERT_EQ(RegQueryValueEx(key, "Path", &type, &data), ERROR_SUCCESS);
    EXPECT_EQ(data, "D:\\other");

    ASSERT_EQ(RegDeleteValue(key, "PATH"), ERROR_SUCCESS);
    EXPECT_EQ(RegQueryValueEx(key, "Path", &type, &data), ERROR_FILE_NOT_FOUND);
    // Deleting a value that is already gone reports ERROR_FILE_NOT_FOUND.
    EXPECT_EQ(RegDeleteValue(key, "Path"), ERROR_FILE_NOT_FOUND);
}

TEST_F(RegistryTest, TextNeedsRoomForItsZero) {
    RegKey key;
    ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, "k", KEY_ALL_ACCESS, &key), ERROR_SUCCESS);
    ASSERT_EQ(RegSetString(key, "Path", std::string(259, 'x')), ERROR_SUCCESS);
    ASSERT_EQ(RegSetString(key, "Long", std::string(260, 'x')), ERROR_SUCCESS);
    std::string data = "untouched";
    // The size limit counts the terminating zero: 259 characters plus the zero fit in 260, but 260
    // do not. ERROR_MORE_DATA then leaves the output untouched.
    EXPECT_EQ(RegQueryValueEx(key, "Path", nullptr, &data, 260), ERROR_SUCCESS);
    EXPECT_EQ(data.size(), 259u);
    data = "untouched";
    EXPECT_EQ(RegQueryValueEx(key, "Long", nullptr, &data, 260), ERROR_MORE_DATA);
    EXPECT_EQ(data, "untouched");
}

TEST_F(RegistryTest, KeyOpenedForReadingRefusesWrites) {
    RegKey writer;
    ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, "SOFTWARE\\Game", KEY_ALL_ACCESS, &writer), ERROR_SUCCESS);
    ASSERT_EQ(RegSetString(writer, "Path", "old"), ERROR_SUCCESS);

    RegKey reader;
    ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "SOFTWARE\\Game", KEY_READ, &reader), ERROR_SUCCESS);
    // A KEY_READ handle reports that it cannot write, and each write call returns
    // ERROR_ACCESS_DENIED without changing the stored value.
    EXPECT_FALSE(reader.CanWrite());
    EXPECT_EQ(RegSetString(reader, "Path", "new"), ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegSetDword(reader, "Other", 1), ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegDeleteValue(reader, "Path"), ERROR_ACCESS_DENIED);
    std::string data;
    ASSERT_EQ(RegQueryValueEx(reader, "Path", nullptr, &data), ERROR_SUCCESS);
    EXPECT_EQ(data, "old");

    RegKey closed;
    // A RegKey that was never opened gives ERROR_INVALID_HANDLE.
    EXPECT_EQ(RegQueryValueEx(closed, "Path", nullptr, &data), ERROR_INVALID_HANDLE);
}

TEST_F(RegistryTest, DefaultValue) {
    const std::string clsid = "CLSID\\{D27CDB6E-AE6D-11cf-96B8-444553540000}\\InprocServer32";
    std::string text = "untouched";
    // RegQueryValue reads a subkey's default value by path; while the key is missing it fails and
    // leaves text as given.
    EXPECT_EQ(RegQueryValue(HKEY_CLASSES_ROOT, clsid, &text, 260), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(text, "untouched");

    RegKey key;
    ASSERT_EQ(RegCreateKeyEx(HKEY_CLASSES_ROOT, clsid, KEY_ALL_ACCESS, &key), ERROR_SUCCESS);
    EXPECT_EQ(RegQueryValue(HKEY_CLASSES_ROOT, clsid, &text, 260), ERROR_SUCCESS);
    EXPECT_EQ(text, "");  // a key without a default value reads as the empty text

    ASSERT_EQ(RegSetValue(HKEY_CLASSES_ROOT, clsid, "/opt/flash/Flash.ocx"), ERROR_SUCCESS);
    EXPECT_EQ(RegQueryValue(HKEY_CLASSES_ROOT, clsid, &text, 260), ERROR_SUCCESS);
    EXPECT_EQ(text, "/opt/flash/Flash.ocx");
    unsigned type = REG_NONE;
    // The default value is the one with the empty name, so what RegSetValue wrote is found by
    // RegQueryValueEx under "" as REG_SZ.
    ASSERT_EQ(RegQueryValueEx(key, "", &type, &text), ERROR_SUCCESS);
    EXPECT_EQ(type, REG_SZ);
}

TEST_F(RegistryTest, KeyNamesStayInsideTheRoot) {
    RegKey key;
    // Each name tries to climb out with ".." or to name the current or parent folder; each must
    // still create, store and reopen a key of its own.
    for (const char* name : {"..\\..\\escaped", "a/../../escaped", ".", "..", "x\\..\\..\\..\\escaped"}) {
        ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, name, KEY_ALL_ACCESS, &key), ERROR_SUCCESS) << name;
        ASSERT_EQ(RegSetString(key, "v", name), ERROR_SUCCESS);
        std::string data;
        RegKey again;
        ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, name, KEY_READ, &again), ERROR_SUCCESS) << name;
        ASSERT_EQ(RegQueryValueEx(again, "v", nullptr, &data), ERROR_SUCCESS);
        EXPECT_EQ(data, name);
    }
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.path())) {
        // rfind from position 0 only tests the prefix, so a zero result means the entry lies under
        // the registry folder.
        EXPECT_EQ(entry.path().string().rfind((dir / "registry").string(), 0), 0u) << entry.path();
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "escaped"));
}

// Every key keeps its values in a file beside its subkeys' folders: a subkey of the same name as that
// file must still be a key of its own, and neither may spoil the other's values.
TEST_F(RegistryTest, AKeyNamedLikeTheValuesFileIsAKeyOfItsOwn) {
    RegKey parent, child;
    ASSERT_EQ(RegCreateKeyEx(HKEY_CURRENT_USER, "Software", KEY_ALL_ACCESS, &parent), ERROR_SUCCESS);
    ASSERT_EQ(RegSetString(parent, "Owner", "parent"), ERROR_SUCCESS);
    // The two spellings differ only in case, so the second call opens the first one's key and
    // overwrites its Owner. Hence the read through VALUES finds "values", while the parent keeps
    // "parent".
    for (const char* name : {"Values", "values"}) {
        bool created = false;
        ASSERT_EQ(RegCreateKeyEx(parent, name, KEY_ALL_ACCESS, &child, &created), ERROR_SUCCESS) << name;
        ASSERT_EQ(RegSetString(child, "Owner", name), ERROR_SUCCESS);
    }
    std::string data;
    RegKey opened;
    ASSERT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, "Software\\VALUES", KEY_READ, &opened), ERROR_SUCCESS);
    ASSERT_EQ(RegQueryValueEx(opened, "Owner", nullptr, &data), ERROR_SUCCESS);
    EXPECT_EQ(data, "values");
    ASSERT_EQ(RegQueryValueEx(parent, "Owner", nullptr, &data), ERROR_SUCCESS);
    EXPECT_EQ(data, "parent");
}

// Six threads open the same key through handles of their own and write 20 distinct DWORDs each.
// All 120 must be readable afterwards, so no write may drop another's value.
TEST_F(RegistryTest, ConcurrentWritesToOneKeyLoseNothing) {
    constexpr int kThreads = 6;
    constexpr int kValues = 20;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            RegKey key;
            // A thread that cannot create the key gives up silently; the checks below then fail
            // for its values.
            if (RegCreateKeyEx(HKEY_CURRENT_USER, "Software\\Shared", KEY_ALL_ACCESS, &key) != ERROR_SUCCESS) return;
            for (int v = 0; v < kValues; ++v) {
                RegSetDword(key, "v" + std::to_string(t) + "_" + std::to_string(v), static_cast<std::uint32_t>(t * 100 + v));
            }
        });
    }
    for (auto& thread : threads) thread.join();
    RegKey key;
    ASSERT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, "software\\shared", KEY_READ, &key), ERROR_SUCCESS);
    for (int t = 0; t < kThreads; ++t) {
        for (int v = 0; v < kValues; ++v) {
            std::uint32_t value = 0;
            ASSERT_EQ(RegQueryDword(key, "v" + std::to_string(t) + "_" + std::to_string(v), &value), ERROR_SUCCESS);
            EXPECT_EQ(value, static_cast<std::uint32_t>(t * 100 + v));
        }
    }
}

TEST_F(RegistryTest, ValuesWrittenByAnotherProcessAreRead) {
    // The child writes on its own and reports only by exit code. _exit skips the exit handlers and
    // static destructors it inherited from the test process; the parent then opens the key anew
    // and must see the child's value.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        RegKey key;
        bool ok = RegCreateKeyEx(HKEY_LOCAL_MACHINE, "SOFTWARE\\Korvath\\Game", KEY_ALL_ACCESS, &key) == ERROR_SUCCESS &&
                  RegSetString(key, "Path", "/games/vantaris") == ERROR_SUCCESS;
        _exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    RegKey key;
    ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "SOFTWARE\\Korvath\\Game", KEY_ALL_ACCESS, &key), ERROR_SUCCESS);
    std::string data;
    ASSERT_EQ(RegQueryValueEx(key, "Path", nullptr, &data, 260), ERROR_SUCCESS);
    EXPECT_EQ(data, "/games/vantaris");
}

}  // namespace
