/*
 * These tests cover the platform layer's path and file calls, which take Windows-style paths and
 * give them meaning on this system. NativePath and JoinPath turn backslashes and drive letters
 * into native paths, using a drive table that a guard swaps in and later restores. Names that come
 * from outside are checked, and FolderWriter must reach folders under its root without passing
 * through links. The file operations tests (existence, size, creating and deleting, copying,
 * moving, replacing contents, listing, free space, current folder, full-disk detection) each run
 * in a fresh temporary folder, whose leftover entries are counted to catch stray temporaries.
 */
#include "platform/Path.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <set>

#include "platform/FolderWriter.h"
#include "platform/Volume.h"
#include "tests/support/TempDir.h"

namespace {

using namespace platform;
using testsupport::ReadFile;
using testsupport::WriteFile;
namespace fs = std::filesystem;

// Puts a drive table in force for one test and restores the table it replaced when destroyed.
// SetDriveTable returns that previous table, so later tests see the old one again.
class DriveTableGuard {
public:
    explicit DriveTableGuard(std::vector<DriveMapping> table) : previous_(SetDriveTable(std::move(table))) {}
    ~DriveTableGuard() { SetDriveTable(previous_); }

private:
    // The table in force before the guard; the destructor reinstalls it.
    std::vector<DriveMapping> previous_;
};

TEST(Path, NativePathTurnsWindowsPathsIntoThisSystemsForm) {
    // C maps to /mnt/c and D to the root, so "D:\x\Y" becomes "/x/Y". The lower-case "c:" case
    // shows letters match without case, and Q, which has no entry, keeps its prefix.
    DriveTableGuard drives({{'C', "/mnt/c", std::nullopt}, {'D', "/", std::nullopt}});
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {".\\AutoPatch\\playskin\\GameLoadInfo.dat", "./AutoPatch/playskin/GameLoadInfo.dat"},
        {"Games\\\\Vantaris\\downinfo.ini", "Games//Vantaris/downinfo.ini"},
        {"C:\\Program Files (x86)\\Korvath\\", "/mnt/c/Program Files (x86)/Korvath/"},
        {"c:\\", "/mnt/c/"},
        {"C:", "/mnt/c"},
        {"D:\\x\\Y", "/x/Y"},
        {"Q:\\x", "Q:/x"},                       // no such drive: left as it is
        {"/already/native", "/already/native"},
        {"dir\\\x95\\\\x", "dir/\x95\\/x"},       // 0x95 0x5C is one GBK character
        {"/g/\xE6\xB8\xB8\xE6\x88\x8F\\AutoPatch", "/g/\xE6\xB8\xB8\xE6\x88\x8F/AutoPatch"},  // UTF-8 name
    };
    // Each backslash becomes one slash, so a doubled one stays doubled. A backslash that belongs
    // to the \x95 character is kept as it is.
    for (const Case& c : cases) EXPECT_EQ(NativePath(c.in), c.out) << c.in;
}

// JoinPath leaves exactly one slash between the parts, whatever separators they end or begin with,
// and an empty parent yields the name alone. ParentPath of a top-level or bare name is empty.
TEST(Path, JoinParentAndName) {
    EXPECT_EQ(JoinPath("/games/v", "AutoPatch\\a.ini"), "/games/v/AutoPatch/a.ini");
    EXPECT_EQ(JoinPath("/games/v/", "a.ini"), "/games/v/a.ini");
    EXPECT_EQ(JoinPath("/games/v\\", "\\a.ini"), "/games/v/a.ini");
    EXPECT_EQ(JoinPath("", "a.ini"), "a.ini");
    EXPECT_EQ(ParentPath("a\\b/c"), "a/b");
    EXPECT_EQ(ParentPath("/prog"), "");
    EXPECT_EQ(ParentPath("abc"), "");
    EXPECT_EQ(FileNamePart("C:\\x\\Vorn.exe"), "Vorn.exe");
    EXPECT_EQ(FileNamePart("name"), "name");
}

