// The launcher shell's pieces without a window: the patch pass count, the progress texts, the
// channel file, the registry values and the desktop shortcut.
#include <gtest/gtest.h>

#include <cstdint>

#include <cstdlib>
#include <fstream>

#include "common/GameDirectory.h"
#include "common/GameLoadInfo.h"
#include "download/DownBase.h"
#include "platform/Path.h"
#include "platform/Registry.h"
#include "shell/DesktopShortcut.h"
#include "shell/LauncherRegistry.h"
#include "shell/NetBarFile.h"
#include "shell/ProgressDisplay.h"
#include "shell/UpdateThreads.h"
#include "tests/support/TempDir.h"
#include "update/ResDownloadTask.h"

namespace {

using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

// The count covers the versions after local up to target, minus those ending in 4444. For 4440 to
// 4450 that is 4441..4450, ten versions less 4444, so 9. For 14440 to 24450 it is 10010 versions
// less 14444 and 24444, so 10008. The last case runs up to the largest int: 214748 values of the
// form 4444 + 10000k lie in that range, so 2147483647 - 214748.
TEST(PatchPasses, CountsEveryVersionButThoseEndingIn4444AndNeverLessThanOne) {
    struct Case {
        // Local version, target version and the expected number of passes.
        int local, target, passes;
    } cases[] = {
        {1001, 1011, 10}, {4440, 4450, 9},  {14440, 24450, 10008}, {1004, 1005, 1},
        {1011, 1001, 1},  {1000, 1000, 1},  {4444, 4445, 1},       {0, 2147483647, 2147268899},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CountPatchPasses(c.local, c.target), c.passes) << c.local << " -> " << c.target;
}

// The UI texts as the built-in skin has them.
class ProgressTexts : public ::testing::Test {
protected:
    // The view functions read these global texts. Setting them before every test undoes any change
    // an earlier test made, as the one further down does to DownDesKText and UnrarText.
    void SetUp() override {
        RemainingTimeText = "Time left: %02d:%02d:%02d";
        RemainingTime1Text = "Time left: more than one day";
        DownDesMEXText = "Updating %d%%    %.2f MB/s";
        DownDesMText = "Updating %d%%    %llu MB left    %.2f MB/s";
        DownDesKEXText = "Updating %d%%    %.0f KB/s";
        DownDesKText = "Updating %d%%    %llu MB left    %.0f KB/s";
        ResDownProcess = "%.2f GB / %.2f GB    %s";
        ResDownProcessTime = "%.2f GB / %.2f GB    %s    %s";
        ResDownProcessMB = "%.0f MB / %.0f MB    %s";
        ResDownProcessTimeMB = "%.0f MB / %.0f MB    %s    %s";
        UnrarText = "Unpacking %s";
    }
    // The time left is fixed at 1:02:03, so every time text in these tests reads 01:02:03.
    static NnProgress Record(int percent, double speed, std::uint64_t done, std::uint64_t total) {
        NnProgress p;
        p.percent = percent;
        p.speed = speed;
        p.done = done;
        p.total = total;
        p.hours = 1;
        p.minutes = 2;
        p.seconds = 3;
        return p;
    }
};

TEST_F(ProgressTexts, PatchDownloadOverallOrPerFile) {
    // With a start of 30 and a width of 10, the 55% lands at 30 + 55*10/100 = 35. The fraction is
    // dropped, and 40% gives 34 further down. With done and total both 0 the text has no "MB left"
    // part.
    auto overall = ViewDownloadProgress(Record(55, 300, 0, 0), true, 30, 10);
    ASSERT_TRUE(overall);
    EXPECT_EQ(overall->bar.pos, 35);
    EXPECT_EQ(overall->bar.text, "Updating 35%    300 KB/s");
    EXPECT_EQ(overall->time, "Time left: 01:02:03");

    // A start of -1 leaves the percent as it is. 5 MB total less 1 MB done gives "4 MB left".
    auto perFile = ViewDownloadProgress(Record(55, 300, 1 << 20, 5 << 20), true, -1, 10);
    ASSERT_TRUE(perFile);
    EXPECT_EQ(perFile->bar.pos, 55);
    EXPECT_EQ(perFile->bar.text, "Updating 55%    4 MB left    300 KB/s");

    auto fast = ViewDownloadProgress(Record(10, 1024, 0, 3 << 20), false, 0, 0);
    ASSERT_TRUE(fast);
    EXPECT_EQ(fast->bar.text, "Updating 10%    3 MB left    1.00 MB/s") << "1024 is shown in megabytes";

    // Twenty-four hours or more is not shown as a clock; the one-day text stands in for it.
    NnProgress day = Record(1, 1, 0, 0);
    day.hours = 24;
    EXPECT_EQ(ViewDownloadProgress(day, false, 0, 0)->time, "Time left: more than one day");
    // Any percent outside 0..100 gives no view at all.
    EXPECT_FALSE(ViewDownloadProgress(Record(101, 1, 0, 0), false, 0, 0));
    EXPECT_FALSE(ViewDownloadProgress(Record(-1, 1, 0, 0), false, 0, 0));
}

TEST_F(ProgressTexts, MoreDoneThanTheTotalLeavesNothingToGo) {
    // The remaining count is held at 0 when done exceeds total. It does not come out as the
    // unsigned difference wrapped round.
    auto view = ViewDownloadProgress(Record(100, 10, 9 << 20, 8 << 20), false, 0, 0);
    ASSERT_TRUE(view);
    EXPECT_EQ(view->bar.text, "Updating 100%    0 MB left    10 KB/s");
}

// While the writes find the disk full the bar says so in place of the speed, at the same place, and
// no time left is guessed.
TEST_F(ProgressTexts, AFullDiskIsSaidOnTheBarWhereverItStands) {
    // The check runs in both modes: 40% sits at 34 in the overall bar and at 40 in the per-file
    // bar.
    for (bool overall : {true, false}) {
        NnProgress full = Record(40, 0, 1 << 20, 5 << 20);
        full.diskFull = 1;
        auto view = ViewDownloadProgress(full, overall, 30, 10);
        ASSERT_TRUE(view);
        EXPECT_EQ(view->bar.pos, overall ? 34 : 40);
        EXPECT_EQ(view->bar.text, kDiskFullText);
        EXPECT_EQ(view->time, "");
        // Once the disk has room again, the speed text and the time left come back.
        full.diskFull = 0;
        view = ViewDownloadProgress(full, overall, 30, 10);
        EXPECT_NE(view->bar.text, kDiskFullText) << "room again";
        EXPECT_EQ(view->time, "Time left: 01:02:03");
    }
}

TEST_F(ProgressTexts, ATextThatDoesNotFitItsArgumentsShowsNothing) {
    // "%s %n" does not fit the integer and floating arguments the text is given, so the text is
    // rejected and shown empty.
    DownDesKText = "Updating %s %n";
    EXPECT_EQ(ViewDownloadProgress(Record(5, 10, 0, 1), false, 0, 0)->bar.text, "");
    UnrarText = "Unpacking %d";
    EXPECT_EQ(ViewUnpackProgress("a\\b.zip"), "");
}

// The install-location dialog's disk text takes the free gigabytes as a std::uint64_t.
TEST_F(ProgressTexts, AnUnsigned64BitCountFillsItsConversions) {
    // "%llu" and "%I64u" both take the 64-bit count; "%d" does not fit it and gives nothing.
    const std::uint64_t freeGB = 67;
    EXPECT_EQ(FormatUiText("Free space on this disk: %llu GB", freeGB), "Free space on this disk: 67 GB");
    EXPECT_EQ(FormatUiText("%I64u GB free", freeGB), "67 GB free");
    EXPECT_EQ(FormatUiText("%d GB free", freeGB), "");
}

TEST_F(ProgressTexts, ClientDownloadBySizeAndKind) {
    // Every message is at 40%, so only the sizes, the text, the kind and the speed differ.
    auto message = [](std::uint32_t down, std::uint32_t size, std::string text, std::uint32_t kind, double speed) {
        ResProgressMessage m;
        m.percent = 40;
        m.downSize = down;
        m.fileSize = size;
        m.text = std::move(text);
        m.kind = kind;
        m.speed = speed;
        return m;
    };
    // Kind 1 shows sizes in MB. Kind 0 shows them in GB: 512/1024 is 0.50 and 2048 KB/S is 2.0
    // MB/S. A non-empty text with kind 0 goes in as the time, and kind 2 shows the text alone.
    EXPECT_EQ(ViewResDownloadProgress(message(100, 1023, "", 1, 1024))->text, "100 MB / 1023 MB    1024.0 KB/S");
    EXPECT_EQ(ViewResDownloadProgress(message(512, 1024, "", 0, 2048))->text, "0.50 GB / 1.00 GB    2.0 MB/S");
    EXPECT_EQ(ViewResDownloadProgress(message(512, 2048, "00:10:00", 0, 10))->text,
              "0.50 GB / 2.00 GB    00:10:00    10.0 KB/S");
    EXPECT_EQ(ViewResDownloadProgress(message(512, 2048, "Unpacking data.tpd", 2, 10))->text, "Unpacking data.tpd");
    ResProgressMessage outside = message(1, 2, "", 0, 1);
    outside.percent = 120;
    EXPECT_FALSE(ViewResDownloadProgress(outside));
}

TEST_F(ProgressTexts, UnpackShowsTheFileName) {
    // The file name is cut from the path at either separator, and a bare name is kept whole.
    EXPECT_EQ(ViewUnpackProgress("C:\\Game\\AutoPatch\\update\\my\\0\\1002.zip"), "Unpacking 1002.zip");
    EXPECT_EQ(ViewUnpackProgress("/game/AutoPatch/update/my/0/1003.zip"), "Unpacking 1003.zip");
    EXPECT_EQ(ViewUnpackProgress("1004.zip"), "Unpacking 1004.zip");
}

// The written template is a length byte of 6 followed by the six characters of the id, with no
// terminating zero byte.
TEST(NetBarFile, TheTemplateWrittenIsReadBack) {
    TempDir game;
    EXPECT_FALSE(ReadNetBarId(game.str())) << "no file yet";
    ASSERT_TRUE(WriteNetBarFile(game.str()));
    EXPECT_EQ(ReadNetBarId(game.str()), std::optional<std::string>("200101"));
    std::string bytes = ReadFile(game / "ini/english/NetBar.dat");
    ASSERT_EQ(bytes.size(), 7u);
    EXPECT_EQ(bytes[0], 6);
    EXPECT_EQ(bytes.find('\0'), std::string::npos);
}

// A single zero byte is a length of 0. A length of 0x10 in a one-byte file reads the bytes that
// exist, which here are none.
TEST(NetBarFile, AZeroLengthGivesAnEmptyIdAndAShortFileWhatItHolds) {
    TempDir game;
    std::filesystem::create_directories(game / "ini/english");
    WriteFile(game / "ini/english/NetBar.dat", std::string(1, '\0'));
    EXPECT_EQ(ReadNetBarId(game.str()), std::optional<std::string>(""));
    WriteFile(game / "ini/english/NetBar.dat", std::string("\x10", 1));
    EXPECT_EQ(ReadNetBarId(game.str()), std::optional<std::string>("")) << "a length beyond the file reads what is there";
}

class RegistryValues : public ::testing::Test {
protected:
    // Registry calls go to a folder under the temporary root, and TearDown restores the root in
    // use before.
    void SetUp() override { previous_ = platform::SetRegistryRoot(root_.str()); }
    void TearDown() override { platform::SetRegistryRoot(previous_); }
    TempDir root_;
    std::string previous_;
};

TEST_F(RegistryValues, GamePathIsTheTextAloneAndFindsTheClientAgain) {
    const std::string key = "SOFTWARE\\Brennic\\VantarisOnline";
    ASSERT_EQ(WriteGamePathToRegistry(key, "/games/Vantaris Online"), 0);
    platform::RegKey handle;
    ASSERT_EQ(platform::RegOpenKeyEx(platform::HKEY_LOCAL_MACHINE, key, platform::KEY_READ, &handle), 0);
    std::string value;
    unsigned type = 0;
    ASSERT_EQ(platform::RegQueryValueEx(handle, "Path", &type, &value), 0);
    EXPECT_EQ(type, platform::REG_SZ);
    EXPECT_EQ(value, "/games/Vantaris Online") << "no zero bytes of a fixed buffer after the text";
    std::string read;
    EXPECT_EQ(ReadGamePathFromRegistry(key.c_str(), &read), 0);
    EXPECT_EQ(read, "/games/Vantaris Online");

    // A 300-character path is stored cut down to 259 characters.
    ASSERT_EQ(WriteGamePathToRegistry(key, std::string(300, 'a')), 0);
    ASSERT_EQ(platform::RegQueryValueEx(handle, "Path", &type, &value), 0);
    EXPECT_EQ(value, std::string(259, 'a'));
}

TEST_F(RegistryValues, TheWindowIsPublishedOnlyUnderAnExistingKey) {
    // With no SOFTWARE\Brennic key the call fails and does not create the key. After the key is
    // made, it stores 46 as the DWORD PellLoginHandle.
    EXPECT_NE(PublishLauncherWindow(46), 0);
    platform::RegKey handle;
    EXPECT_NE(platform::RegOpenKeyEx(platform::HKEY_LOCAL_MACHINE, "SOFTWARE\\Brennic", platform::KEY_READ, &handle), 0)
        << "the key is not created";
    ASSERT_EQ(platform::RegCreateKeyEx(platform::HKEY_LOCAL_MACHINE, "SOFTWARE\\Brennic", platform::KEY_ALL_ACCESS,
                                       &handle),
              0);
    EXPECT_EQ(PublishLauncherWindow(46), 0);
    std::uint32_t value = 0;
    EXPECT_EQ(platform::RegQueryDword(handle, "PellLoginHandle", &value), 0);
    EXPECT_EQ(value, 46u);
}

// The whole path is wrapped in double quotes and % is doubled. A quote, $, backtick or backslash
// gets a backslash in front, and the string escaping of the file doubles that backslash once more.
// A newline cannot be quoted, so it gives nothing.
TEST(DesktopShortcut, ExecArgumentsAreQuotedByTheDesktopEntryRules) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"/opt/vorn/vorn", R"("/opt/vorn/vorn")"},
        {"/home/a b/vorn", R"("/home/a b/vorn")"},
        {"/x/100%/vorn", R"("/x/100%%/vorn")"},
        {"/x/\"q\"/vorn", R"("/x/\\"q\\"/vorn")"},
        {"/x/$HOME/`id`/vorn", R"("/x/\\$HOME/\\`id\\`/vorn")"},
        {"/x/back\\slash/vorn", R"("/x/back\\\\slash/vorn")"},
    };
    for (const Case& c : cases) EXPECT_EQ(QuoteExecArgument(c.in), std::optional<std::string>(c.out)) << c.in;
    EXPECT_FALSE(QuoteExecArgument("/x/line\nbreak/vorn"));
}

