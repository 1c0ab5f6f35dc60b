// Applying downloaded patch archives (made by zip and 7z at test time) to a game folder.
#include "update/MyUnrar.h"

#include <gtest/gtest.h>

#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <ostream>
#include <set>
#include <thread>

#include "platform/FolderWriter.h"
#include "platform/Path.h"
#include "tests/support/TempDir.h"
#include "tests/update/ArchiveFixture.h"
#include "update/GameUpdate.h"
#include "update/SevenZipStreams.h"
#include "update/UpdateTimings.h"

namespace fs = std::filesystem;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

namespace {

class MyUnrarTest : public ::testing::Test {
protected:
    void SetUp() override {
        UpdateTuning().unpackNoticePauseMs = 0;
        fs::create_directories(staging);
        WriteFile(game / "version.dat", "1001");
    }
    void TearDown() override { platform::RefuseUnnamedFilesForTesting(false); }
    // An archive named name in the download folder holding file (relative) with contents.
    void Patch(const std::string& name, const std::string& file, const std::string& contents,
               const std::string& tool = "zip -q") {
        TempDir src;
        fs::create_directories((src / file).parent_path());
        WriteFile(src / file, contents);
        Pack(src, name, file, tool);
    }
    // An archive named name in the download folder of members (relative to src), made by tool.
    void Pack(const TempDir& src, const std::string& name, const std::string& members, const std::string& tool) {
        archivetest::Shell("cd " + src.str() + " && " + tool + " " + (staging / name).string() + " " + members);
    }
    int Run(const std::vector<std::string>& names, platform::HWND notify = 0, const platform::StopFlag* stop = nullptr) {
        CMyUnrar unrar(stop);
        unrar.Init(game.str(), notify, 0);
        for (const std::string& name : names) unrar.AddArchive("AutoPatch/update/my/0/" + name);
        return unrar.Run();
    }
    TempDir game;
    fs::path staging = game / "AutoPatch" / "update" / "my" / "0";
};

TEST_F(MyUnrarTest, AppliedArchivesAdvanceVersionAndAreDeleted) {
    Patch("1002.zip", "data/a.txt", "a2");
    Patch("1003.zip", "data/a.txt", "a3");
    Patch("1005.zip", "b.txt", "b5");
    std::vector<std::pair<int, std::string>> notices;
    platform::MessageWindow window([&](platform::UINT msg, platform::WPARAM wParam, platform::LPARAM lParam) {
        if (msg == kUnpackProgressMsg && lParam == kUnpackProgressTag) {
            auto* record = reinterpret_cast<const UnpackProgressRecord*>(wParam);
            notices.emplace_back(record->percent, fs::path(record->path).filename().string());
        }
        return platform::LRESULT{0};
    });
    EXPECT_EQ(Run({"1002.zip", "1003.zip", "1005.zip"}, window.hwnd()), 1);
    EXPECT_EQ(ReadFile(game / "version.dat"), "1005");
    EXPECT_EQ(ReadFile(game / "data" / "a.txt"), "a3");
    EXPECT_EQ(ReadFile(game / "b.txt"), "b5");
    EXPECT_FALSE(fs::exists(staging / "1002.zip") || fs::exists(staging / "1003.zip") || fs::exists(staging / "1005.zip"));
    EXPECT_EQ(notices, (std::vector<std::pair<int, std::string>>{{0, "1002.zip"}, {33, "1003.zip"}, {66, "1005.zip"}}));
}

// version.dat is replaced as a whole (a new file renamed over it), never rewritten in place: a
// second name of the old file keeps the old contents.
TEST_F(MyUnrarTest, VersionFileIsReplacedNotRewritten) {
    fs::create_hard_link(game / "version.dat", game / "old-version.dat");
    Patch("1002.zip", "a.txt", "a2");
    EXPECT_EQ(Run({"1002.zip"}), 1);
    EXPECT_EQ(ReadFile(game / "version.dat"), "1002");
    EXPECT_EQ(ReadFile(game / "old-version.dat"), "1001");
}

// Under a umask that keeps the group's write bit (an installation a group shares), the new version.dat
// keeps it too, as any file the game's tools make.
TEST_F(MyUnrarTest, VersionFileIsWritableByAllTheUmaskAllows) {
    const mode_t before = ::umask(002);
    Patch("1002.zip", "a.txt", "a2");
    const int result = Run({"1002.zip"});
    ::umask(before);
    EXPECT_EQ(result, 1);
    EXPECT_EQ(fs::status(game / "version.dat").permissions(), static_cast<fs::perms>(0664));
}

TEST_F(MyUnrarTest, ShortExtensionLeavesVersionAlone) {
    Patch("1002.7z", "a.txt", "a2", "7z a");
    EXPECT_EQ(Run({"1002.7z"}), 1);
    EXPECT_EQ(ReadFile(game / "a.txt"), "a2");
    EXPECT_EQ(ReadFile(game / "version.dat"), "1001");
}

// Later patches build on earlier ones: the first archive that cannot be applied ends the run.
TEST_F(MyUnrarTest, FailedArchiveStopsTheRun) {
    Patch("1002.zip", "a.txt", "a2");
    WriteFile(staging / "1003.zip", "not an archive");
    Patch("1005.zip", "b.txt", "b5");
    EXPECT_EQ(Run({"1002.zip", "1003.zip", "1005.zip"}), 0);
    EXPECT_EQ(ReadFile(game / "version.dat"), "1002");
    EXPECT_FALSE(fs::exists(game / "b.txt"));
    EXPECT_TRUE(fs::exists(staging / "1003.zip"));
    EXPECT_TRUE(fs::exists(staging / "1005.zip"));
}

TEST_F(MyUnrarTest, MissingArchiveIsNotApplied) {
    EXPECT_EQ(Run({"1002.zip"}), 0);
    EXPECT_EQ(ReadFile(game / "version.dat"), "1001");
}

TEST_F(MyUnrarTest, SameVersionIsNotRewritten) {
    WriteFile(game / "version.dat", "1002\r\n");
    Patch("1002.zip", "a.txt", "a2");
    EXPECT_EQ(Run({"1002.zip"}), 1);
    EXPECT_EQ(ReadFile(game / "version.dat"), "1002\r\n");
}

// Names from the server are plain file names: anything else is neither fetched nor applied.
TEST_F(MyUnrarTest, PatchNamesMustBePlain) {
    Patch("1002.zip", "a.txt", "a2");
    fs::copy_file(staging / "1002.zip", game / "1002.zip");
    CGameUpdate update;
    update.m_patchUrls = {"http://127.0.0.1:1/patch/..\\..\\..\\..\\1002.zip"};
    EXPECT_EQ(update.DownloadPatches(game.str(), 0, 0), 0);
    EXPECT_EQ(update.ApplyPatches(game.str(), 0, 0), 0);
    EXPECT_FALSE(fs::exists(game / "a.txt"));
    EXPECT_TRUE(fs::exists(game / "1002.zip"));
}

// The version file's new number is written in the game folder held: a link standing at a name the
// new file could take is neither followed nor removed.
TEST_F(MyUnrarTest, VersionFileIsWrittenThroughNoLink) {
    TempDir outside;
    WriteFile(outside / "target", "outside");
    fs::create_symlink(outside / "target", game / "version.dat.new");
    Patch("1002.zip", "a.txt", "a2");
    EXPECT_EQ(Run({"1002.zip"}), 1);
    EXPECT_EQ(ReadFile(outside / "target"), "outside");
    EXPECT_FALSE(fs::is_symlink(game / "version.dat"));
    EXPECT_EQ(ReadFile(game / "version.dat"), "1002");
    EXPECT_TRUE(fs::is_symlink(game / "version.dat.new"));
}

TEST_F(MyUnrarTest, MoveTreeMovesAndReplaces) {
    TempDir src;
    fs::create_directories(src / "x" / "y");
    WriteFile(src / "x" / "y" / "deep.txt", "new deep");
    WriteFile(src / "top.txt", "new top");
    fs::create_directories(game / "x");
    WriteFile(game / "top.txt", "old top");
    platform::FolderWriter staged, gameWriter;
    ASSERT_TRUE(staged.Open(src.str()) && gameWriter.Open(game.str()));
    EXPECT_TRUE(CMyUnrar::MoveTree(*staged.Reach(""), gameWriter));
    EXPECT_EQ(ReadFile(game / "x" / "y" / "deep.txt"), "new deep");
    EXPECT_EQ(ReadFile(game / "top.txt"), "new top");
    EXPECT_FALSE(fs::exists(src / "top.txt"));
}

// A file that cannot be unpacked in place (a folder stands there) goes through the staging
// folder: the folder in the way is moved aside and the file takes its place.
TEST_F(MyUnrarTest, FallbackThroughStagingFolder) {
    Patch("1002.zip", "a.txt", "a2");
    fs::create_directories(game / "a.txt" / "inner");
    EXPECT_EQ(Run({"1002.zip"}), 1);
    EXPECT_EQ(ReadFile(game / "a.txt"), "a2");
    EXPECT_EQ(ReadFile(game / "version.dat"), "1002");
}

// What is in a folder tree, archives left out.
std::set<fs::path> Tree(const fs::path& folder) {
    std::set<fs::path> tree;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.path().extension() != ".zip") tree.insert(entry.path());
    return tree;
}

