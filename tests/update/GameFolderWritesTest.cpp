// What every road that unpacks into a game folder owes to others who change that folder meanwhile:
// a folder swapped for a link, a second writer, a game file named like a temporary.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <set>
#include <thread>

#include "platform/FolderWriter.h"
#include "platform/Path.h"
#include "tests/support/FolderReadings.h"
#include "tests/support/RenameHook.h"
#include "tests/support/TempDir.h"
#include "tests/update/ArchiveFixture.h"
#include "update/MyUnrar.h"
#include "update/ResDownloadTask.h"
#include "update/SevenZip.h"
#include "update/UpdateTimings.h"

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
    void TearDown() override {
        platform::RefuseUnnamedFilesForTesting(false);
    }
    // folder/a_early.txt, folder/m_big.bin (text of many spans), folder/z_late.txt, in this order (7z
    // puts its items in the order of their paths).
    std::string MakeLateItemArchive(const Road& road, const std::string& folder = "sub") {
        WriteFile(src / folder / "a_early.txt", "early");
        WriteFile(src / folder / "m_big.bin", RandomBytes(16 << 20, 7, true));
        WriteFile(src / folder / "z_late.txt", "late");
        return Make(road.tool, std::string("late") + (road.tool == kSpans ? ".7z" : ".zip"),
                    folder + "/a_early.txt " + folder + "/m_big.bin " + folder + "/z_late.txt");
    }
};

// While the large item is written, the game's sub/ is moved away and a link to an outside folder
// takes its place: nothing goes through the link, nor into the moved folder, and the unpack fails.
TEST_F(GameFolderWritesTest, AFolderSwappedForALinkGetsNothingThroughIt) {
    for (const Road& road : kRoads) {
        SCOPED_TRACE(road.name);
        testsupport::TempDir outside;
        fs::remove_all(src);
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
        EXPECT_EQ(result, kSevenZipFailed);
        EXPECT_FALSE(fs::exists(out / "sub_moved" / "z_late.txt"));
    }
}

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

// Where the game folder's sub/ goes while the large item is written: away, or aside with a new empty
// sub/ at its name (a restore, a cleaner, a file manager).
struct FolderMove {
    const char* name;
    std::function<void(const fs::path& game, const fs::path& away)> move;
    fs::path movedTo;  // below away, else below game: where the folder's items are found then
};
const FolderMove kFolderMoves[] = {
    {"moved out of the game folder",
     [](const fs::path& game, const fs::path& away) { fs::rename(game / "sub", away / "sub"); }, "sub"},
    {"renamed beside a new one",
     [](const fs::path& game, const fs::path&) {
         fs::rename(game / "sub", game / "sub.old");
         fs::create_directory(game / "sub");
     },
     "sub.old"},
};

// A folder moved while the unpack writes it takes no more items, and the unpack reports the failure:
// what it placed is no longer where the game looks. The same where the items' folder is one below the
// folder that moves, and moves with it.
TEST_F(GameFolderWritesTest, AFolderMovedDuringTheUnpackTakesNoMoreAndTheUnpackFails) {
    for (const std::string below : {"", "/deep"})
        for (const Road& road : kRoads)
            for (const FolderMove& move : kFolderMoves) {
                SCOPED_TRACE(std::string(road.name) + ", " + move.name + ", sub" + below);
                testsupport::TempDir away;
                fs::remove_all(out);
                fs::remove_all(src);
                fs::create_directories(out / ("sub" + below));
                const std::string archive = MakeLateItemArchive(road, "sub" + below);
                HookSink sink;
                sink.after = 1 << 20;
                sink.hook = [&] { move.move(out, away.path()); };
                EXPECT_EQ(Extract(archive, &sink), kSevenZipFailed);
                // a_early.txt is there when it was placed before the move (on the span road it may not be).
                const fs::path moved =
                    (fs::exists(away / move.movedTo) ? away / move.movedTo : out / move.movedTo).string() + below;
                EXPECT_TRUE(fs::exists(moved)) << "the move happened during the unpack";
                EXPECT_FALSE(fs::exists(moved / "m_big.bin") || fs::exists(moved / "z_late.txt"))
                    << "nothing placed in the moved folder after the move";
            }
}

