/*
 * Checks the platform's INI-file functions against the Windows-like behavior their test names
 * claim. Most tests write a file into a fresh temporary folder, then read it back through
 * GetPrivateProfileString or GetPrivateProfileInt, or change it with WritePrivateProfileString and
 * compare the exact bytes on disk. Reads cover case-insensitive matching, trimming, quotes,
 * comments, buffer sizes and integer parsing. Writes cover in-place replacement, appending,
 * line-end styles, refused texts, failed paths and concurrent writers, and the wide forms must
 * keep an eight-bit file's bytes.
 */
#include "platform/Profile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>
#include <vector>

#include "platform/CodePage.h"
#include "tests/support/TempDir.h"

namespace {

using platform::GetPrivateProfileInt;
using platform::GetPrivateProfileString;
using platform::WritePrivateProfileString;
using testsupport::ReadFile;
using testsupport::WriteFile;

// Each test gets its own temporary folder, so file never exists until the test itself writes it;
// the missing-file tests rely on that.
class ProfileTest : public ::testing::Test {
protected:
    testsupport::TempDir dir;
    // Members initialize in declaration order, so dir is built before this path is taken from it;
    // swapping the two would read an unconstructed TempDir.
    std::string file = (dir / "test.ini").string();

    std::string Get(const std::string& section, const std::string& key, std::size_t size = 260) {
        return GetPrivateProfileString(section, key, "<none>", size, file);
    }
};

TEST_F(ProfileTest, ReadsLikeWindows) {
    WriteFile(file,
              "top=outside any section\r\n"
              "[Config]\r\n"
              "domainurl=https://example.test/en_my/\r\n"
              "  Spaced   =   some value  \r\n"
              "; comment=not a key\r\n"
              "quoted=\"  inner  \"\r\n"
              "single='x'\r\n"
              "half=\"open\r\n"
              "empty=\r\n"
              "novalue\r\n"
              "eq=a=b\r\n"
              "[ Other ]\r\n"
              "domainurl=second\r\n"
              "[config]\r\n"
              "late=in the second block of the same section\r\n"
              "[\x81\x41]\r\n"
              "k=upper trail byte\r\n");
    // Rows show that a key before any section is unreachable, a comment line yields no key, a line
    // without "=" is no key, only the first "=" splits, quotes are stripped only when both ends
    // match, and spaces inside "[ Other ]" are trimmed.
    struct Case {
        const char* section;
        const char* key;
        const char* expected;
    } cases[] = {
        {"Config", "domainurl", "https://example.test/en_my/"},
        {"CONFIG", "DomainURL", "https://example.test/en_my/"},
        {"Config", "spaced", "some value"},
        {"Config", "; comment", "<none>"},
        {"Config", "quoted", "  inner  "},
        {"Config", "single", "x"},
        {"Config", "half", "\"open"},
        {"Config", "empty", ""},
        {"Config", "novalue", "<none>"},
        {"Config", "eq", "a=b"},
        {"Other", "domainurl", "second"},
        {"Config", "top", "<none>"},
        {"Missing", "domainurl", "<none>"},
        {"\x81\x41", "k", "upper trail byte"},
        {"\x81\x61", "k", "<none>"},  // the second byte of a GBK character is not a letter
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Get(c.section, c.key), c.expected) << c.section << "/" << c.key;
    }
}

TEST_F(ProfileTest, CopiesAtMostSizeMinusOneCharacters) {
    WriteFile(file, "[s]\nk=abcdef\n");
    // size counts the terminating zero, as in the Windows call: 4 gives three characters, 1 gives
    // none, and 0 also gives the empty text rather than failing.
    EXPECT_EQ(Get("s", "k", 4), "abc");
    EXPECT_EQ(Get("s", "k", 1), "");
    EXPECT_EQ(Get("s", "k", 0), "");
    // The default passes the same limit and loses trailing blanks: "defaults  " at size 5 gives
    // "defa", while "  default  " keeps its leading blanks.
    EXPECT_EQ(GetPrivateProfileString("s", "missing", "defaults  ", 5, file), "defa");
    EXPECT_EQ(GetPrivateProfileString("s", "missing", "  default  ", 260, file), "  default");
}

// Both reads fall back to their defaults, and neither may create the file as a side effect.
TEST_F(ProfileTest, MissingFileGivesDefaultsAndIsNotCreated) {
    EXPECT_EQ(Get("config", "domainurl"), "<none>");
    EXPECT_EQ(GetPrivateProfileInt("update", "FocusVersion", 7, file), 7);
    EXPECT_FALSE(std::filesystem::exists(file));
}

