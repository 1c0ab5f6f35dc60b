/*
 * Tests how LocateGameDirectory chooses a game folder: first the launcher's own folder, then the
 * path registered under GameReg. It also tests the helpers it relies on, namely the registry read,
 * the non-empty file check and the major product version. FlashCheckTest drives CheckFlashPlayer
 * against a system folder inside the temporary tree. It checks when the game's copy is installed
 * and registered, and that the copy is never executed.
 */
#include "common/GameDirectory.h"

#include "CommonFixture.h"
#include "common/GameLoadInfo.h"
#include "platform/Registry.h"

#include <sys/stat.h>

namespace {

using testsupport::ReadFile;
using testsupport::WriteFile;

class GameDirectoryTest : public LauncherFolderTest {
protected:
    void SetUp() override {
        LauncherFolderTest::SetUp();
        record_.GameReg = "SOFTWARE\\Brennic\\VantarisOnline";
        record_.GameProcess = "Vantaris.exe";
        // A marker value; tests that find no folder check that it is left exactly as it was.
        record_.GamePath = "unchanged";
    }
    void RegisterGamePath(const std::string& path) {
        platform::RegKey key;
        // Writes the Path value under GameReg into the registry root that the fixture has moved
        // into the temporary directory.
        ASSERT_EQ(platform::RegCreateKeyEx(platform::HKEY_LOCAL_MACHINE, record_.GameReg, platform::KEY_ALL_ACCESS,
                                           &key),
                  platform::ERROR_SUCCESS);
        ASSERT_EQ(platform::RegSetString(key, "Path", path), platform::ERROR_SUCCESS);
    }
    GameRecord record_;
};

TEST_F(GameDirectoryTest, LauncherFolderKeepsItsLetterCase) {
    const std::filesystem::path folder = dir_ / "Games" / "Demo";
    // The record names an executable ending in .exe, while PutGameFiles writes the file without
    // that suffix, and the folder is still found.
    PutGameFiles(folder);
    // Pointing the program's own path here makes this mixed-case folder the launcher folder; the
    // expected result keeps its letter case unchanged.
    platform::SetModuleFileName((folder / "vorn").string());
    EXPECT_EQ(LocateGameDirectory(&record_), 1);
    EXPECT_EQ(record_.GamePath, folder.string());
}

TEST_F(GameDirectoryTest, FallsBackToTheRegisteredFolder) {
    PutGameFiles(launcher_);
    // An empty version.dat disqualifies the launcher folder, so the registered folder is the only
    // candidate left.
    WriteFile(launcher_ / "version.dat", "");  // empty: the launcher folder does not count
    const std::filesystem::path registered = dir_ / "Installed" / "Vantaris";
    PutGameFiles(registered);
    RegisterGamePath(registered.string());
    EXPECT_EQ(LocateGameDirectory(&record_), 1);
    EXPECT_EQ(record_.GamePath, registered.string());
}

TEST_F(GameDirectoryTest, NoFolderLeavesThePathUnchanged) {
    // Neither folder holds any game files yet, so the result is 0.
    EXPECT_EQ(LocateGameDirectory(&record_), 0);
    const std::filesystem::path registered = dir_ / "incomplete";
    PutGameFiles(registered);
    std::filesystem::remove(registered / "Vantaris");
    // A directory with the executable's name must fail the check, even though the other two files
    // are present.
    std::filesystem::create_directory(registered / "Vantaris");  // a folder is no executable
    RegisterGamePath(registered.string());
    EXPECT_EQ(LocateGameDirectory(&record_), 0);
    EXPECT_EQ(record_.GamePath, "unchanged");
}

// The game's executable is a file of the folder itself: a GameProcess that leads elsewhere finds no game.
TEST_F(GameDirectoryTest, GameProcessOutsideTheFolderFindsNoGame) {
    PutGameFiles(launcher_);
    WriteFile(dir_ / "Elsewhere", "x");
    // A climb with either separator and an absolute path are each refused, although a regular file
    // named Elsewhere exists in dir_.
    for (const std::string& process : {std::string("../Elsewhere.exe"), std::string("..\\Elsewhere.exe"),
                                       (dir_ / "Elsewhere.exe").string()}) {
        SCOPED_TRACE(process);
        record_.GameProcess = process;
        EXPECT_EQ(LocateGameDirectory(&record_), 0);
        EXPECT_EQ(record_.GamePath, "unchanged");
    }
}

TEST_F(GameDirectoryTest, ReadsTheRegisteredPath) {
    std::string path = "keep";
    // A missing key fails and leaves the output string untouched.
    EXPECT_NE(ReadGamePathFromRegistry("SOFTWARE\\Missing", &path), platform::ERROR_SUCCESS);
    EXPECT_EQ(path, "keep");
    RegisterGamePath("/opt/Vantaris");
    EXPECT_EQ(ReadGamePathFromRegistry(record_.GameReg.c_str(), &path), platform::ERROR_SUCCESS);
    EXPECT_EQ(path, "/opt/Vantaris");
}

TEST_F(GameDirectoryTest, FileExistsNonEmpty) {
    WriteFile(dir_ / "empty", "");
    WriteFile(dir_ / "full", "1");
    EXPECT_FALSE(FileExistsNonEmpty((dir_ / "empty").string()));
    EXPECT_TRUE(FileExistsNonEmpty((dir_ / "full").string()));
    // A directory is not a non-empty file.
    EXPECT_FALSE(FileExistsNonEmpty(dir_.str()));
    EXPECT_FALSE(FileExistsNonEmpty((dir_ / "missing").string()));
}

TEST_F(GameDirectoryTest, FlashVersionIsTheMajorNumberOfTheProductVersion) {
    const struct {
        std::string bytes;
        int version;
    } cases[] = {
        {std::string("MZ\0\0", 4) + "ProductVersion=32,0,0,465" + std::string("\0tail", 5), 32},
        {"ProductVersion=32.0.0.465\r\n", 0},
        {"ProductVersion=7,1\n", 7},
        {"no version here", 0},
    };
    for (const auto& c : cases) {
        WriteFile(dir_ / "Flash.ocx", c.bytes);
        EXPECT_EQ(FlashVersionNumber((dir_ / "Flash.ocx").string()), c.version) << c.bytes;
    }
    // A missing file leaves the output buffer as it was.
    char out[260] = "untouched";
    GetFileProductVersion((dir_ / "missing.ocx").string(), out);
    EXPECT_STREQ(out, "untouched");
}

class FlashCheckTest : public GameDirectoryTest {
protected:
    void SetUp() override {
        GameDirectoryTest::SetUp();
        // Because the system folder does not exist yet, CheckFlashPlayer must create
        // Macromed/Flash itself, as the last test checks.
        platform::SetSystemDirectory(SystemDir());  // a folder that does not exist yet
    }
    std::string SystemDir() const { return (dir_ / "share" / "system32").string(); }
    std::string SystemCopy() const { return SystemDir() + "/Macromed/Flash/Flash.ocx"; }
    std::string RegisteredPath() {
        std::string path;
        return GetComServerPath(kFlashClassId, &path) ? path : "<none>";
    }
    // A game copy that, if anything ran it, would leave a marker file behind.
    std::string GameCopy(int version) {
        const std::filesystem::path game = dir_ / "game";
        std::filesystem::create_directories(game);
        // Running this script would create dir_/ran, which the tests check never appears; the
        // version is read only from the text of its last line.
        WriteFile(game / "Flash.ocx", "#!/bin/sh\ntouch " + (dir_ / "ran").string() + "\n# ProductVersion=" +
                                          std::to_string(version) + ",0,0,1\n");
        // The executable bit is set so that any attempt to execute the copy would really run it
        // and leave the marker.
        chmod((game / "Flash.ocx").c_str(), 0755);
        return game.string();
    }
};

TEST_F(FlashCheckTest, NewerGameCopyIsInstalledAndRecordedNeverRun) {
    const std::string game = GameCopy(33);
    CheckFlashPlayer(game);
    EXPECT_EQ(ReadFile(SystemCopy()), ReadFile(game + "/Flash.ocx"));
    EXPECT_EQ(ReadFile(SystemDir() + "/Flash.ocx"), ReadFile(game + "/Flash.ocx"));
    // The COM server for kFlashClassId is registered at the copy placed directly in the system
    // folder, not the one under Macromed/Flash.
    EXPECT_EQ(RegisteredPath(), SystemDir() + "/Flash.ocx");
    EXPECT_EQ(FlashVersionNumber(RegisteredPath()), 33);
    EXPECT_FALSE(std::filesystem::exists(dir_ / "ran"));
}

TEST_F(FlashCheckTest, CurrentInstallationIsLeftAlone) {
    CheckFlashPlayer(GameCopy(32));
    ASSERT_EQ(FlashVersionNumber(RegisteredPath()), 32);
    // The Macromed copy now has the same major version but another build; a game copy with an
    // equal major version must not replace it.
    WriteFile(SystemCopy(), "ProductVersion=32,0,0,2\n");
    const std::string before = ReadFile(SystemDir() + "/Flash.ocx");
    CheckFlashPlayer(GameCopy(32));
    EXPECT_EQ(ReadFile(SystemCopy()), "ProductVersion=32,0,0,2\n");
    // A newer game copy replaces both.
    CheckFlashPlayer(GameCopy(33));
    EXPECT_EQ(FlashVersionNumber(SystemCopy()), 33);
    EXPECT_NE(ReadFile(SystemDir() + "/Flash.ocx"), before);
}

TEST_F(FlashCheckTest, WithoutAnySourceNothingIsRegistered) {
    CheckFlashPlayer("");
    // With no game folder there is nothing to install, so no COM server path is registered, yet
    // the target folder is still created.
    EXPECT_EQ(RegisteredPath(), "<none>");
    EXPECT_TRUE(std::filesystem::is_directory(SystemDir() + "/Macromed/Flash"));
}

}  // namespace