// The same through the patch road: the unpack in place fails, so the patch goes through the staging
// folder, and it counts as applied with every item where the game looks.
TEST_F(GameFolderWritesTest, APatchIsInPlaceAfterAFolderMovedWhileItUnpacked) {
    WriteFile(src / "sub" / "a_early.txt", "early");
    WriteFile(src / "sub" / "m_big.bin", RandomBytes(24 << 20, 13, true));  // slow to decode: BZip2
    WriteFile(src / "sub" / "z_late.txt", "late");
    for (const FolderMove& move : kFolderMoves) {
        SCOPED_TRACE(move.name);
        testsupport::TempDir away;
        fs::remove_all(out);
        fs::create_directories(out / "sub");
        fs::create_directories(out / "AutoPatch" / "update" / "my" / "0");
        WriteFile(out / "version.dat", "1001");
        const fs::path patch = out / "AutoPatch" / "update" / "my" / "0" / "1002.zip";
        archivetest::Shell("cd " + src.string() + " && 7z a -tzip -mm=BZip2 -mmt=4 " + patch.string() + " sub");
        int result = 0;
        {
            SwapOnFirstLanding swap(out / "sub", [&] { move.move(out, away.path()); });
            CMyUnrar unrar;
            unrar.Init(out.string(), 0, 0);
            unrar.AddArchive("AutoPatch/update/my/0/1002.zip");
            result = unrar.Run();
        }
        EXPECT_EQ(result, 1);
        EXPECT_EQ(ReadFile(out / "sub" / "a_early.txt"), "early");
        EXPECT_EQ(fs::file_size(out / "sub" / "m_big.bin"), 24u << 20);
        EXPECT_EQ(ReadFile(out / "sub" / "z_late.txt"), "late");
        EXPECT_EQ(ReadFile(out / "version.dat"), "1002");
        EXPECT_FALSE(fs::exists(patch));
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

// Archives whose items go through more folders in turn than the writer keeps at hand (a zip listed by
// file name, a solid 7z sorted by type): whatever the order, no folder is read whole more than once in
// an unpack, over an earlier copy or into an empty folder, and every file is the archive's.
TEST_F(GameFolderWritesTest, AnUnpackReadsNoFolderWholeTwiceWhateverTheOrderOfItsItems) {
    constexpr int kFolders = 24, kEach = 3;
    const char* const kTypes[kEach] = {".txt", ".dat", ".lua"};
    const auto folderName = [](int folder) { return std::string(1, 'd').append(std::to_string(folder)); };
    std::vector<std::string> names;
    std::string members;
    for (int i = 0; i < kFolders * kEach; ++i) {
        names.push_back(folderName(i % kFolders).append("/f").append(std::to_string(i)).append(kTypes[i / kFolders]));
        WriteFile(src / names.back(), "new " + names.back());
        members += " " + names.back();
    }
    const std::string byName = Make("zip -q", "byname.zip", members);
    const std::string byType = Make("7z a -bd -mqs=on", "bytype.7z", members);
    int run = 0;
    for (const std::string& archive : {byName, byType})
        for (bool overAnEarlierCopy : {true, false}) {
            SCOPED_TRACE(fs::path(archive).filename().string() +
                         (overAnEarlierCopy ? ", over an earlier copy" : ", into an empty folder"));
            const fs::path game = tmp / "game" / std::to_string(run++);
            fs::create_directories(game);
            for (const std::string& name : names)
                if (overAnEarlierCopy) WriteFile(game / name, "old " + name);
                else fs::create_directories((game / name).parent_path());
            std::vector<std::size_t> before;  // of folders that had the same inodes
            for (int folder = 0; folder < kFolders; ++folder)
                before.push_back(testsupport::WholeReadingsOf(game / folderName(folder)));
            ASSERT_EQ(SevenZipExtract(game.c_str(), archive.c_str(), nullptr), 0);
            for (int folder = 0; folder < kFolders; ++folder) {
                const fs::path path = game / folderName(folder);
                EXPECT_LE(testsupport::WholeReadingsOf(path) - before[folder], 1u) << path;
            }
            for (const std::string& name : names) EXPECT_EQ(ReadFile(game / name), "new " + name);
        }
}

// A patch of a few files into a large folder costs what those files cost: the folder is not read whole,
// so what an earlier launcher left there stays. A patch that replaces a good share of the folder reads
// it once and takes what was left.
TEST_F(GameFolderWritesTest, AFewFilesIntoALargeFolderDoNotReadItWhole) {
    constexpr int kFiles = 3000;
    const std::string left = std::string(platform::kTempFilePrefix) + "4194305.7";
    std::string all, few;
    for (int i = 0; i < kFiles; ++i) {
        const std::string name = "big/f" + std::to_string(i) + ".dat";
        WriteFile(src / name, "new");
        (i % 1000 == 0 ? few : all) += " " + name;
    }
    all += few;
    const struct {
        const char* name;
        std::string archive;
        std::size_t readings;
        bool leftStays;
        const char* patched;  // a file of the patch
    } kPatches[] = {{"three files", Make("zip -q", "few.zip", few), 0, true, "big/f1000.dat"},
                    {"every file", Make("zip -q", "all.zip", all), 1, false, "big/f2999.dat"}};
    int run = 0;
    for (const auto& patch : kPatches) {
        SCOPED_TRACE(patch.name);
        const fs::path game = tmp / "game" / std::to_string(run++);
        for (int i = 0; i < kFiles; ++i) WriteFile(game / "big" / ("f" + std::to_string(i) + ".dat"), "old");
        WriteFile(game / "big" / left, "whole new file of an ended launcher");
        ::chmod((game / "big" / left).c_str(), 01644);
        const std::size_t before = testsupport::WholeReadingsOf(game / "big");  // of a folder that had its inode
        ASSERT_EQ(SevenZipExtract(game.c_str(), patch.archive.c_str(), nullptr), 0);
        EXPECT_EQ(testsupport::WholeReadingsOf(game / "big") - before, patch.readings);
        EXPECT_EQ(fs::exists(game / "big" / left), patch.leftStays);
        EXPECT_TRUE(ReadFile(game / patch.patched) == ReadFile(src / patch.patched)) << patch.patched;
    }
}

// A launcher killed while a patch replaces a file in a large folder (between the new file's temporary
// name and its rename) leaves a whole file under that name: the same patch run again by the next
// launcher takes it, every time, on both roads, and leaves nothing of its own.
TEST_F(GameFolderWritesTest, APatchRunAgainAfterAKillTakesWhatTheKilledRunLeftInALargeFolder) {
    constexpr int kFiles = 3000;
    WriteFile(src / "data" / "big.bin", RandomBytes(1 << 20, 23, false));
    const std::string patch = Make("zip -q", "patch.zip", "data/big.bin");
    const auto temporaries = [this] {
        int count = 0;
        for (const auto& entry : fs::directory_iterator(out / "data"))
            count += entry.path().filename().string().starts_with(platform::kTempFilePrefix);
        return count;
    };
    for (bool named : {false, true}) {
        SCOPED_TRACE(named ? "named temporaries" : "unnamed files");
        fs::remove_all(out);
        for (int i = 0; i < kFiles; ++i) WriteFile(out / "data" / ("f" + std::to_string(i) + ".dat"), "old");
        WriteFile(out / "data" / "big.bin", "old");
        platform::RefuseUnnamedFilesForTesting(named);
        for (int kill = 0; kill < 2; ++kill) {
            const pid_t child = ::fork();
            if (child == 0) {
                testsupport::OnRename([](const char* to) {
                    if (std::string_view(to) == "big.bin") ::raise(SIGKILL);
                }, nullptr);
                ::_exit(Extract(patch));
            }
            int status = 0;
            ASSERT_EQ(::waitpid(child, &status, 0), child);
            ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "ended before the rename";
            ASSERT_EQ(temporaries(), 1) << "the killed run left its whole new file under a temporary name";
            const pid_t again = ::fork();  // a launcher started anew
            if (again == 0) ::_exit(Extract(patch));
            ASSERT_EQ(::waitpid(again, &status, 0), again);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
            EXPECT_EQ(temporaries(), 0) << "the run again took it";
            EXPECT_TRUE(ReadFile(out / "data" / "big.bin") == ReadFile(src / "data" / "big.bin"));
            EXPECT_EQ(std::distance(fs::directory_iterator(out), fs::directory_iterator()), 1) << "only data/ in the game folder";
        }
    }
}

// A write that replaces a file of a large folder without looking at its name first (the version file
// after a patch, a profile's file, a copy over a file) and is killed between its new file's temporary
// name and the rename leaves a whole file under that name: the same write run again by the next
// launcher takes it, on both roads.
TEST_F(GameFolderWritesTest, AReplacingWriteRunAgainAfterAKillTakesWhatTheKilledRunLeftInALargeFolder) {
    constexpr int kFiles = 3000;
    const fs::path patches = out / "AutoPatch" / "update" / "my" / "0";
    const struct {
        const char* name;
        const char* target;
        std::function<bool()> write;
    } kWrites[] = {
        {"the version file after a patch", "version.dat",
         [&] {
             archivetest::Shell("cd " + src.string() + " && zip -q " + (patches / "1002.zip").string() + " a.txt");
             CMyUnrar unrar;
             unrar.Init(out.string(), 0, 0);
             unrar.AddArchive("AutoPatch/update/my/0/1002.zip");
             return unrar.Run() == 1 && ReadFile(out / "version.dat") == "1002";
         }},
        {"a file's contents replaced", "NetBar.dat",
         [&] { return platform::ReplaceFileContents((out / "NetBar.dat").string(), "new"); }},
        {"a file copied over another", "NetBar.dat",
         [&] { return platform::CopyFile((src / "a.txt").string(), (out / "NetBar.dat").string(), false); }},
    };
    WriteFile(src / "a.txt", "new");
    UpdateTuning().unpackNoticePauseMs = 0;
    const auto launchersOwn = [this] {  // what stands in the game folder under the launcher's own names
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(out))
            if (entry.path().filename().string().starts_with(platform::kTempFilePrefix))
                names.insert(entry.path().filename().string());
        return names;
    };
    for (bool named : {false, true})
        for (const auto& write : kWrites) {
            SCOPED_TRACE(std::string(write.name) + (named ? ", named temporaries" : ", unnamed files"));
            fs::remove_all(out);
            for (int i = 0; i < kFiles; ++i) WriteFile(out / ("f" + std::to_string(i) + ".dat"), "old");
            WriteFile(out / "version.dat", "1001");
            WriteFile(out / "NetBar.dat", "old");
            fs::create_directories(patches);
            platform::RefuseUnnamedFilesForTesting(named);
            const pid_t child = ::fork();
            if (child == 0) {
                testsupport::OnRename([&](const char* to) {
                    if (std::string_view(to) == write.target) ::raise(SIGKILL);
                }, nullptr);
                ::_exit(write.write() ? 0 : 1);
            }
            int status = 0;
            ASSERT_EQ(::waitpid(child, &status, 0), child);
            ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "ended before the rename";
            ASSERT_FALSE(launchersOwn().empty()) << "the killed run left its whole new file under a temporary name";
            const pid_t again = ::fork();  // a launcher started anew
            if (again == 0) ::_exit(write.write() ? 0 : 1);
            ASSERT_EQ(::waitpid(again, &status, 0), again);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
            EXPECT_EQ(launchersOwn(), std::set<std::string>()) << "the run again took what the killed run left";
        }
}

// A launcher ended right after a file took the place of a game file named like a temporary leaves that
// file whole, old or new, and the next unpack into its folder (which sweeps it) keeps it: on each road.
TEST_F(GameFolderWritesTest, AGameFileNamedLikeATemporaryOutlivesAKillRightAfterItsReplacement) {
    const std::string gameFile = std::string(platform::kTempFilePrefix) + "1.2";
    struct KillRoad {
        const char* name;
        std::string tool;
        bool named;
    };
    const KillRoad kKillRoads[] = {
        {"span by span", kSpans, false}, {"item by item", "zip -q", false}, {"named temporaries", "zip -q", true}};
    for (const KillRoad& road : kKillRoads) {
        SCOPED_TRACE(road.name);
        fs::remove_all(out);
        fs::remove_all(src);
        WriteFile(out / "sub" / gameFile, "old");
        WriteFile(out / "sub" / "other.bin", "old");
        WriteFile(src / "sub" / gameFile, "new");
        WriteFile(src / "sub" / "m_big.bin", RandomBytes(1 << 20, 17, true));
        const std::string suffix = std::string(road.named ? "-n" : "-u") + (road.tool == kSpans ? ".7z" : ".zip");
        const std::string placing = Make(road.tool, "placing" + suffix, "sub/" + gameFile + " sub/m_big.bin");
        fs::remove_all(src);
        WriteFile(src / "sub" / "other.bin", "new");
        const std::string next = Make(road.tool, "next" + suffix, "sub/other.bin");

        platform::RefuseUnnamedFilesForTesting(road.named);
        const pid_t child = ::fork();
        if (child == 0) {
            testsupport::OnRename(nullptr, [&](const char* to) {
                if (to == gameFile) ::raise(SIGKILL);
            });
            ::_exit(Extract(placing));
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "ended right after the rename";

        EXPECT_EQ(Extract(next), 0);
        EXPECT_EQ(ReadFile(out / "sub" / "other.bin"), "new");
        const std::string kept = fs::exists(out / "sub" / gameFile) ? ReadFile(out / "sub" / gameFile) : "(gone)";
        EXPECT_TRUE(kept == "old" || kept == "new") << "the game file outlives the next unpack: " << kept;
    }
}

struct StagingMove {
    const char* name;
    std::function<bool(const platform::HeldFolder& staged, platform::FolderWriter& game)> move;
};
const StagingMove kStagingMoves[] = {
    {"archive's staging move", CMyUnrar::MoveTree},
    {"resource pack's install",
     [](const platform::HeldFolder& staged, platform::FolderWriter& game) {
         JxResDownloadTask::CResDownloadTask task;
         return task.MoveStagedTree(staged, game);
     }},
};

// Moves the tree at staging into game as road does.
bool MoveStaged(const StagingMove& road, const fs::path& staging, const fs::path& game) {
    platform::FolderWriter staged, gameWriter;
    return staged.Open(staging.string()) && gameWriter.Open(game.string()) &&
           road.move(*staged.Reach(""), gameWriter);
}

// While a staged tree moves into the game folder, the game's sub/ is moved away and a link to an
// outside folder takes its place: nothing goes through the link, nor into the moved folder once it
// is gone, and the move fails, with every file in the moved folder or still staged.
TEST_F(GameFolderWritesTest, AFolderSwappedForALinkDuringAStagingMoveGetsNothingThroughIt) {
    constexpr int kFiles = 4000;
    for (const StagingMove& road : kStagingMoves) {
        SCOPED_TRACE(road.name);
        testsupport::TempDir outside;
        fs::remove_all(out);
        fs::remove_all(src);
        fs::create_directories(out / "sub");
        for (int i = 0; i < kFiles; ++i) WriteFile(src / "sub" / ("f" + std::to_string(i)), "new");
        bool moved = true;
        {
            SwapOnFirstLanding swap(out / "sub", [&] {
                fs::rename(out / "sub", out / "sub_moved");
                fs::create_directory_symlink(outside.path(), out / "sub");
            });
            moved = MoveStaged(road, src, out);
        }
        EXPECT_TRUE(fs::is_symlink(out / "sub")) << "the swap happened";
        EXPECT_TRUE(fs::is_empty(outside.path())) << "nothing written through the link";
        EXPECT_FALSE(moved);
        const auto count = [](const fs::path& folder) {
            return std::distance(fs::directory_iterator(folder), fs::directory_iterator());
        };
        EXPECT_LT(count(out / "sub_moved"), kFiles);
        EXPECT_EQ(count(out / "sub_moved") + count(src / "sub"), kFiles) << "every file moved or still staged";
    }
}

}  // namespace
