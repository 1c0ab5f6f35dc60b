/*
 * Tests the text helpers: offset search in strings and in raw bytes, replace-all into a caller's
 * buffer, conversions between the ANSI code page, wide and UTF-8 text, and a wide-path file check.
 * The code-page case expects the ANSI code page to read its bytes as GBK.
 */
#include "download/TextConvert.h"

#include <gtest/gtest.h>

#include "tests/support/TempDir.h"

namespace {

TEST(TextConvertTest, FindOffsets) {
    EXPECT_EQ(StrFindOffset("a/b/c", "/"), 1);
    EXPECT_EQ(StrFindOffset("abc", "x"), -1);
    EXPECT_EQ(StrFindLastOffset("a/b/c", "/"), 3);
    EXPECT_EQ(StrFindLastOffset("abc", "/"), -1);
    EXPECT_EQ(FindLastSlash("http://h/p/name.7z"), 10);
}

TEST(TextConvertTest, MemFindOffsetSeesPastZeroBytesAndStopsAtN) {
    const char bytes[] = {'x', '\0', '\r', '\n', '\r', '\n', 'y'};
    // The four-byte match at index 2 ends at byte 6, so n = 6 still finds it while n = 5 cannot;
    // the zero byte at 1 does not end the scan.
    EXPECT_EQ(MemFindOffset(bytes, "\r\n\r\n", 7), 2);
    EXPECT_EQ(MemFindOffset(bytes, "\r\n\r\n", 6), 2);  // ends exactly at n
    EXPECT_EQ(MemFindOffset(bytes, "\r\n\r\n", 5), -1);  // would run past n
    EXPECT_EQ(MemFindOffset(bytes, "zz", 1), -1);
}

TEST(TextConvertTest, StrReplaceAll) {
    struct Case {
        const char* src;
        const char* find;
        const char* repl;
        const char* want;
    } cases[] = {
        {"banana", "a", "bb", "bbbnbbnbb"},
        {"aaa", "aa", "b", "ba"},
        {"path\\\\to", "\\\\", "\\", "path\\to"},
        {"none", "x", "y", "none"},
        {"", "a", "b", ""},
    };
    // Matches are replaced left to right without overlap, so "aaa" with "aa" gives "ba". An empty
    // source still writes an empty string over "unchanged".
    for (const auto& c : cases) {
        char out[64] = "unchanged";
        StrReplaceAll(c.src, out, c.find, c.repl);
        EXPECT_STREQ(out, c.want) << c.src;
    }
    // Any null argument leaves the output buffer untouched.
    char out[16] = "unchanged";
    StrReplaceAll(nullptr, out, "a", "b");
    StrReplaceAll("abc", out, nullptr, "b");
    StrReplaceAll("abc", out, "a", nullptr);
    EXPECT_STREQ(out, "unchanged");
}

TEST(TextConvertTest, CodePageConversions) {
    const std::string gbk = "\xD6\xD0\xCE\xC4";  // two Chinese characters in GBK
    std::wstring wide = AnsiToWide(gbk);
    ASSERT_EQ(wide.size(), 2u);
    EXPECT_EQ(wide[0], L'\u4E2D');
    EXPECT_EQ(WideToAnsi(wide), gbk);
    EXPECT_EQ(WideToUtf8(wide), "\xE4\xB8\xAD\xE6\x96\x87");
    EXPECT_EQ(WideToAnsi(L""), "");
}

TEST(TextConvertTest, FileExistsW) {
    testsupport::TempDir dir;
    testsupport::WriteFile(dir / "f.bin", "x");
    EXPECT_TRUE(FileExistsW(AnsiToWide((dir / "f.bin").string()).c_str()));
    EXPECT_FALSE(FileExistsW(AnsiToWide((dir / "missing").string()).c_str()));
    // A directory is not a file here.
    EXPECT_FALSE(FileExistsW(AnsiToWide(dir.str()).c_str()));
    EXPECT_FALSE(FileExistsW(L""));
    EXPECT_FALSE(FileExistsW(nullptr));
}

}  // namespace