// A plain name is a single component. A safe relative path may have several, but none empty, "."
// or "..", and no root, drive, colon, NUL, newline or cut multi-byte character. Every plain name
// in the table is also a safe relative path.
TEST(Path, ChecksNamesFromOutside) {
    struct Case {
        std::string name;
        bool plain;
        bool relative;
    } cases[] = {
        {"mirel.7z", true, true},
        {"bg 1.png", true, true},
        {"\xD6\xD0\xCE\xC4.png", true, true},
        {"\x95\\.png", true, true},  // the 0x5C is the second byte of a GBK character
        {"data\\skin\\a.png", false, true},
        {"data/skin/a.png", false, true},
        {"", false, false},
        {".", false, false},
        {"..", false, false},
        {"..\\x", false, false},
        {"a/../b", false, false},
        {"a/./b", false, false},
        {"a//b", false, false},
        {"a/", false, false},
        {"/etc/passwd", false, false},
        {"\\x", false, false},
        {"C:x", false, false},
        {"C:\\x", false, false},
        {"a:b", false, false},
        {std::string("a\0b", 3), false, false},
        {"a\nb", false, false},
        {"x\xD6", false, false},  // a lead byte without its second byte
        {"a\x8F/../b", false, false},           // '/' always separates, whatever comes before it
        {"\xE6\x88\x8F\\..", false, false},     // UTF-8: the backslash is a separator
        {"\xE6\x88\x8F.png", true, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IsPlainFileName(c.name), c.plain) << c.name;
        EXPECT_EQ(IsSafeRelativePath(c.name), c.relative) << c.name;
    }
}

TEST(Path, RefusesPathsThroughLinks) {
    testsupport::TempDir dir;
    testsupport::TempDir outside;
    fs::create_directories(dir / "real" / "sub");
    WriteFile(dir / "real" / "file", "x");
    // A folder link leading out of dir, and a dangling file link, since outside/target is never
    // made.
    fs::create_directory_symlink(outside.path(), dir / "link");
    fs::create_symlink(outside / "target", dir / "real" / "filelink");

    // The writer of the game folder reaches only real folders below its root, never through a link.
    platform::FolderWriter writer;
    // The writer's root is dir; every path below is taken relative to it.
    ASSERT_TRUE(writer.Open(dir.str()));
    EXPECT_NE(writer.Reach("real\\sub"), nullptr);
    // WhatStands reports without following links: a regular file is kOther, a link is kLink, and a
    // missing name is kNothing.
    EXPECT_EQ(writer.Reach("real")->WhatStands("file"), platform::HeldFolder::Standing::kOther);
    // A folder path that does not exist yet is still reached.
    EXPECT_NE(writer.Reach("new/deeper"), nullptr);
    EXPECT_EQ(writer.Reach("link"), nullptr);
    EXPECT_EQ(writer.Reach("link/sub"), nullptr);
    EXPECT_EQ(writer.Reach("real")->WhatStands("filelink"), platform::HeldFolder::Standing::kLink);
    EXPECT_EQ(writer.Reach("real")->WhatStands("missing"), platform::HeldFolder::Standing::kNothing);
    EXPECT_EQ(writer.Reach("../x"), nullptr);
    // A regular file on the way is no folder, so the path is refused.
    EXPECT_EQ(writer.Reach("real/file"), nullptr);
    // Proves nothing was created through the link.
    EXPECT_TRUE(fs::is_empty(outside.path()));
}

// filelink points through folderlink, so both must be resolved to match the canonical path. A
// missing path yields an empty string. For PathIsRelative, a drive-letter path counts as absolute
// and an empty one as relative.
TEST(Path, FinalPathResolvesEveryLink) {
    testsupport::TempDir dir;
    fs::create_directories(dir / "real" / "bin");
    WriteFile(dir / "real" / "bin" / "program", "x");
    fs::create_directory_symlink(dir / "real", dir / "folderlink");
    fs::create_symlink(dir / "folderlink" / "bin" / "program", dir / "filelink");
    const std::string real = fs::canonical(dir / "real" / "bin" / "program").string();
    EXPECT_EQ(platform::GetFinalPathName((dir / "filelink").string()), real);
    EXPECT_EQ(platform::GetFinalPathName((dir / "folderlink" / "bin" / "program").string()), real);
    EXPECT_EQ(platform::GetFinalPathName(real), real);
    EXPECT_EQ(platform::GetFinalPathName((dir / "missing").string()), "");
    EXPECT_FALSE(platform::PathIsRelative(real));
    EXPECT_FALSE(platform::PathIsRelative("C:\\game\\vorn"));
    EXPECT_TRUE(platform::PathIsRelative("./vorn"));
    EXPECT_TRUE(platform::PathIsRelative("vorn"));
    EXPECT_TRUE(platform::PathIsRelative(""));
}

// The process's file-mode creation mask (read by setting it back at once).
class FileOpsTest : public ::testing::Test {
protected:
    // Created fresh for each test; P names an entry inside it.
    testsupport::TempDir dir;
    std::string P(const std::string& name) { return (dir / name).string(); }
};

