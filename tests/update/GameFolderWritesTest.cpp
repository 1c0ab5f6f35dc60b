// What every road that unpacks into a game folder owes to others who change that folder meanwhile:
// a folder swapped for a link, a second writer, a game file named like a temporary.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <thread>

#include "platform/FolderWriter.h"
#include "platform/Path.h"
#include "tests/support/TempDir.h"
#include "tests/update/ArchiveFixture.h"
#include "update/MyUnrar.h"
#include "update/ResDownloadTask.h"
#include "update/SevenZip.h"

namespace {

namespace fs = std::filesystem;
using archivetest::RandomBytes;
using testsupport::ReadFile;
using testsupport::WriteFile;

const std::string kSpans = "7z a -bd -m0=LZMA2:d=64k:c=256k -mmt=4";  // a new span every 256 KiB

struct Road {
    const char* name;
    std::string tool;
};
const Road kRoads[] = {{"span by span", kSpans}, {"item by item", "zip -q"}};

// Runs once, at the first progress report past bytes.
struct HookSink : archivetest::RecordingSink {
    UInt64 after = 0;
    std::function<void()> hook;
    void SetCompleted(const UInt64* value) override {
        RecordingSink::SetCompleted(value);
        if (hook && value && *value > after) std::exchange(hook, nullptr)();
    }
};

class GameFolderWritesTest : public archivetest::ArchiveTest {
protected:
    void TearDown() override { platform::RefuseUnnamedFilesForTesting(false); }
    // sub/a_early.txt, sub/m_big.bin (text of many spans), sub/z_late.txt, in this order (7z puts
    // its items in the order of their paths).
    std::string MakeLateItemArchive(const Road& road) {
        WriteFile(src / "sub" / "a_early.txt", "early");
        WriteFile(src / "sub" / "m_big.bin", RandomBytes(16 << 20, 7, true));
        WriteFile(src / "sub" / "z_late.txt", "late");
        return Make(road.tool, std::string("late") + (road.tool == kSpans ? ".7z" : ".zip"),
                    "sub/a_early.txt sub/m_big.bin sub/z_late.txt");
    }
};

// While the large item is written, the game's sub/ is moved away and a link to an outside folder
// takes its place: nothing goes through the link. The folder held since sub/'s first item takes
// z_late.txt (it was checked once, and is what is written), and the result is 0.
TEST_F(GameFolderWritesTest, AFolderSwappedForALinkGetsNothingThroughIt) {
    for (const Road& road : kRoads) {
        SCOPED_TRACE(road.name);
        testsupport::TempDir outside;
        fs::remove_all(out);
        fs::create_directories(out / "sub");
        const std::string archive = MakeLateItemArchive(road);
        HookSink sink;
        sink.after = 1 << 20;
        sink.hook = [&] {
            fs::rename(out / "sub", out / "sub_moved");
            fs::create_directory_symlink(outside.path(), out / "sub");
        };
        const int result = Extract(archive, &sink);
        EXPECT_TRUE(fs::is_symlink(out / "sub")) << "the swap happened during the unpack";
        EXPECT_TRUE(fs::is_empty(outside.path())) << "nothing written through the link";
        EXPECT_EQ(result, 0);
        EXPECT_EQ(ReadFile(out / "sub_moved" / "z_late.txt"), "late");
    }
}

// A second process unpacks into the folder, and CopyFile and ReplaceFileContents write there, while
// the first holds a live new file there: both unpacks succeed, on both kinds of file system.
TEST_F(GameFolderWritesTest, TwoWritersIntoOneFolderBothSucceed) {
    for (bool named : {false, true}) {
        SCOPED_TRACE(named ? "named temporaries" : "unnamed files");
        platform::RefuseUnnamedFilesForTesting(named);
        fs::remove_all(out);
        fs::remove_all(src);
        fs::create_directories(out / "data");
        WriteFile(src / "data" / "big.bin", RandomBytes(4 << 20, 9, false));
        const std::string first = Make("zip -q", named ? "first-n.zip" : "first-u.zip", "data/big.bin");
        fs::remove_all(src);
        WriteFile(src / "data" / "small.txt", "small");
        const std::string second = Make("zip -q", named ? "second-n.zip" : "second-u.zip", "data/small.txt");
        WriteFile(tmp / "profile.ini", "profile");

        int ready[2], go[2];
        ASSERT_EQ(::pipe(ready), 0);
        ASSERT_EQ(::pipe(go), 0);
        const pid_t child = ::fork();
        if (child == 0) {
            HookSink sink;
            sink.hook = [&] {
                char c = 0;
                if (::write(ready[1], "r", 1) != 1 || ::read(go[0], &c, 1) != 1) ::_exit(2);
            };
            ::_exit(Extract(first, &sink));
        }
        char c = 0;
        ASSERT_EQ(::read(ready[0], &c, 1), 1) << "the first unpack is writing";
        EXPECT_EQ(Extract(second), 0);
        EXPECT_TRUE(platform::CopyFile((tmp / "profile.ini").string(), (out / "data" / "copy.ini").string(), false));
        EXPECT_TRUE(platform::ReplaceFileContents((out / "data" / "replaced.ini").string(), "replaced"));
        ASSERT_EQ(::write(go[1], "g", 1), 1);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0) << "the first unpack placed its file";
        EXPECT_EQ(fs::file_size(out / "data" / "big.bin"), 4u << 20);
        EXPECT_EQ(ReadFile(out / "data" / "small.txt"), "small");
        EXPECT_EQ(ReadFile(out / "data" / "copy.ini"), "profile");
        for (int fd : {ready[0], ready[1], go[0], go[1]}) ::close(fd);
    }
}