// A link to an outside folder at the staging folder's own name gives way to a folder of the game's;
// one on the way to it refuses the road through the staging folder. Nothing outside is emptied or
// written either way.
TEST_F(MyUnrarTest, NothingGoesThroughALinkToTheStagingFolder) {
    struct Case {
        const char* linked;  // below the game folder
        int result;
    };
    for (const Case& c : {Case{"AutoPatch/update/my/PATCHDATE", 1}, Case{"AutoPatch/update/my", 0}}) {
        SCOPED_TRACE(c.linked);
        TempDir outside;
        fs::remove_all(game / "AutoPatch");
        fs::remove_all(game / "a.txt");
        fs::create_directories(staging);
        Patch("1002.zip", "a.txt", "a2");
        fs::create_directories(game / "a.txt" / "inner");  // the direct road fails
        fs::create_directories(game / c.linked);
        WriteFile(game / c.linked / "keep.txt", "outside");
        fs::rename(game / c.linked, outside / "linked");
        fs::create_directory_symlink(outside / "linked", game / c.linked);
        const std::set<fs::path> before = Tree(outside.path());
        EXPECT_EQ(Run({"1002.zip"}), c.result);
        EXPECT_EQ(Tree(outside.path()), before);
        EXPECT_EQ(fs::is_regular_file(game / "a.txt"), c.result == 1);
        EXPECT_EQ(ReadFile(outside / "linked" / "keep.txt"), "outside");
    }
}

