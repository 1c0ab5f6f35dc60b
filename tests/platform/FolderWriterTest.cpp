#include "platform/FolderWriter.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <set>

#include "platform/Path.h"
#include "tests/support/FolderReadings.h"
#include "tests/support/RenameHook.h"
#include "tests/support/Rerun.h"
#include "tests/support/TempDir.h"

namespace {

namespace fs = std::filesystem;
using namespace platform;
using testsupport::ReadFile;
using testsupport::WriteFile;

mode_t CurrentUmask() {
    mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
}

std::set<std::string> Names(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
    return names;
}

// Each case runs where unnamed files are made and where the file system refuses them.
class FolderWriterTest : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override { RefuseUnnamedFilesForTesting(GetParam()); }
    void TearDown() override { RefuseUnnamedFilesForTesting(false); }
    bool Named() const { return GetParam(); }

    testsupport::TempDir dir;
};

// A new file has no name of its own beside its target (or only a marked temporary one) until it is
// placed; the old file stays until then; a dropped one leaves nothing.
TEST_P(FolderWriterTest, NewFilesTakeTheirNameOnlyWhenPlaced) {
    WriteFile(dir / "target", "old");
    FolderWriter writer;
    ASSERT_TRUE(writer.Open(dir.str()));
    NewFile first, second;
    ASSERT_TRUE(writer.Create(writer.Reach(""), first));
    ASSERT_TRUE(writer.Create(writer.Reach(""), second));
    EXPECT_TRUE(first.WriteAt("world", 5, 6) && first.WriteAt("hello ", 6, 0));
    WritableFile shared;
    ASSERT_TRUE(first.ShareWith(shared));
    EXPECT_TRUE(shared.WriteAt("W", 1, 6) && shared.Close());
    EXPECT_EQ(Names(dir.path()).size(), Named() ? 3u : 1u);
    EXPECT_EQ(ReadFile(dir / "target"), "old");
    EXPECT_TRUE(writer.Place(first, "target"));
    EXPECT_EQ(ReadFile(dir / "target"), "hello World");
    struct stat st;
    ASSERT_EQ(::stat((dir / "target").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u & ~CurrentUmask()) << "no mark left";
    second.Drop();
    EXPECT_EQ(Names(dir.path()), std::set<std::string>{"target"});
}

// Mode and time go on the file before it takes its place; an empty folder at the target gives way,
// a full one does not; kKeep never replaces.
TEST_P(FolderWriterTest, ModeTimeAndWhatStandsAtTheTarget) {
    fs::create_directories(dir / "empty");
    fs::create_directories(dir / "full" / "inner");
    FolderWriter writer;
    ASSERT_TRUE(writer.Open(dir.str()));
    const std::time_t mtime = 1000000000;
    for (const char* name : {"empty", "fresh"}) {
        NewFile file;
        ASSERT_TRUE(writer.Create(writer.Reach(""), file));
        EXPECT_TRUE(file.WriteAt("x", 1, 0) && file.SetModeAndTime(0750, &mtime));
        EXPECT_TRUE(writer.Place(file, name, NewFile::Existing::kReplaceFileOrEmptyFolder)) << name;
        struct stat st;
        ASSERT_EQ(::stat((dir / name).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0750u);
        EXPECT_EQ(st.st_mtime, mtime);
    }
    fs::create_directories(dir / "stays");
    NewFile file, fileOnly, kept;
    ASSERT_TRUE(writer.Create(writer.Reach(""), file) && writer.Create(writer.Reach(""), fileOnly) &&
                writer.Create(writer.Reach(""), kept));
    EXPECT_FALSE(writer.Place(file, "full", NewFile::Existing::kReplaceFileOrEmptyFolder));
    EXPECT_FALSE(writer.Place(fileOnly, "stays"));
    EXPECT_FALSE(writer.Place(kept, "fresh", NewFile::Existing::kKeep));
    EXPECT_EQ(ReadFile(dir / "fresh"), "x");
    EXPECT_EQ(Names(dir.path()), (std::set<std::string>{"empty", "fresh", "full", "stays"}));
}

// A folder is reached below the root and never through a link; one reached is held: swapped for a
// link afterwards, it takes no more files (it no longer stands where they belong), and nothing
// reaches the link's folder.
TEST_P(FolderWriterTest, FoldersAreReachedAndHeldNeverThroughALink) {
    testsupport::TempDir outside;
    fs::create_directories(dir / "sub");
    fs::create_directory_symlink(outside.path(), dir / "link");
    FolderWriter writer;
    ASSERT_TRUE(writer.Open(dir.str()));
    EXPECT_EQ(writer.Reach("link"), nullptr);
    EXPECT_EQ(writer.Reach("link/deeper"), nullptr);
    EXPECT_EQ(writer.Reach("../x"), nullptr);
    EXPECT_NE(writer.Reach("new/deeper"), nullptr);
    EXPECT_TRUE(fs::is_directory(dir / "new" / "deeper"));
    FolderRef sub = writer.Reach("sub");
    ASSERT_NE(sub, nullptr);
    fs::rename(dir / "sub", dir / "moved");
    fs::create_directory_symlink(outside.path(), dir / "sub");
    NewFile file;
    ASSERT_TRUE(writer.Create(sub, file));
    EXPECT_TRUE(file.WriteAt("late", 4, 0));
    EXPECT_FALSE(writer.Place(file, "late.txt"));
    EXPECT_EQ(Names(dir / "moved"), std::set<std::string>{});
    EXPECT_TRUE(fs::is_empty(outside.path()));
    EXPECT_EQ(writer.Reach("other"), writer.Reach("other")) << "the folder last reached is given again";
    for (std::size_t i = 0; i < FolderWriter::kRecentFolders; ++i) writer.Reach("other" + std::to_string(i));
    sub.reset();
    EXPECT_EQ(writer.Reach("sub"), nullptr) << "reached anew, the link is refused";
}

// A writer in another process with a live temporary keeps it while this one writes into the same
// folder; what an ended writer left goes, whatever its process id; a file named like a temporary
// that is not marked as one (placed by an archive) stays, as do links and folders of such names.
// Where unnamed files are made the folder is not read at all.
TEST_P(FolderWriterTest, OnlyTheTemporariesOfEndedWritersGo) {
    int toChild[2], toParent[2];
    ASSERT_EQ(::pipe(toChild), 0);
    ASSERT_EQ(::pipe(toParent), 0);
    const pid_t live = ::fork();
    if (live == 0) {
        FolderWriter writer;
        NewFile file;
        char go = 0;
        bool ok = writer.Open(dir.str()) && writer.Create(writer.Reach(""), file) && file.WriteAt("live", 4, 0);
        ok = ::write(toParent[1], "r", 1) == 1 && ::read(toChild[0], &go, 1) == 1 && ok &&
             writer.Place(file, "live.dat");
        ::_exit(ok ? 0 : 1);
    }
    char ready = 0;
    ASSERT_EQ(::read(toParent[0], &ready, 1), 1);
    const pid_t killed = ::fork();
    if (killed == 0) {
        FolderWriter writer;
        NewFile file;
        if (writer.Open(dir.str()) && writer.Create(writer.Reach(""), file)) file.WriteAt("part", 4, 0);
        ::raise(SIGKILL);
        ::_exit(1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(killed, &status, 0), killed);
    const std::string prefix(kTempFilePrefix);
    const std::string ownId = prefix + std::to_string(::getpid()) + ".999999";
    WriteFile(dir / ownId, "left by an ended process that had this id");
    ::chmod((dir / ownId).c_str(), 01644);
    for (const std::string& name : {prefix + "1.1", prefix + "4194305.0"}) WriteFile(dir / name, "the game's own");
    testsupport::TempDir outside;
    WriteFile(outside / "kept", "not ours");
    fs::create_symlink(outside / "kept", dir / (prefix + "4194305.1"));
    fs::create_directory(dir / (prefix + "4194305.2"));

    FolderWriter writer;
    NewFile file;
    ASSERT_TRUE(writer.Open(dir.str()) && writer.Create(writer.Reach(""), file));
    EXPECT_TRUE(file.WriteAt("mine", 4, 0) && writer.Place(file, "mine.dat"));
    ASSERT_EQ(::write(toChild[1], "g", 1), 1);
    ASSERT_EQ(::waitpid(live, &status, 0), live);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the live writer placed its file";
    EXPECT_EQ(ReadFile(dir / "live.dat"), "live");
    EXPECT_EQ(ReadFile(dir / "mine.dat"), "mine");
    EXPECT_EQ(ReadFile(outside / "kept"), "not ours");
    std::set<std::string> left = {"live.dat", "mine.dat", prefix + "1.1", prefix + "4194305.0",
                                   prefix + "4194305.1", prefix + "4194305.2"};
    if (!Named()) left.insert(ownId);
    EXPECT_EQ(Names(dir.path()), left);
    for (int fd : {toChild[0], toChild[1], toParent[0], toParent[1]}) ::close(fd);
}

// What stood at a name when it was looked at is only a hint: a file is placed whether the name was
// taken or free since, with no name of its own left behind.
TEST_P(FolderWriterTest, AnOldLookAtTheNameStillPlacesTheFile) {
    WriteFile(dir / "taken", "old");
    FolderWriter writer;
    ASSERT_TRUE(writer.Open(dir.str()));
    for (bool nameTaken : {false, true})
        for (const char* name : {"taken", "free"}) {
            NewFile file;
            ASSERT_TRUE(writer.Create(writer.Reach(""), file));
            EXPECT_TRUE(file.WriteAt("new", 3, 0));
            EXPECT_TRUE(writer.Place(file, name, NewFile::Existing::kReplaceFile, nameTaken)) << name << nameTaken;
            EXPECT_EQ(ReadFile(dir / name), "new");
            fs::remove(dir / "free");
        }
    EXPECT_EQ(Names(dir.path()), std::set<std::string>{"taken"});
}

// A staged tree moves in: a file replaces a file, and a link at a file's place (never followed); a
// folder at a file's place is set aside (removed when empty); names left stay staged, and staged
// folders that end empty go.
TEST_P(FolderWriterTest, AStagedTreeMovesIn) {
    testsupport::TempDir staged, outside;
    WriteFile(staged / "top.txt", "new top");
    WriteFile(staged / "a" / "b" / "deep.txt", "new deep");
    WriteFile(staged / "a" / "version.dat", "left");
    WriteFile(staged / "full.txt", "was a full folder");
    WriteFile(staged / "empty.txt", "was an empty folder");
    WriteFile(staged / "linked.txt", "new linked");
    WriteFile(dir / "top.txt", "old top");
    fs::create_directories(dir / "full.txt" / "inner");
    fs::create_directories(dir / "empty.txt");
    WriteFile(outside / "target", "outside");
    fs::create_symlink(outside / "target", dir / "linked.txt");
    FolderWriter from, to;
    ASSERT_TRUE(from.Open(staged.str()) && to.Open(dir.str()));
    const auto leave = [](std::string_view name) { return name == "version.dat"; };
    EXPECT_TRUE(to.MoveTreeInto(*from.Reach(""), to.Reach(""), leave));
    EXPECT_EQ(ReadFile(dir / "top.txt"), "new top");
    EXPECT_EQ(ReadFile(dir / "a" / "b" / "deep.txt"), "new deep");
    EXPECT_FALSE(fs::exists(dir / "a" / "version.dat"));
    EXPECT_EQ(ReadFile(dir / "full.txt"), "was a full folder");
    EXPECT_TRUE(fs::is_directory(dir / "full.txt.del" / "inner"));
    EXPECT_EQ(ReadFile(dir / "empty.txt"), "was an empty folder");
    EXPECT_FALSE(fs::exists(dir / "empty.txt.del"));
    EXPECT_FALSE(fs::is_symlink(dir / "linked.txt"));
    EXPECT_EQ(ReadFile(dir / "linked.txt"), "new linked");
    EXPECT_EQ(ReadFile(outside / "target"), "outside");
    EXPECT_EQ(Names(staged.path()), std::set<std::string>{"a"});
    EXPECT_EQ(Names(staged / "a"), std::set<std::string>{"version.dat"});
}

// A link or a file standing where the tree has a folder: the move fails and nothing goes through.
TEST_P(FolderWriterTest, NothingMovesThroughWhatStandsAtAFolderOfTheTree) {
    testsupport::TempDir outside;
    for (bool link : {true, false}) {
        SCOPED_TRACE(link ? "a link" : "a file");
        testsupport::TempDir staged, game;
        WriteFile(staged / "sub" / "new.txt", "new");
        if (link) fs::create_directory_symlink(outside.path(), game / "sub");
        else WriteFile(game / "sub", "a file");
        FolderWriter from, to;
        ASSERT_TRUE(from.Open(staged.str()) && to.Open(game.str()));
        EXPECT_FALSE(to.MoveTreeInto(*from.Reach(""), to.Reach(""), [](std::string_view) { return false; }));
        EXPECT_TRUE(fs::is_empty(outside.path()));
        EXPECT_EQ(ReadFile(staged / "sub" / "new.txt"), "new");
    }
}

// From another file system a file is copied into a new file, which takes its name once whole, with
// the source's permissions; the source goes.
TEST_P(FolderWriterTest, AFileMovesInFromAnotherFileSystem) {
    char pattern[] = "/dev/shm/vorn-folderwriter-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const fs::path other = pattern;
    WriteFile(other / "moved.txt", "from another file system");
    fs::permissions(other / "moved.txt", fs::perms(0750));
    WriteFile(dir / "sub" / "moved.txt", "old");
    FolderWriter from, to;
    ASSERT_TRUE(from.Open(other.string()) && to.Open(dir.str()));
    EXPECT_TRUE(to.MoveFileInto(*from.Reach(""), "moved.txt", to.Reach("sub")));
    EXPECT_EQ(ReadFile(dir / "sub" / "moved.txt"), "from another file system");
    EXPECT_EQ(static_cast<unsigned>(fs::status(dir / "sub" / "moved.txt").permissions()), 0750u);
    EXPECT_FALSE(fs::exists(other / "moved.txt"));
    EXPECT_EQ(Names(dir / "sub"), std::set<std::string>{"moved.txt"});
    fs::remove_all(other);
}

// Where the file system makes no unnamed files and refuses file locks (a network file system whose
// lock service is not reached) or the sticky bit (FAT, exFAT), new files are still made, given their
// mode, placed and dropped, with no temporary left behind. No sweep can take such a file: it cannot
// take its lock, or finds no mark.
TEST(FolderWriterWithoutLocksOrMark, NewFilesArePlacedAndNothingIsLeft) {
    for (auto setting : {testsupport::RerunSetting::kFileLocksRefused, testsupport::RerunSetting::kStickyBitRefused})
        EXPECT_EQ(testsupport::RerunTests("Roads/FolderWriterTest.NewFilesTakeTheirNameOnlyWhenPlaced/*:"
                                          "Roads/FolderWriterTest.ModeTimeAndWhatStandsAtTheTarget/*:"
                                          "Roads/FolderWriterTest.AnOldLookAtTheNameStillPlacesTheFile/*:"
                                          "Roads/FolderWriterTest.AFileMovesInFromAnotherFileSystem/*",
                                          setting),
                  0)
            << static_cast<int>(setting);
}

// Where new files are named, a folder is read whole once a process, not at every small write (a
// profile, a registry value): what a writer that ended since left there stays until the next start.
TEST(FolderWriterNamed, AFolderIsSweptOnceAProcess) {
    testsupport::TempDir dir;
    RefuseUnnamedFilesForTesting(true);
    EXPECT_TRUE(ReplaceFileContents((dir / "first.ini").string(), "first"));
    const std::string left = std::string(kTempFilePrefix) + "4194305.0";
    WriteFile(dir / left, "left by a writer that ended since");
    ::chmod((dir / left).c_str(), 01644);
    EXPECT_TRUE(ReplaceFileContents((dir / "second.ini").string(), "second"));
    EXPECT_TRUE(CopyFile((dir / "first.ini").string(), (dir / "copy.ini").string(), false));
    RefuseUnnamedFilesForTesting(false);
    EXPECT_EQ(Names(dir.path()), (std::set<std::string>{"first.ini", "second.ini", "copy.ini", left}));
}

// A file that replaces another takes a temporary name of its own on the way, marked and locked as a
// named temporary is: what a launcher ended at that moment left in the folder goes with the next
// replacement there, on both kinds of file system, and the placed file keeps no mark.
TEST_P(FolderWriterTest, AReplacementSweepsWhatAnEndedReplacementLeft) {
    WriteFile(dir / "game.dat", "old");
    const std::string left = std::string(kTempFilePrefix) + "4194305.7";
    WriteFile(dir / left, "whole new game.dat of an ended launcher");
    ::chmod((dir / left).c_str(), 01644);
    FolderWriter writer;
    NewFile file;
    ASSERT_TRUE(writer.Open(dir.str()) && writer.Create(writer.Reach(""), file));
    EXPECT_TRUE(file.WriteAt("new", 3, 0) && writer.Place(file, "game.dat"));
    EXPECT_EQ(ReadFile(dir / "game.dat"), "new");
    EXPECT_EQ(Names(dir.path()), std::set<std::string>{"game.dat"});
    struct stat st;
    ASSERT_EQ(::stat((dir / "game.dat").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & S_ISVTX, 0u);
}

// A replacement in another process, between its temporary name and its rename, keeps that name while
// this one replaces a file in the same folder (and sweeps it); killed at that point, it leaves what the
// next replacement there takes. The old file stays whole throughout.
TEST_P(FolderWriterTest, AReplacementBetweenItsTemporaryNameAndItsRenameIsLiveUntilItsWriterEnds) {
    for (bool killed : {false, true}) {
        SCOPED_TRACE(killed ? "killed there" : "live there");
        fs::remove_all(dir.path());
        fs::create_directories(dir.path());
        WriteFile(dir / "game.dat", "old");
        WriteFile(dir / "other.dat", "old");
        int toChild[2], toParent[2];
        ASSERT_EQ(::pipe(toChild), 0);
        ASSERT_EQ(::pipe(toParent), 0);
        const pid_t child = ::fork();
        if (child == 0) {
            testsupport::OnRename([&](const char* to) {
                char go = 0;
                if (std::strcmp(to, "game.dat") != 0) return;
                if (killed) ::raise(SIGKILL);
                if (::write(toParent[1], "r", 1) != 1 || ::read(toChild[0], &go, 1) != 1) ::_exit(2);
            }, nullptr);
            FolderWriter writer;
            NewFile file;
            const bool ok = writer.Open(dir.str()) && writer.Create(writer.Reach(""), file) &&
                            file.WriteAt("child", 5, 0) && writer.Place(file, "game.dat");
            ::_exit(ok ? 0 : 1);
        }
        int status = 0;
        char ready = 0;
        if (killed) ASSERT_EQ(::waitpid(child, &status, 0), child);
        else ASSERT_EQ(::read(toParent[0], &ready, 1), 1) << "the child is about to rename";
        const std::set<std::string> before = Names(dir.path());
        ASSERT_EQ(before.size(), 3u) << "the child's file has a temporary name beside the two";

        FolderWriter writer;
        NewFile file;
        ASSERT_TRUE(writer.Open(dir.str()) && writer.Create(writer.Reach(""), file, 0644, true));
        EXPECT_TRUE(file.WriteAt("parent", 6, 0) && writer.Place(file, "other.dat", NewFile::Existing::kReplaceFile, true));
        EXPECT_EQ(ReadFile(dir / "game.dat"), "old");
        if (killed) {
            EXPECT_EQ(Names(dir.path()), (std::set<std::string>{"game.dat", "other.dat"})) << "what it left went";
        } else {
            EXPECT_EQ(Names(dir.path()), before) << "the live temporary stays";
            ASSERT_EQ(::write(toChild[1], "g", 1), 1);
            ASSERT_EQ(::waitpid(child, &status, 0), child);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the live writer placed its file";
            EXPECT_EQ(ReadFile(dir / "game.dat"), "child");
            EXPECT_EQ(Names(dir.path()), (std::set<std::string>{"game.dat", "other.dat"}));
        }
        EXPECT_EQ(ReadFile(dir / "other.dat"), "parent");
        for (int fd : {toChild[0], toChild[1], toParent[0], toParent[1]}) ::close(fd);
    }
}

// A folder placed into, then removed and made anew while the writer still holds it, no longer stands
// where the game looks, at one name below the game folder and deeper.
TEST_P(FolderWriterTest, AFolderRemovedWhileHeldNoLongerStands) {
    for (const char* folder : {"sub", "sub/deeper"}) {
        SCOPED_TRACE(folder);
        fs::remove_all(dir / "sub");
        FolderWriter writer;
        NewFile file;
        ASSERT_TRUE(writer.Open(dir.str()) && writer.Create(writer.Reach(folder), file));
        ASSERT_TRUE(file.WriteAt("new", 3, 0) && writer.Place(file, "a.txt"));
        EXPECT_TRUE(writer.PlacedFoldersStand());
        fs::remove_all(dir / folder);
        fs::create_directories(dir / folder);
        EXPECT_FALSE(writer.PlacedFoldersStand());
    }
}

// A folder on the way to one placed into, removed while somebody else holds it (no removal is told
// then) and made anew, is a folder of its own: once it is moved out of the game folder, the files
// meant for the folder below it are refused, and nothing lands outside. Also where the writer held
// the removed folder itself, a file having been placed into it.
TEST_P(FolderWriterTest, AFolderMadeAnewOnTheWayIsWatchedInItsTurn) {
    for (bool placedIntoTheWay : {false, true}) {
        SCOPED_TRACE(placedIntoTheWay ? "a file placed into a first" : "a reached on the way only");
        const fs::path game = dir / "game", away = dir / "away";
        fs::remove_all(game);
        fs::remove_all(away);
        fs::create_directories(game);
        fs::create_directories(away);
        FolderWriter writer;
        ASSERT_TRUE(writer.Open(game.string()));
        const auto place = [&writer](const char* folder, const char* name) {
            NewFile file;
            return writer.Create(writer.Reach(folder), file) && file.WriteAt("new", 3, 0) && writer.Place(file, name);
        };
        if (placedIntoTheWay) {
            ASSERT_TRUE(place("a", "zeroth.txt"));
        }
        ASSERT_TRUE(place("a/c", "first.txt"));
        const int holder = ::open((game / "a").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(holder, 0);
        fs::remove_all(game / "a");
        fs::create_directories(game / "a" / "b");
        EXPECT_TRUE(place("a/b", "second.txt"));
        fs::rename(game / "a", away / "a");
        EXPECT_FALSE(place("a/b", "third.txt"));
        EXPECT_FALSE(place("a/b", "fourth.txt"));
        EXPECT_EQ(Names(away / "a"), std::set<std::string>{"b"});
        EXPECT_EQ(Names(away / "a" / "b"), std::set<std::string>{"second.txt"});
        EXPECT_FALSE(writer.PlacedFoldersStand());
        ::close(holder);
    }
}

// A folder placed into, let go (more folders reached since than the writer keeps at hand), removed
// with its files and made anew at its path, by somebody else or by the writer's next file there, is
// another folder even where the file system gives it the removed one's inode: the road fails.
TEST_P(FolderWriterTest, AFolderLetGoRemovedAndMadeAnewNoLongerStands) {
    for (bool byTheWriter : {false, true}) {
        SCOPED_TRACE(byTheWriter ? "made anew by the writer" : "made anew by somebody else");
        fs::remove_all(dir.path());
        fs::create_directories(dir.path());
        FolderWriter writer;
        ASSERT_TRUE(writer.Open(dir.str()));
        const auto place = [&writer](const std::string& folder, const char* name) {
            NewFile file;
            return writer.Create(writer.Reach(folder), file) && file.WriteAt("new", 3, 0) && writer.Place(file, name);
        };
        ASSERT_TRUE(place("victim", "a.txt"));
        for (std::size_t i = 0; i <= FolderWriter::kRecentFolders; ++i)
            ASSERT_TRUE(place("other" + std::to_string(i), "f.txt"));
        fs::remove_all(dir / "victim");
        if (byTheWriter) {
            ASSERT_TRUE(place("victim", "z.txt"));
        } else {
            fs::create_directory(dir / "victim");
        }
        EXPECT_FALSE(writer.PlacedFoldersStand()) << "victim/a.txt is gone";
    }
}

// A file made to replace one, placed where the name has come free meanwhile, takes the permission
// bits it was made with and no mark.
TEST_P(FolderWriterTest, AReplacingFilePlacedAtAFreeNameKeepsItsModeAndNoMark) {
    FolderWriter writer;
    NewFile file;
    ASSERT_TRUE(writer.Open(dir.str()) && writer.Create(writer.Reach(""), file, 0644, true));
    ASSERT_TRUE(file.WriteAt("new", 3, 0) && writer.Place(file, "free.txt"));
    struct stat st;
    ASSERT_EQ(::stat((dir / "free.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u & ~CurrentUmask());
}

// With one descriptor left for it, a placement three folders below the game folder still goes
// through: the look from the root needs no more.
TEST_P(FolderWriterTest, APlacementWithOneDescriptorLeftGoesThrough) {
#ifdef __SANITIZE_ADDRESS__
    GTEST_SKIP() << "the sanitizers look at memory through a pipe, which a process out of descriptors cannot make";
#endif
    const pid_t child = ::fork();
    if (child == 0) {
        FolderWriter writer;
        NewFile file;
        if (!writer.Open(dir.str()) || !writer.Create(writer.Reach("a/b/c"), file)) ::_exit(2);
        const rlimit limit{64, 64};
        if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) ::_exit(3);
        int last = -1;
        for (int fd; (fd = ::open("/dev/null", O_RDONLY)) >= 0;) last = fd;
        ::close(last);  // the one left
        ::_exit(file.WriteAt("new", 3, 0) && writer.Place(file, "a.txt") ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(ReadFile(dir / "a" / "b" / "c" / "a.txt"), "new");
}

// A large folder of the game, whose sweep is not due for a few files.
class FolderWriterLargeFolder : public ::testing::Test {
protected:
    void SetUp() override { Fill("big"); }
    void Fill(const std::string& folder) {
        for (int i = 0; i < 300; ++i) WriteFile(dir / folder / ("a_rather_long_game_file_name_" + std::to_string(i) + ".pak"), "x");
    }
    // Replaces folder/name from a writer of this process, as a patch over the game does.
    bool Replace(const char* name, const std::string& folder = "big") {
        FolderWriter writer;
        NewFile file;
        return writer.Open(dir.str()) && writer.Create(writer.Reach(folder), file, 0644, true) &&
               file.WriteAt("new", 3, 0) && writer.Place(file, name, NewFile::Existing::kReplaceFile, true);
    }
    int Temporaries(const std::string& folder = "big") {
        int count = 0;
        for (const auto& entry : fs::directory_iterator(dir / folder))
            count += entry.path().filename().string().starts_with(kTempFilePrefix);
        return count;
    }
    testsupport::TempDir dir;
};

// Two writers in one game folder: one is killed between its file's temporary name and its rename while
// the other still works there; the other's end, or else the next writer there, takes what it left.
TEST_F(FolderWriterLargeFolder, WhatAWriterKilledBesideALiveOneLeftIsTaken) {
    WriteFile(dir / "big" / "live.bin", "old");
    WriteFile(dir / "big" / "killed.bin", "old");
    int listed[2], go[2];
    ASSERT_EQ(::pipe(listed), 0);
    ASSERT_EQ(::pipe(go), 0);
    const pid_t live = ::fork();
    if (live == 0) {
        char byte = 0;
        bool ok = false;
        {
            FolderWriter writer;
            NewFile file;
            ok = writer.Open(dir.str()) && writer.Create(writer.Reach("big"), file, 0644, true) &&
                 file.WriteAt("new", 3, 0) && writer.Place(file, "live.bin", NewFile::Existing::kReplaceFile, true);
            if (::write(listed[1], "l", 1) != 1 || ::read(go[0], &byte, 1) != 1) ::_exit(2);
        }  // the writer's end
        ::_exit(ok ? 0 : 1);
    }
    char byte = 0;
    ASSERT_EQ(::read(listed[0], &byte, 1), 1) << "the live writer listed the folder";
    const pid_t killed = ::fork();
    if (killed == 0) {
        testsupport::OnRename([](const char* to) {
            if (std::string_view(to) == "killed.bin") ::raise(SIGKILL);
        }, nullptr);
        ::_exit(Replace("killed.bin") ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(killed, &status, 0), killed);
    ASSERT_TRUE(WIFSIGNALED(status)) << "killed before its rename";
    EXPECT_EQ(Temporaries(), 1);
    ASSERT_EQ(::write(go[1], "g", 1), 1);
    ASSERT_EQ(::waitpid(live, &status, 0), live);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_TRUE(Replace("killed.bin"));
    EXPECT_EQ(Temporaries(), 0) << "what the killed writer left went";
    EXPECT_EQ(ReadFile(dir / "big" / "killed.bin"), "new");
    EXPECT_EQ(Names(dir.path()), std::set<std::string>{"big"}) << "no list is left";
    for (int fd : {listed[0], listed[1], go[0], go[1]}) ::close(fd);
}

// Whatever stands at the name of the writers' list in the game folder (a game file of that name, a
// second name of a file outside, a pipe, a folder) is left as it is, is never written through, and the
// writer sweeps the large folder at once instead.
TEST_F(FolderWriterLargeFolder, WhatStandsAtTheListsNameIsLeftAlone) {
    const fs::path list = dir / ".vorn-tmp.folders", outside = dir.path().parent_path() / (dir.path().filename().string() + "-outside");
    WriteFile(outside, "precious");
    const struct {
        const char* name;
        std::function<void()> make;
        std::function<bool()> unchanged;
    } kStanding[] = {
        {"a game file", [&] { WriteFile(list, "game data"); }, [&] { return ReadFile(list) == "game data"; }},
        {"a second name of a file outside", [&] { fs::create_hard_link(outside, list); },
         [&] { return ReadFile(outside) == "precious" && fs::hard_link_count(outside) == 2; }},
        {"a pipe", [&] { ASSERT_EQ(::mkfifo(list.c_str(), 0644), 0); }, [&] { return fs::is_fifo(list); }},
        {"a folder", [&] { fs::create_directory(list); }, [&] { return fs::is_directory(list) && fs::is_empty(list); }},
    };
    int row = 0;
    for (const auto& standing : kStanding) {
        SCOPED_TRACE(standing.name);
        const std::string folder = "large" + std::to_string(row++);  // one a row: a folder is swept once a process
        Fill(folder);
        fs::remove_all(list);
        standing.make();
        const std::string left = std::string(kTempFilePrefix) + "4194305.7";
        WriteFile(dir / folder / left, "whole new file of an ended writer");
        ::chmod((dir / folder / left).c_str(), 01644);
        WriteFile(dir / folder / "game.bin", "old");
        EXPECT_TRUE(Replace("game.bin", folder));
        EXPECT_TRUE(standing.unchanged());
        EXPECT_EQ(Temporaries(folder), 0) << "the folder was swept at once";
    }
    fs::remove_all(list);
    fs::remove(outside);
}

// Where files are written under temporary names from the start (no list serves them), a large folder
// is swept at the first, and once a process: small writes after it do not read it again.
TEST_F(FolderWriterLargeFolder, NamedWritesReadALargeFolderWholeOnceAProcess) {
    const std::size_t before = testsupport::WholeReadingsOf(dir / "big");  // of a folder that had its inode
    RefuseUnnamedFilesForTesting(true);
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(ReplaceFileContents((dir / "big" / "profile.ini").string(), "value"));
    RefuseUnnamedFilesForTesting(false);
    EXPECT_EQ(testsupport::WholeReadingsOf(dir / "big") - before, 1u);
}

INSTANTIATE_TEST_SUITE_P(Roads, FolderWriterTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "NamedTemporaries" : "UnnamedFiles"; });

// An exFAT drive mounted through FUSE, as a game folder on a USB drive often is, unmounted when
// dropped: it makes no unnamed files, keeps no sticky bit and refuses one.
class ExfatDrive {
public:
    explicit ExfatDrive(const fs::path& image) : m_at(image.parent_path() / "drive") {
        fs::create_directories(m_at);
        WriteFile(image, "");
        fs::resize_file(image, 16 << 20);
        if (std::system(("mkfs.exfat " + image.string() + " >/dev/null 2>&1").c_str()) != 0) return;
        std::FILE* losetup = ::popen(("losetup -f --show " + image.string() + " 2>/dev/null").c_str(), "r");
        char device[64] = {};
        if (losetup && std::fgets(device, sizeof device, losetup)) m_device = std::string(device, std::strcspn(device, "\n"));
        if (losetup) ::pclose(losetup);
        m_mounted = !m_device.empty() &&
                    std::system(("mount.exfat-fuse " + m_device + " " + m_at.string() + " >/dev/null 2>&1").c_str()) == 0;
    }
    ~ExfatDrive() {
        if (m_mounted) std::system(("umount " + m_at.string()).c_str());
        if (!m_device.empty()) std::system(("losetup -d " + m_device).c_str());
    }
    ExfatDrive(const ExfatDrive&) = delete;
    ExfatDrive& operator=(const ExfatDrive&) = delete;
    bool mounted() const { return m_mounted; }
    const fs::path& path() const { return m_at; }

private:
    fs::path m_at;
    std::string m_device;
    bool m_mounted = false;
};

// On such a drive a profile is replaced, a file copied in, and a new file placed with its mode.
TEST(FolderWriterOnExfat, FilesArePlacedWhereTheFileSystemKeepsNoStickyBit) {
    testsupport::TempDir dir;
    ExfatDrive drive(dir / "exfat.img");
    if (!drive.mounted()) GTEST_SKIP() << "no exFAT drive can be mounted here (exfatprogs, exfat-fuse, a loop device)";
    const fs::path game = drive.path();
    WriteFile(game / "profile.ini", "old");
    EXPECT_TRUE(ReplaceFileContents((game / "profile.ini").string(), "new"));
    EXPECT_EQ(ReadFile(game / "profile.ini"), "new");
    WriteFile(dir / "source.txt", "copied");
    EXPECT_TRUE(CopyFile((dir / "source.txt").string(), (game / "copy.txt").string(), false));
    EXPECT_EQ(ReadFile(game / "copy.txt"), "copied");
    FolderWriter writer;
    ASSERT_TRUE(writer.Open(game.string()));
    NewFile file;
    ASSERT_TRUE(writer.Create(writer.Reach("data"), file));
    const std::time_t mtime = 1000000000;
    EXPECT_TRUE(file.WriteAt("item", 4, 0) && file.SetModeAndTime(0777, &mtime) && writer.Place(file, "item.bin"));
    EXPECT_EQ(ReadFile(game / "data" / "item.bin"), "item");
    EXPECT_EQ(Names(game / "data"), std::set<std::string>{"item.bin"});
}

// A process of a user who is not root places its new files, new ones and replacements, also where it
// may not link a file by its descriptor (kernels before 6.10) and goes through /proc.
TEST(FolderWriterUnprivileged, NewFilesArePlacedWithoutTheRightToLinkByDescriptor) {
    testsupport::TempDir dir;
    fs::permissions(dir.path(), fs::perms::all);
    WriteFile(dir / "old.txt", "old");
    fs::permissions(dir / "old.txt", fs::perms::all);
    const pid_t child = ::fork();
    if (child == 0) {
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(3);
        FolderWriter writer;
        if (!writer.Open(dir.str())) ::_exit(4);
        for (const char* name : {"new1.txt", "new2.txt", "old.txt"}) {
            if (std::strcmp(name, "new2.txt") == 0) ForgoLinkingByDescriptorForTesting();
            NewFile file;
            if (!writer.Create(writer.Reach(""), file) || !file.WriteAt(name, std::strlen(name), 0) ||
                !writer.Place(file, name))
                ::_exit(5);
        }
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(ReadFile(dir / "new1.txt"), "new1.txt");
    EXPECT_EQ(ReadFile(dir / "new2.txt"), "new2.txt");
    EXPECT_EQ(ReadFile(dir / "old.txt"), "old.txt");
    EXPECT_EQ(Names(dir.path()), (std::set<std::string>{"new1.txt", "new2.txt", "old.txt"}));
}

}  // namespace