class ShortcutFolder : public ::testing::Test {
protected:
    // The previous XDG_DESKTOP_DIR is kept, and the desktop is pointed at a folder whose name
    // holds a space.
    void SetUp() override {
        const char* old = std::getenv("XDG_DESKTOP_DIR");
        previous_ = old ? std::optional<std::string>(old) : std::nullopt;
        std::filesystem::create_directories(desktop_);
        setenv("XDG_DESKTOP_DIR", desktop_.c_str(), 1);
    }
    void TearDown() override {
        if (previous_) setenv("XDG_DESKTOP_DIR", previous_->c_str(), 1);
        else unsetenv("XDG_DESKTOP_DIR");
    }
    // The Exec line's program, unquoted as a desktop reads it.
    static std::string ExecProgram(const std::string& entry) {
        // The 6 skips "\nExec=". The first loop undoes the string escaping of the file. The second
        // loop drops the outer quotes and the backslash before an escaped character, and keeps one
        // % of a doubled pair. "/x/100%%/vorn" in quotes thus becomes /x/100%/vorn.
        std::size_t at = entry.find("\nExec=");
        std::string line = entry.substr(at + 6, entry.find('\n', at + 1) - at - 6);
        std::string unescaped, program;
        for (std::size_t i = 0; i < line.size(); ++i) unescaped += line[i] == '\\' ? line[++i] : line[i];
        for (std::size_t i = 1; i + 1 < unescaped.size(); ++i) {
            if (unescaped[i] == '\\') ++i;
            else if (unescaped[i] == '%') ++i;
            program += unescaped[i];
        }
        return program;
    }
    TempDir temp_;
    // This relies on temp_ being declared before desktop_, so that temp_ is made first.
    std::string desktop_ = (temp_ / "Desk top").string();
    std::optional<std::string> previous_;
};