// What a launcher ended outright (SIGKILL, the power gone) while unpacking into folder leaves there
// where the file system makes no unnamed files: a child process makes an item's new file beside
// target as the unpack does, writes part of it and is killed. Returns the temporary's name.
std::string KilledUnpackLeaves(const fs::path& target) {
    std::string temp;
    platform::RefuseUnnamedFilesForTesting(true);
    const pid_t child = ::fork();
    if (child == 0) {
        platform::FolderWriter writer;
        platform::NewFile file;
        if (writer.Open(target.parent_path().string()) && writer.Create(writer.Reach(""), file))
            file.WriteAt("part of an item", 15, 0);
        ::raise(SIGKILL);
        ::_exit(1);
    }
    int status = 0;
    EXPECT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status));
    for (const auto& entry : fs::directory_iterator(target.parent_path()))
        if (entry.path().filename().string().starts_with(platform::kTempFilePrefix)) temp = entry.path().filename();
    EXPECT_FALSE(temp.empty()) << "the child left its temporary";
    return temp;
}

// Every name below folder that a temporary carries.
std::vector<fs::path> TemporariesBelow(const fs::path& folder) {
    std::vector<fs::path> found;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.path().filename().string().starts_with(platform::kTempFilePrefix)) found.push_back(entry.path());
    return found;
}

// The next unpack into a folder removes what a killed one left there, and nothing of the game's
// (where unnamed files are made a killed unpack leaves nothing to remove).
TEST_F(MyUnrarTest, AKilledUnpacksTemporariesGoWithTheNextUnpack) {
    WriteFile(game / "data" / "a.txt", "a1");
    WriteFile(game / "data" / "keep.txt", "the game's own");
    const std::string stale = KilledUnpackLeaves(game / "data" / "a.txt");
    ASSERT_TRUE(fs::exists(game / "data" / stale));
    Patch("1002.zip", "data/a.txt", "a2");
    EXPECT_EQ(Run({"1002.zip"}), 1);
    EXPECT_EQ(ReadFile(game / "data" / "a.txt"), "a2");
    EXPECT_EQ(ReadFile(game / "data" / "keep.txt"), "the game's own");
    EXPECT_EQ(TemporariesBelow(game.path()), std::vector<fs::path>{});
}