TEST_F(FileOpsTest, Tests) {
    WriteFile(P("file"), "12345");
    WriteFile(P("empty"), "");
    fs::create_directory(P("folder"));
    EXPECT_TRUE(PathExists(P("file")));
    EXPECT_TRUE(PathExists(P("folder")));
    EXPECT_FALSE(PathExists(P("missing")));
    EXPECT_TRUE(IsDirectory(P("folder")));
    // Backslash separators and a trailing separator are accepted.
    EXPECT_TRUE(IsDirectory(dir.str() + "\\folder\\"));
    EXPECT_FALSE(IsDirectory(P("file")));
    EXPECT_TRUE(IsRegularFile(P("file")));
    EXPECT_FALSE(IsRegularFile(P("folder")));
    EXPECT_EQ(FileSize(P("file")), 5);
    EXPECT_EQ(FileSize(P("empty")), 0);
    // A folder and a missing path both give -1, so -1 cannot tell them apart.
    EXPECT_EQ(FileSize(P("folder")), -1);
    EXPECT_EQ(FileSize(P("missing")), -1);
}

TEST_F(FileOpsTest, FoldersAndDeletion) {
    EXPECT_TRUE(CreateDirectory(P("a")));
    EXPECT_FALSE(CreateDirectory(P("a")));          // exists
    // Fails because the parent x does not exist; nothing is created along the way.
    EXPECT_FALSE(CreateDirectory(P("x/y")));        // one level only
    WriteFile(P("a/f"), "x");
    EXPECT_FALSE(RemoveDirectory(P("a")));          // not empty
    EXPECT_FALSE(DeleteFile(P("a")));               // a folder
    // A backslash path reaches the same file that P("a/f") names.
    EXPECT_TRUE(DeleteFile(dir.str() + "\\a\\f"));
    EXPECT_FALSE(DeleteFile(P("a/f")));
    EXPECT_TRUE(RemoveDirectory(P("a")));
    EXPECT_FALSE(PathExists(P("a")));
}

TEST_F(FileOpsTest, CopyFile) {
    WriteFile(P("src"), "new bytes");
    chmod(P("src").c_str(), 0750);
    WriteFile(P("dst"), "old");
    // true means fail if the target exists; the old contents must survive.
    EXPECT_FALSE(CopyFile(P("src"), P("dst"), true));
    EXPECT_EQ(ReadFile(P("dst")), "old");
    EXPECT_TRUE(CopyFile(P("src"), P("dst"), false));
    EXPECT_EQ(ReadFile(P("dst")), "new bytes");
    EXPECT_TRUE(CopyFile(P("src"), P("fresh"), true));
    struct stat st;
    ASSERT_EQ(stat(P("fresh").c_str(), &st), 0);
    // The fresh copy takes the source's permission bits, 0750, set above.
    EXPECT_EQ(st.st_mode & 0777, 0750u);
    EXPECT_FALSE(CopyFile(P("missing"), P("dst2"), false));
    EXPECT_FALSE(PathExists(P("dst2")));
    // Exactly src, dst and fresh remain: the failed copy leaves neither dst2 nor a temporary file.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 3);
}

TEST_F(FileOpsTest, MoveFile) {
    WriteFile(P("a"), "A");
    WriteFile(P("b"), "B");
    // Plain MoveFile refuses to overwrite, so b keeps "B".
    EXPECT_FALSE(MoveFile(P("a"), P("b")));
    EXPECT_EQ(ReadFile(P("b")), "B");
    EXPECT_TRUE(MoveFileEx(P("a"), P("b"), MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED));
    EXPECT_EQ(ReadFile(P("b")), "A");
    EXPECT_FALSE(PathExists(P("a")));
    EXPECT_TRUE(MoveFile(P("b"), P("c")));
    EXPECT_EQ(ReadFile(P("c")), "A");
    EXPECT_FALSE(MoveFile(P("missing"), P("d")));

    // Deletion "at the next restart" happens at once.
    WriteFile(P("old.del"), "x");
    // An empty target with the delay flag removes the file now rather than at a restart.
    EXPECT_TRUE(MoveFileEx(P("old.del"), "", MOVEFILE_DELAY_UNTIL_REBOOT | MOVEFILE_REPLACE_EXISTING));
    EXPECT_FALSE(PathExists(P("old.del")));
}