TEST_F(ProfileTest, ReadsIntegersLikeWindows) {
    WriteFile(file,
              "[update]\nplain=42\nminus=-1\nblank=  17\nplus=+7\ntrailing=12abc\nword=abc\nempty=\n"
              "wrap=4294967297\n");
    // Parsing takes leading blanks and a sign and stops at the first non-digit, so 12abc gives 12
    // and abc gives 0. An empty value, like a missing key, gives the default 99. 4294967297 is
    // 2^32 + 1, which wraps to 1 in 32 bits.
    struct Case {
        const char* key;
        int expected;
    } cases[] = {{"plain", 42}, {"minus", -1}, {"blank", 17},   {"plus", 7},     {"trailing", 12},
                 {"word", 0},   {"empty", 99}, {"wrap", 1},     {"missing", 99}};
    for (const Case& c : cases) {
        EXPECT_EQ(GetPrivateProfileInt("update", c.key, 99, file), c.expected) << c.key;
    }
}

TEST_F(ProfileTest, WriteReplacesValueInPlaceAndKeepsEveryOtherByte) {
    const std::string before =
        "; settings\r\n"
        "[Server]\r\n"
        "count = 2   \r\n"
        "Server1=a host 1 b 2\r\n"
        "\r\n"
        "[Other]\r\n"
        "count=9\r\n";
    WriteFile(file, before);
    // The section and key match regardless of case, so only [Server]'s count changes: the text
    // before "=" keeps its spacing, the old value with its trailing blanks becomes "3", and
    // [Other]'s count stays 9.
    ASSERT_TRUE(WritePrivateProfileString("server", "COUNT", "3", file));
    EXPECT_EQ(ReadFile(file),
              "; settings\r\n"
              "[Server]\r\n"
              "count = 3\r\n"
              "Server1=a host 1 b 2\r\n"
              "\r\n"
              "[Other]\r\n"
              "count=9\r\n");
}

TEST_F(ProfileTest, WriteAppendsKeyToItsSectionAndNewSectionAtEnd) {
    WriteFile(file, "[Downloaded]\r\nVersion=\r\n\r\n[Install]\r\nVersion=\r\n\r\n");
    // A new key goes after the section's last key line and before its blank line; a new section
    // goes at the end of the file, with CRLF like the rest.
    ASSERT_TRUE(WritePrivateProfileString("Downloaded", "CDN", "", file));
    ASSERT_TRUE(WritePrivateProfileString("PlayOk", "Version", "12", file));
    EXPECT_EQ(ReadFile(file),
              "[Downloaded]\r\nVersion=\r\nCDN=\r\n\r\n[Install]\r\nVersion=\r\n\r\n"
              "[PlayOk]\r\nVersion=12\r\n");
}

TEST_F(ProfileTest, WriteFollowsTheFilesLineEnds) {
    // New lines follow the file's LF ends, and the missing final line end is added first so that
    // y=2 does not join x=1.
    WriteFile(file, "[a]\nx=1");  // LF only, no line end at the end
    ASSERT_TRUE(WritePrivateProfileString("a", "y", "2", file));
    ASSERT_TRUE(WritePrivateProfileString("b", "z", "3", file));
    EXPECT_EQ(ReadFile(file), "[a]\nx=1\ny=2\n[b]\nz=3\n");
}

// Whatever line ends a file has (a lone CR included, at its end or throughout), every write can be
// read back, and the values already there keep their text.
TEST_F(ProfileTest, EveryWriteIsReadBackWhateverTheLineEnds) {
    const struct {
        const char* what;
        const char* text;
    } files[] = {
        {"CR LF", "[a]\r\nx=1\r\n[c]\r\nw=0\r\n"},
        {"LF", "[a]\nx=1\n[c]\nw=0\n"},
        {"CR only", "[a]\rx=1\r[c]\rw=0\r"},
        {"last line ends in a lone CR", "[a]\r\nx=1\r\n[c]\r\nw=0\r"},
        {"last line of the section ends in a lone CR", "[c]\r\nw=0\r\n[a]\r\nx=1\r"},
        {"no line end at the end", "[a]\r\nx=1\r\n[c]\r\nw=0"},
    };
    for (const auto& f : files) {
        SCOPED_TRACE(f.what);
        WriteFile(file, f.text);
        // The order matters: append to a, append to c, add section b, then replace x after a has
        // grown, so each write works on a file the earlier ones already changed.
        ASSERT_TRUE(WritePrivateProfileString("a", "y", "2", file));
        ASSERT_TRUE(WritePrivateProfileString("c", "v", "4", file));
        ASSERT_TRUE(WritePrivateProfileString("b", "z", "3", file));
        ASSERT_TRUE(WritePrivateProfileString("a", "x", "5", file));
        EXPECT_EQ(Get("a", "x"), "5");
        EXPECT_EQ(Get("a", "y"), "2");
        EXPECT_EQ(Get("b", "z"), "3");
        EXPECT_EQ(Get("c", "w"), "0");
        EXPECT_EQ(Get("c", "v"), "4");
    }
}

TEST_F(ProfileTest, WriteCreatesMissingFile) {
    ASSERT_TRUE(WritePrivateProfileString("UpdateRes", "update", "0", file));
    // A created file gets CRLF line ends.
    EXPECT_EQ(ReadFile(file), "[UpdateRes]\r\nupdate=0\r\n");
    EXPECT_EQ(Get("UpdateRes", "update"), "0");
}