// The staging folder holds what an earlier run left there (files of an extraction that was not
// moved over, a killed extraction's temporaries): none of it reaches the game folder.
TEST_F(MyUnrarTest, NothingLeftInTheStagingFolderIsCarriedIntoTheGame) {
    const fs::path stagingFolder = game / "AutoPatch" / "update" / "my" / "PATCHDATE";
    WriteFile(stagingFolder / "old" / "left.bin", "from an earlier extraction");
    const std::string stale = KilledUnpackLeaves(stagingFolder / "old" / "left.bin");
    TempDir src;
    WriteFile(src / "a.txt", "a2");
    WriteFile(src / "data" / "b.txt", "b2");
    Pack(src, "1002.zip", "a.txt data", "zip -qr");
    fs::create_directories(game / "a.txt" / "inner");  // in the way: the patch goes through staging
    EXPECT_EQ(Run({"1002.zip"}), 1);
    EXPECT_EQ(ReadFile(game / "a.txt"), "a2");
    EXPECT_EQ(ReadFile(game / "data" / "b.txt"), "b2");
    EXPECT_FALSE(fs::exists(game / "old")) << "neither " << stale << " nor left.bin moved in";
    EXPECT_EQ(TemporariesBelow(game.path()), std::vector<fs::path>{});
}