TEST_F(FileOpsTest, ReadAndReplaceContents) {
    std::string bytes;
    EXPECT_EQ(ReadFileBytes(P("missing"), &bytes), FileRead::Missing);
    // A missing parent folder also reads as Missing, not as an error.
    EXPECT_EQ(ReadFileBytes(P("missing/below"), &bytes), FileRead::Missing);
    // The contents hold a NUL byte, so the length 3 must survive the write and the read.
    ASSERT_TRUE(ReplaceFileContents(P("f"), std::string("a\0b", 3)));
    ASSERT_EQ(ReadFileBytes(P("f"), &bytes), FileRead::Ok);
    EXPECT_EQ(bytes, std::string("a\0b", 3));
    struct stat st;
    ASSERT_EQ(stat(P("f").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);

    // Mode 0600 and a link to f check that replacing through a link writes the target, keeps the
    // link, and keeps the target's mode.
    chmod(P("f").c_str(), 0600);
    fs::create_symlink(P("f"), P("link"));
    ASSERT_TRUE(ReplaceFileContents(P("link"), "via link"));
    EXPECT_TRUE(fs::is_symlink(P("link")));
    EXPECT_EQ(ReadFile(P("f")), "via link");
    ASSERT_EQ(stat(P("f").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    fs::create_directory(P("folder"));
    EXPECT_FALSE(ReplaceFileContents(P("folder"), "x"));
    // f, link and folder only: the refused replace left no temporary file.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 3);
}

// Writes land at their offsets of an existing file, also through a second descriptor of it.
TEST_F(FileOpsTest, WritesAtOffsetsOfAnExistingFile) {
    WriteFile(P("target"), "hello world");
    const int fd = ::open(P("target").c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    WritableFile file;
    // The writer holds its own duplicate, so closing fd right after does not affect it.
    ASSERT_TRUE(file.OpenDuplicate(fd));
    ::close(fd);
    // One byte at offset 6: "hello world" has 'w' at index 6, giving "hello World".
    EXPECT_TRUE(file.WriteAt("W", 1, 6));
    EXPECT_TRUE(file.Close());
    EXPECT_EQ(ReadFile(P("target")), "hello World");
}

// Every name the file system takes (255 bytes, also of multi-byte characters) is replaced whole.
TEST_F(FileOpsTest, NamesUpToTheFileSystemsLimitAreReplacedWhole) {
    std::string wide;
    // 85 three-byte characters make 255 bytes, the limit itself.
    for (int i = 0; i < 85; ++i) wide += "\xe6\xbc\xa2";  // 255 bytes of three-byte characters
    // Lengths 246, 255, 255 and 2+252=254; 252 bytes is 84 whole characters, so no character is
    // cut.
    const std::string names[] = {std::string(246, 'a'), std::string(255, 'b'), wide, "\xc3\xa9" + wide.substr(0, 252)};
    for (const std::string& name : names) {
        SCOPED_TRACE(name.size());
        ASSERT_LE(name.size(), 255u);
        WriteFile(P(name), "old");
        EXPECT_TRUE(ReplaceFileContents(P(name), "replaced"));
        EXPECT_EQ(ReadFile(P(name)), "replaced");
        // Copying a file onto itself must keep its contents, not truncate them.
        EXPECT_TRUE(CopyFile(P(name), P(name), false));
        EXPECT_EQ(ReadFile(P(name)), "replaced");
        EXPECT_TRUE(DeleteFile(P(name)));
    }
    // No temporary file made for a long name is left behind.
    EXPECT_TRUE(fs::is_empty(dir.path())) << "nothing left beside";
}

// Emptied, never through a link (by the writer holding it); made where missing; a link at its own
// name gives way, one on the way to it does not.
TEST_F(FileOpsTest, EmptiesAFolderWithoutFollowingLinks) {
    testsupport::TempDir outside;
    WriteFile(outside / "kept", "not ours");
    fs::create_directories(P("staging/old/deeper"));
    WriteFile(P("staging/old/deeper/left.bin"), "left");
    WriteFile(P("staging/top.bin"), "left");
    // A link inside the folder to be emptied: it is removed, and what it points to is kept.
    fs::create_directory_symlink(outside.path(), P("staging/link"));
    platform::FolderWriter writer;
    ASSERT_TRUE(writer.Open(dir.str()));
    // Empties nested folders and files as well, here old/deeper/left.bin and top.bin.
    EXPECT_NE(writer.ReachEmpty("staging"), nullptr);
    EXPECT_TRUE(fs::is_directory(P("staging")) && fs::is_empty(P("staging")));
    EXPECT_EQ(ReadFile(outside / "kept"), "not ours");
    EXPECT_NE(writer.ReachEmpty("new/staging"), nullptr);
    EXPECT_TRUE(fs::is_directory(P("new/staging")));
    WriteFile(P("file"), "a file");
    // A regular file on the way stops the path.
    EXPECT_EQ(writer.ReachEmpty("file/below"), nullptr);
    fs::create_directory_symlink(outside.path(), P("linked"));
    // A link at the name itself is replaced by a real, empty folder, as the symlink_status check
    // shows.
    EXPECT_NE(writer.ReachEmpty("linked"), nullptr);
    EXPECT_TRUE(fs::is_directory(fs::symlink_status(P("linked"))) && fs::is_empty(P("linked")));
    fs::create_directory_symlink(outside.path(), P("staging/link"));
    // A link on the way to the name is refused, not emptied.
    EXPECT_EQ(writer.ReachEmpty("staging/link/below"), nullptr);
    EXPECT_EQ(ReadFile(outside / "kept"), "not ours");
    // outside still holds only "kept".
    EXPECT_EQ(std::distance(fs::directory_iterator(outside.path()), fs::directory_iterator()), 1);
}

TEST_F(FileOpsTest, ListsFolders) {
    WriteFile(P("f1"), "");
    fs::create_directory(P("sub"));
    fs::create_directory_symlink(P("sub"), P("sublink"));
    std::vector<DirEntry> entries;
    ASSERT_TRUE(ListDirectory(dir.str(), &entries));
    std::set<std::pair<std::string, bool>> seen;
    for (const DirEntry& entry : entries) seen.insert({entry.name, entry.isDirectory});
    // A link to a folder is listed as a folder.
    EXPECT_EQ(seen, (std::set<std::pair<std::string, bool>>{{"f1", false}, {"sub", true}, {"sublink", true}}));
    EXPECT_FALSE(ListDirectory(P("missing"), &entries));
}

TEST_F(FileOpsTest, DiskFreeSpaceAndCurrentFolder) {
    std::uint64_t freeBytes = 0;
    ASSERT_TRUE(GetDiskFreeSpaceEx(dir.str(), &freeBytes));
    // Other tests write at the same time: the two readings agree within a margin.
    const std::uint64_t expected = fs::space(dir.path()).available;
    // 256 << 20 bytes is 256 MiB.
    const std::uint64_t margin = 256ull << 20;
    EXPECT_LT(freeBytes > expected ? freeBytes - expected : expected - freeBytes, margin);
    EXPECT_FALSE(GetDiskFreeSpaceEx(P("missing"), &freeBytes));

    // The previous folder is restored so other tests keep their relative paths; canonical form is
    // compared because the temporary path may pass through links.
    std::string previous = GetCurrentDirectory();
    ASSERT_TRUE(SetCurrentDirectory(dir.str()));
    EXPECT_EQ(fs::path(GetCurrentDirectory()), fs::canonical(dir.path()));
    ASSERT_TRUE(SetCurrentDirectory(previous));
    EXPECT_FALSE(SetCurrentDirectory(P("missing")));
}

// Whether one unbuffered write of a block to path (opened with mode) fails for want of room.
bool WriteFindsTheDiskFull(const std::string& path, const char* mode) {
    std::FILE* file = std::fopen(path.c_str(), mode);
    if (!file) return false;
    // Unbuffered, fwrite reaches the device at once, so the failure shows at this call rather than
    // at fclose.
    std::setvbuf(file, nullptr, _IONBF, 0);
    const std::string block(4096, 'x');
    const bool failed = std::fwrite(block.data(), 1, block.size(), file) != block.size();
    // Asked right after the failed write, before fclose can leave an error of its own.
    const bool full = failed && LastWriteFoundDiskFull();
    std::fclose(file);
    return full;
}

// The kernel's full device fails every write with "no space left"; a write the file refuses for
// another reason (opened for reading only) is no full disk.
TEST_F(FileOpsTest, AWriteThatFindsNoRoomIsToldFromOtherFailures) {
    // Every write to /dev/full fails for want of room.
    EXPECT_TRUE(WriteFindsTheDiskFull("/dev/full", "wb"));
    WriteFile(P("file"), "12345");
    // Opened for reading, the write fails for another reason, which must not count as a full disk.
    EXPECT_FALSE(WriteFindsTheDiskFull(P("file"), "rb"));
}

}  // namespace