TEST_F(ProfileTest, RefusesTextsThatWouldBecomeOtherLines) {
    const std::string before = "[Error]\r\nErrorType=\r\n";
    WriteFile(file, before);
    // Each refused call would let a value, key or section name bring a line end, a "]" or an "="
    // that splits the file differently, or write an empty key. All return false, and the file
    // stays byte for byte as before.
    EXPECT_FALSE(WritePrivateProfileString("Error", "Version", "1\r\n[Finish]\r\nVersion=evil", file));
    EXPECT_FALSE(WritePrivateProfileString("Error", "Ver\nsion", "1", file));
    EXPECT_FALSE(WritePrivateProfileString("Err]or", "Version", "1", file));
    EXPECT_FALSE(WritePrivateProfileString("Error", "a=b", "1", file));
    EXPECT_FALSE(WritePrivateProfileString("Error", "", "1", file));
    EXPECT_EQ(ReadFile(file), before);
}

TEST_F(ProfileTest, FailedWriteLeavesNothingBehind) {
    std::filesystem::create_directory(dir / "folder.ini");
    // A target that is a folder, or lies in a missing folder, fails. Afterwards the folder must
    // hold only folder.ini, so no partly written file is left behind.
    EXPECT_FALSE(WritePrivateProfileString("a", "b", "c", (dir / "folder.ini").string()));
    EXPECT_FALSE(WritePrivateProfileString("a", "b", "c", (dir / "no" / "such.ini").string()));
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) names.push_back(entry.path().filename());
    EXPECT_EQ(names, std::vector<std::string>{"folder.ini"});
}

TEST_F(ProfileTest, WindowsSeparatorsAreAccepted) {
    std::filesystem::create_directories(dir / "AutoPatch");
    // Backslashes after the folder's own path must reach the same file that the slash path names.
    ASSERT_TRUE(WritePrivateProfileString("config", "domainurl", "x", dir.str() + "\\AutoPatch\\AutoUpdate.ini"));
    EXPECT_EQ(ReadFile(dir / "AutoPatch" / "AutoUpdate.ini"), "[config]\r\ndomainurl=x\r\n");
}

// Eight threads write 25 distinct keys each into one file, sharing three section names. Every
// value must be read back afterwards, so no writer may overwrite the file from a stale read; the
// default -5 makes a lost key fail the check.
TEST_F(ProfileTest, ConcurrentWritersLoseNoUpdate) {
    constexpr int kThreads = 8;
    constexpr int kKeys = 25;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([this, t] {
            for (int k = 0; k < kKeys; ++k) {
                WritePrivateProfileString("S" + std::to_string(t % 3), "k" + std::to_string(t) + "_" + std::to_string(k),
                                          std::to_string(t * 1000 + k), file);
            }
        });
    }
    for (auto& thread : threads) thread.join();
    for (int t = 0; t < kThreads; ++t) {
        for (int k = 0; k < kKeys; ++k) {
            EXPECT_EQ(GetPrivateProfileInt("S" + std::to_string(t % 3), "k" + std::to_string(t) + "_" + std::to_string(k),
                                           -5, file),
                      t * 1000 + k);
        }
    }
}

TEST_F(ProfileTest, WideFormsKeepAnEightBitFileInGbk) {
    // "中文" is D6 D0 CE C4 in GBK; "版本" is B0 E6 B1 BE.
    WriteFile(file, "[Downloaded]\r\nVersion=\xD6\xD0\xCE\xC4\r\nDownloaded=\r\n\r\n[Error]\r\nErrorType=\r\n");
    // The wide forms take wide paths, so the eight-bit path is converted first.
    const std::wstring wfile = platform::AnsiToWide(file);
    EXPECT_EQ(platform::GetPrivateProfileStringW(L"downloaded", L"VERSION", L"", 1024, wfile), L"中文");
    // In the wide form size counts wide characters: 2 leaves room for one character and the zero,
    // so a whole character comes back rather than half of its bytes.
    EXPECT_EQ(platform::GetPrivateProfileStringW(L"Downloaded", L"Version", L"", 2, wfile), L"中");
    EXPECT_EQ(platform::GetPrivateProfileStringW(L"Error", L"Time", L"默认", 1024, wfile), L"默认");

    ASSERT_TRUE(platform::WritePrivateProfileStringW(L"Downloaded", L"Downloaded", L"版本50%", wfile));
    ASSERT_TRUE(platform::WritePrivateProfileStringW(L"Error", L"ErrorType", L"21", wfile));
    // The literal is split after \xBE because a hex escape would otherwise go on to take the
    // digits 5 and 0. The new value is stored as eight-bit bytes, and Version's existing bytes
    // stay as they were.
    EXPECT_EQ(ReadFile(file),
              "[Downloaded]\r\nVersion=\xD6\xD0\xCE\xC4\r\nDownloaded=\xB0\xE6\xB1\xBE" "50%\r\n\r\n"
              "[Error]\r\nErrorType=21\r\n");
    EXPECT_EQ(platform::GetPrivateProfileIntW(L"Error", L"ErrorType", 0, wfile), 21);
}

}  // namespace
