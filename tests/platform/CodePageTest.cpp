/*
 * Tests conversions between GBK (the code page that CP_ACP resolves to here), wide strings and
 * UTF-8. Input that cannot be converted becomes '?', and an embedded zero byte is kept. The tests
 * also cover long and concurrent conversions, GBK-aware ASCII lowercasing, UTF-8 validation and
 * the GBK lead-byte range.
 */
#include "platform/CodePage.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

using namespace platform;

// The same text in three encodings, compared in every direction below.
const std::string kGbk = "Ver \xD6\xD0\xCE\xC4 1.0";     // "Ver 中文 1.0" in GBK
const std::string kUtf8 = "Ver \xE4\xB8\xAD\xE6\x96\x87 1.0";
const std::wstring kWide = L"Ver 中文 1.0";

TEST(CodePage, ConvertsBetweenGbkWideAndUtf8) {
    EXPECT_EQ(AnsiToWide(kGbk), kWide);
    EXPECT_EQ(WideToAnsi(kWide), kGbk);
    EXPECT_EQ(WideToUtf8(kWide), kUtf8);
    EXPECT_EQ(Utf8ToWide(kUtf8), kWide);
    EXPECT_EQ(AnsiToUtf8(kGbk), kUtf8);
    EXPECT_EQ(Utf8ToAnsi(kUtf8), kGbk);
    EXPECT_EQ(MultiByteToWide(CP_ACP, kGbk), kWide);
    EXPECT_EQ(MultiByteToWide(CP_UTF8, kUtf8), kWide);
    EXPECT_EQ(WideToMultiByte(CP_GBK, kWide), kGbk);
    EXPECT_EQ(AnsiToWide(""), L"");
    EXPECT_EQ(WideToAnsi(L""), "");
}

TEST(CodePage, InvalidInputBecomesQuestionMarks) {
    struct Case {
        std::string gbk;
        std::wstring wide;
    } cases[] = {
        {"ab\x81", L"ab?"},              // a lead byte cut off at the end
        {"\xFF" "a", L"?a"},             // not a GBK byte
        {"\x81\x20x", L"? x"},           // a lead byte followed by a byte that cannot follow it
        {std::string("a\0b", 3), std::wstring(L"a\0b", 3)},
    };
    for (const Case& c : cases) EXPECT_EQ(AnsiToWide(c.gbk), c.wide);

    std::wstring unmappable = L"a";
    // wchar_t holds 32 bits here, so values above 0xFFFF fit in a single element.
    unmappable += static_cast<wchar_t>(0x1F600);  // no GBK form
    unmappable += static_cast<wchar_t>(0xD800);   // not a scalar value
    unmappable += static_cast<wchar_t>(0x110000); // out of range
    unmappable += L"b";
    // Each of the three bad characters becomes exactly one '?'.
    EXPECT_EQ(WideToAnsi(unmappable), "a???b");
    // Only the valid prefix is checked for UTF-8 output.
    EXPECT_EQ(WideToUtf8(unmappable).substr(0, 1), "a");
    EXPECT_EQ(Utf8ToWide("x\xC3"), L"x?");
}

TEST(CodePage, LongTextsConvertWhole) {
    std::string gbk;
    std::wstring wide;
    // 5000 repeats give 15000 GBK bytes and 10000 wide characters.
    for (int i = 0; i < 5000; ++i) {
        gbk += "\xD6\xD0" "a";
        wide += L"中a";
    }
    EXPECT_EQ(AnsiToWide(gbk), wide);
    EXPECT_EQ(WideToAnsi(wide), gbk);
}

TEST(CodePage, ThreadsConvertAtTheSameTime) {
    std::vector<std::thread> threads;
    std::vector<int> failures(4, 0);
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&failures, t] {
            for (int i = 0; i < 200; ++i) {
                // Each thread counts into its own slot, so no shared counter is written
                // concurrently.
                if (AnsiToWide(kGbk) != kWide || WideToUtf8(kWide) != kUtf8) ++failures[t];
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(failures, std::vector<int>(4, 0));
}

TEST(CodePage, LowerCasingLeavesGbkSecondBytesAlone) {
    // 0x41 after lead byte 0x81 is the second half of a GBK pair, so it stays uppercase; the
    // standalone Z is lowered.
    EXPECT_EQ(GbkToLowerAscii("AbC\x81\x41Z\xD6\xD0"), "abc\x81\x41z\xD6\xD0");
    // Read as GBK, 0x8F would pair with the 'A'. The expected result shows that this valid UTF-8
    // text is not paired that way.
    EXPECT_EQ(GbkToLowerAscii("\xE6\x88\x8F" "A"), "\xE6\x88\x8F" "a");  // UTF-8: the A is a letter
    EXPECT_TRUE(IsValidUtf8("plain"));
    EXPECT_TRUE(IsValidUtf8("\xE6\x88\x8F\xF0\x9F\x98\x80"));
    EXPECT_FALSE(IsValidUtf8("\xD6\xD0\xCE\xC4"));  // GBK
    EXPECT_FALSE(IsValidUtf8("\xC0\xAF"));            // overlong '/'
    EXPECT_FALSE(IsValidUtf8("\xED\xA0\x80"));       // surrogate
    EXPECT_FALSE(IsValidUtf8("\xE6\x88"));            // cut off
    // Lead bytes run from 0x81 to 0xFE inclusive, and a backslash is never one.
    EXPECT_TRUE(IsGbkLeadByte(0x81));
    EXPECT_TRUE(IsGbkLeadByte(0xFE));
    EXPECT_FALSE(IsGbkLeadByte(0x80));
    EXPECT_FALSE(IsGbkLeadByte(0xFF));
    EXPECT_FALSE(IsGbkLeadByte('\\'));
}

}  // namespace
