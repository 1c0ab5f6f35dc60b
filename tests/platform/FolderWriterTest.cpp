#include "platform/FolderWriter.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <set>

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
    EXPECT_TRUE(first.Place("target"));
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
        EXPECT_TRUE(file.Place(name, NewFile::Existing::kReplaceFileOrEmptyFolder)) << name;
        struct stat st;
        ASSERT_EQ(::stat((dir / name).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0750u);
        EXPECT_EQ(st.st_mtime, mtime);
    }
    fs::create_directories(dir / "stays");
    NewFile file, fileOnly, kept;
    ASSERT_TRUE(writer.Create(writer.Reach(""), file) && writer.Create(writer.Reach(""), fileOnly) &&
                writer.Create(writer.Reach(""), kept));
    EXPECT_FALSE(file.Place("full", NewFile::Existing::kReplaceFileOrEmptyFolder));
    EXPECT_FALSE(fileOnly.Place("stays"));
    EXPECT_FALSE(kept.Place("fresh", NewFile::Existing::kKeep));
    EXPECT_EQ(ReadFile(dir / "fresh"), "x");
    EXPECT_EQ(Names(dir.path()), (std::set<std::string>{"empty", "fresh", "full", "stays"}));
}

// A folder is reached below the root and never through a link; one reached is held: swapped for a
// link afterwards, it still takes the files, and nothing reaches the link's folder.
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
    EXPECT_TRUE(file.WriteAt("late", 4, 0) && file.Place("late.txt"));
    EXPECT_EQ(ReadFile(dir / "moved" / "late.txt"), "late");
    EXPECT_TRUE(fs::is_empty(outside.path()));
    EXPECT_EQ(writer.Reach("other"), writer.Reach("other")) << "the folder last reached is given again";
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
        ok = ::write(toParent[1], "r", 1) == 1 && ::read(toChild[0], &go, 1) == 1 && ok && file.Place("live.dat");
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
    EXPECT_TRUE(file.WriteAt("mine", 4, 0) && file.Place("mine.dat"));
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

INSTANTIATE_TEST_SUITE_P(Roads, FolderWriterTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "NamedTemporaries" : "UnnamedFiles"; });

}  // namespace