// In a sandbox without /proc (a user and mount namespace with an empty /proc over it), on a kernel
// that lets only a privileged process link a file by its descriptor, a patch is applied in place and
// one through the staging folder, and what an ended writer left where the first file went is swept
// there too. The child exits 0 when both were applied, 77 when no such sandbox can be made.
TEST_F(MyUnrarTest, PatchesAreAppliedWithoutProc) {
    Patch("1002.zip", "data/a.txt", "a2");
    Patch("1003.zip", "b.txt", "b3");
    const std::string left = std::string(platform::kTempFilePrefix) + "4194305.0";
    WriteFile(game / "data" / left, "left by an ended writer");
    ::chmod((game / "data" / left).c_str(), 01644);
    fs::create_directories(game / "b.txt" / "inner");  // in the way: the second goes through staging
    const uid_t uid = ::getuid();
    const gid_t gid = ::getgid();
    const pid_t child = ::fork();
    if (child == 0) {
        const auto write = [](const char* file, const std::string& text) {
            FILE* out = std::fopen(file, "w");
            const bool written = out && std::fputs(text.c_str(), out) >= 0;
            return out && std::fclose(out) == 0 && written;
        };
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0 || !write("/proc/self/setgroups", "deny") ||
            !write("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
            !write("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1") ||
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("none", "/proc", "tmpfs", 0, nullptr) != 0)
            ::_exit(77);
        platform::ForgoLinkingByDescriptorForTesting();
        ::_exit(Run({"1002.zip", "1003.zip"}) == 1 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no user and mount namespace can be made here";
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(ReadFile(game / "data" / "a.txt"), "a2");
    EXPECT_EQ(ReadFile(game / "b.txt"), "b3");
    EXPECT_EQ(ReadFile(game / "version.dat"), "1003");
    EXPECT_EQ(TemporariesBelow(game.path()), std::vector<fs::path>{});
}

// A link in the game folder where the archive has a folder: nothing is written through it, neither
// in place nor through the staging folder, and the archive counts as not applied.
TEST_F(MyUnrarTest, NothingLandsThroughALinkInTheGameFolder) {
    TempDir elsewhere;
    fs::create_directory_symlink(elsewhere.path(), game / "data");
    Patch("1002.zip", "data/x.txt", "x2");
    EXPECT_EQ(Run({"1002.zip"}), 0);
    EXPECT_TRUE(fs::is_empty(elsewhere.path()));
    EXPECT_TRUE(fs::is_symlink(game / "data"));
    EXPECT_TRUE(fs::exists(staging / "1002.zip"));
    EXPECT_EQ(ReadFile(game / "version.dat"), "1001");
}

// A patch of four large items over old files, unpacked item by item (a zip, through libarchive) or
// span by span on several threads (a 7z of LZMA2 spans).
struct PatchRoad {
    const char* what;  // the test's name
    const char* name;  // its three-letter extension gives the version
    const char* tool;
    bool spans;  // the 7z's data splits into spans that decode on their own
};
const PatchRoad kPatchRoads[] = {
    {"ItemByItem", "1002.zip", "7z a -tzip -mx=1 -mm=BZip2", false},
    {"SpanBySpan", "1002.pak", "7z a -t7z -m0=LZMA2:d=64k:c=256k -mmt=4", true},
};
void PrintTo(const PatchRoad& road, std::ostream* out) { *out << road.what; }
const std::vector<std::string> kPatchItems = {"a.bin", "b.bin", "c.bin", "d.bin"};

class PatchOverOldFilesTest : public MyUnrarTest, public ::testing::WithParamInterface<PatchRoad> {
protected:
    void SetUp() override {
        MyUnrarTest::SetUp();
        TempDir src;
        fs::create_directories(src / "data");
        fs::create_directories(game / "data");
        unsigned seed = 7;
        for (const std::string& item : kPatchItems) {
            const std::string contents = archivetest::RandomBytes(3 << 20, seed++, true);
            WriteFile(src / "data" / item, contents);
            WriteFile(game / "data" / item, "old " + item);
            newContents[item] = contents;
        }
        archive = staging / GetParam().name;
        ASSERT_NO_FATAL_FAILURE(Pack(src, GetParam().name, "data", GetParam().tool));
        ASSERT_EQ(ReadLzma2Folders(archive.string()).has_value(), GetParam().spans);
    }
    // The names in the game's data folder.
    std::vector<std::string> DataFolder() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(game / "data")) names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    // True when this process holds a new file in folder that has no name yet (an unnamed file's link
    // in /proc names its folder and "#").
    static bool NewFileOpenIn(const fs::path& folder) {
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator("/proc/self/fd", ec)) {
            std::error_code unread;
            if (fs::read_symlink(entry.path(), unread).string().starts_with((folder / "#").string())) return true;
        }
        return false;
    }
    // Each item's file is its old contents or its whole new contents; returns those with the new.
    std::vector<std::string> ItemsReplaced() const {
        std::vector<std::string> replaced;
        for (const std::string& item : kPatchItems) {
            std::string now = ReadFile(game / "data" / item);
            EXPECT_TRUE(now == "old " + item || now == newContents.at(item)) << item << " is neither old nor whole";
            if (now != "old " + item) replaced.push_back(item);
        }
        return replaced;
    }

    fs::path archive;
    std::map<std::string, std::string> newContents;
};

TEST_P(PatchOverOldFilesTest, AWholeUnpackReplacesEveryFileAndLeavesNothingBeside) {
    EXPECT_EQ(Run({GetParam().name}), 1);
    EXPECT_EQ(ItemsReplaced(), kPatchItems);
    EXPECT_EQ(DataFolder(), kPatchItems);
    EXPECT_FALSE(fs::exists(archive));
    EXPECT_EQ(ReadFile(game / "version.dat"), "1002");
}