// A patch placed data/.vorn-tmp.1.1: the next unpack into data/ keeps it, on both roads and on
// both kinds of file system.
TEST_F(GameFolderWritesTest, AGameFileNamedLikeATemporarySurvivesTheNextUnpack) {
    const std::string gameFile = std::string(platform::kTempFilePrefix) + "1.1";
    WriteFile(src / "data" / gameFile, "the game's own");
    WriteFile(src / "data" / "big.bin", RandomBytes(1 << 20, 11, true));
    const std::string placing = Make("zip -q", "placing.zip", "data/" + gameFile);
    for (const Road& road : kRoads)
        for (bool named : {false, true}) {
            SCOPED_TRACE(std::string(road.name) + (named ? ", named temporaries" : ", unnamed files"));
            platform::RefuseUnnamedFilesForTesting(named);
            fs::remove_all(out);
            ASSERT_EQ(Extract(placing), 0);
            const std::string next = Make(road.tool, std::string("next") + (named ? "n" : "u") +
                                                         (road.tool == kSpans ? ".7z" : ".zip"), "data/big.bin");
            EXPECT_EQ(Extract(next), 0);
            EXPECT_EQ(ReadFile(out / "data" / gameFile), "the game's own");
        }
}

struct StagingMove {
    const char* name;
    std::function<bool(const std::string& staging, const std::string& game)> move;
};
const StagingMove kStagingMoves[] = {
    {"archive's staging move", CMyUnrar::MoveTree},
    {"resource pack's install",
     [](const std::string& staging, const std::string& game) {
         JxResDownloadTask::CResDownloadTask task;
         return task.MoveStagedTree(staging, game);
     }},
};

// Runs swap once the first file lands in folder (or after 10 s), on a thread of its own.
class SwapOnFirstLanding {
public:
    SwapOnFirstLanding(const fs::path& folder, std::function<void()> swap)
        : m_inotify(::inotify_init1(IN_CLOEXEC)), m_swap(std::move(swap)) {
        EXPECT_GE(::inotify_add_watch(m_inotify, folder.c_str(), IN_MOVED_TO | IN_CREATE), 0);
        m_thread = std::thread([this] {
            pollfd landed{m_inotify, POLLIN, 0};
            ::poll(&landed, 1, 10000);
            m_swap();
        });
    }
    ~SwapOnFirstLanding() {
        m_thread.join();
        ::close(m_inotify);
    }

private:
    int m_inotify;
    std::function<void()> m_swap;
    std::thread m_thread;
};

// While a staged tree moves into the game folder, the game's sub/ is moved away and a link to an
// outside folder takes its place: nothing goes through the link. The folder held since the move
// entered sub/ takes every one of its files, and the move succeeds.
TEST_F(GameFolderWritesTest, AFolderSwappedForALinkDuringAStagingMoveGetsNothingThroughIt) {
    constexpr int kFiles = 4000;
    for (const StagingMove& road : kStagingMoves) {
        SCOPED_TRACE(road.name);
        testsupport::TempDir outside;
        fs::remove_all(out);
        fs::remove_all(src);
        fs::create_directories(out / "sub");
        for (int i = 0; i < kFiles; ++i) WriteFile(src / "sub" / ("f" + std::to_string(i)), "new");
        bool moved = false;
        {
            SwapOnFirstLanding swap(out / "sub", [&] {
                fs::rename(out / "sub", out / "sub_moved");
                fs::create_directory_symlink(outside.path(), out / "sub");
            });
            moved = road.move(src.string(), out.string());
        }
        EXPECT_TRUE(fs::is_symlink(out / "sub")) << "the swap happened";
        EXPECT_TRUE(fs::is_empty(outside.path())) << "nothing written through the link";
        EXPECT_TRUE(moved);
        const auto files = std::distance(fs::directory_iterator(out / "sub_moved"), fs::directory_iterator());
        EXPECT_EQ(files, kFiles);
    }
}

}  // namespace