TEST_F(ShortcutFolder, NamesTheLauncherOfTheGameFolderByItsAbsolutePath) {
    // A quote, a percent and a dollar in the folder name carry the quoting through to the file
    // written and back.
    std::filesystem::path game = temp_ / "Games \"100%\" $here";
    std::filesystem::create_directories(game);
    WriteFile(game / "vorn", "launcher");
    ASSERT_TRUE(CreateGameShortcut(game.string()));
    std::string entry = ReadFile(std::filesystem::path(desktop_) / "Vantaris Online.desktop");
    EXPECT_NE(entry.find("[Desktop Entry]\nType=Application\nName=Vantaris Online\n"), std::string::npos);
    EXPECT_EQ(ExecProgram(entry), (game / "vorn").string());
}

TEST_F(ShortcutFolder, WithoutALauncherInTheGameFolderItNamesThisProgram) {
    // With no launcher in the game folder, the Exec line still names an absolute path to an
    // existing file.
    ASSERT_TRUE(CreateGameShortcut((temp_ / "nothing here").string()));
    std::string entry = ReadFile(std::filesystem::path(desktop_) / "Vantaris Online.desktop");
    std::string program = ExecProgram(entry);
    EXPECT_EQ(program.front(), '/');
    EXPECT_TRUE(std::filesystem::is_regular_file(program)) << program;
}

TEST_F(ShortcutFolder, NothingIsWrittenForARelativeOrMissingProgramOrFolder) {
    // A relative program, a missing program and a missing desktop folder are each refused, and the
    // desktop stays empty.
    EXPECT_FALSE(CreateShellLink("vorn", desktop_, "A", "A"));
    EXPECT_FALSE(CreateShellLink((temp_ / "missing").string(), desktop_, "A", "A"));
    EXPECT_FALSE(CreateShellLink("/bin/sh", (temp_ / "no desktop").string(), "A", "A"));
    EXPECT_TRUE(std::filesystem::is_empty(desktop_));
}

}  // namespace