// The stop comes once the unpack has begun writing the second item (or, span by span, any item):
// the unpack ends as not applied with every file old or whole new, nothing beside them, the archive
// kept for the next run and version.dat where it was.
TEST_P(PatchOverOldFilesTest, AStopMidArchiveLeavesEveryFileOldOrWholeAndTheArchiveForTheNextRun) {
    platform::StopFlag stop{0};
    std::atomic<int> result{-1};
    std::thread unpack([&] { result = Run({GetParam().name}, 0, &stop); });
    auto underWay = [&] {
        return NewFileOpenIn(game / "data") || ReadFile(game / "data" / "b.bin") != "old b.bin" ||
               DataFolder() != kPatchItems;
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (int i = 0; i < 30000 && result == -1 && !underWay() && std::chrono::steady_clock::now() < deadline; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    stop = 1;
    unpack.join();

    EXPECT_EQ(result, 0);
    const std::vector<std::string> replaced = ItemsReplaced();
    EXPECT_LT(replaced.size(), kPatchItems.size()) << "the stop ended the unpack before its end";
    EXPECT_EQ(DataFolder(), kPatchItems);
    EXPECT_TRUE(fs::exists(archive));
    EXPECT_EQ(ReadFile(game / "version.dat"), "1001");
    EXPECT_FALSE(fs::exists(game / "AutoPatch" / "update" / "my" / "PATCHDATE")) << "no second try through staging";
}

// Names up to the file system's limit of 255 bytes (also of three-byte characters), in archives made
// by the real tools, on each road: unpacked by the glue into an empty folder, and by a patch over the
// game's old files.
struct LongNameRoad {
    const char* what;
    const char* name;
    const char* tool;
    bool spans;      // the 7z's data splits into spans that decode on their own
    bool utf8Names;  // the tool marks names as UTF-8 (zip's own names are read in the GBK code page)
};
const LongNameRoad kLongNameRoads[] = {
    {"Zip", "1002.zip", "zip -qr", false, false},
    {"ZipBy7z", "1002.zip", "7z a -tzip", false, true},
    {"SevenZip", "1002.pak", "7z a -t7z", false, true},
    {"SevenZipSpans", "1002.pak", "7z a -t7z -m0=LZMA2:d=64k:c=256k -mmt=4", true, true},
};
void PrintTo(const LongNameRoad& road, std::ostream* out) { *out << road.what; }

std::vector<std::string> LongNames(bool utf8) {
    if (!utf8) return {std::string(250, 'l'), std::string(255, 'n')};
    std::string wide;
    for (int i = 0; i < 85; ++i) wide += "\xe6\xbc\xa2";  // 255 bytes
    return {std::string(250, 'l'), std::string(255, 'n'), wide, "\xc3\xa9" + wide.substr(0, 249)};
}

class LongNameTest : public MyUnrarTest, public ::testing::WithParamInterface<LongNameRoad> {
protected:
    void SetUp() override {
        MyUnrarTest::SetUp();
        TempDir src;
        unsigned seed = 11;
        for (const std::string& name : LongNames(GetParam().utf8Names)) {
            const std::string contents = archivetest::RandomBytes(GetParam().spans ? 400000 : 3000, seed++, true);
            WriteFile(src / "data" / name, contents);
            WriteFile(game / "data" / name, "old");
            newContents[name] = contents;
        }
        archive = staging / GetParam().name;
        ASSERT_NO_FATAL_FAILURE(Pack(src, GetParam().name, "data", std::string("LC_ALL=C.UTF-8 ") + GetParam().tool));
        if (GetParam().spans) {
            std::optional<std::vector<SevenZipFolder>> folders = ReadLzma2Folders(archive.string());
            ASSERT_TRUE(folders && !folders->empty() && folders->front().segments.size() > 1);
        }
    }
    // The folder's files and their contents.
    static std::map<std::string, std::string> Files(const fs::path& folder) {
        std::map<std::string, std::string> files;
        for (const auto& entry : fs::directory_iterator(folder))
            files[entry.path().filename()] = ReadFile(entry.path());
        return files;
    }

    fs::path archive;
    std::map<std::string, std::string> newContents;
};

TEST_P(LongNameTest, IsUnpackedIntoAnEmptyFolderAndOverTheGamesOldFile) {
    TempDir out;
    EXPECT_EQ(SevenZipExtract(out.str().c_str(), archive.string().c_str(), nullptr), kSevenZipOk);
    EXPECT_TRUE(Files(out / "data") == newContents) << "unpacked into an empty folder";

    EXPECT_EQ(Run({GetParam().name}), 1);
    EXPECT_TRUE(Files(game / "data") == newContents) << "unpacked over the old files, nothing beside";
    EXPECT_EQ(ReadFile(game / "version.dat"), "1002");
}

INSTANTIATE_TEST_SUITE_P(Roads, LongNameTest, ::testing::ValuesIn(kLongNameRoads),
                         [](const ::testing::TestParamInfo<LongNameRoad>& info) {
                             return std::string(info.param.what);
                         });

INSTANTIATE_TEST_SUITE_P(Roads, PatchOverOldFilesTest, ::testing::ValuesIn(kPatchRoads),
                         [](const ::testing::TestParamInfo<PatchRoad>& info) { return std::string(info.param.what); });

}  // namespace
