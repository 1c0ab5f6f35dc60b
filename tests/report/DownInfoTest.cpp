// downinfo.ini in a temporary game folder.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/CodePage.h"
#include "report/DownInfo.h"
#include "tests/support/TempDir.h"

using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

namespace {

// Points the module's downinfo path into a fresh temporary game folder before each test, so every
// test starts with no file.
class DownInfoTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The game folder ends in a separator and the name is appended with another, as the task does.
        SetDownInfoPath(platform::AnsiToWide(game.str() + "/\\downinfo.ini"));
        // The start tick is state held by the module and shared by all tests; resetting it keeps a
        // value set by one test from leaking into the next.
        SetDownInfoStartTick(0);
    }
    // The plain path the tests read and write directly; it has to name the same file as the path
    // SetUp gives with its doubled separator, or the checks would read the wrong file.
    std::filesystem::path file() const { return game / "downinfo.ini"; }

    TempDir game;
};

// Builds the empty section a new file must hold, with CRLF line endings and a closing blank line.
// ErrorType comes before the five common keys and CDN after them, e.g. EmptySection("Pause") gives
// "[Pause]\r\nVersion=\r\n…Time=\r\n\r\n".
std::string EmptySection(const std::string& name, bool error = false, bool cdn = false) {
    std::string text = "[" + name + "]\r\n" + (error ? "ErrorType=\r\n" : "");
    for (const char* key : {"Version", "Downloaded", "MirelExtracted", "AverageSpeed", "Time"})
        text += std::string(key) + "=\r\n";
    return text + (cdn ? "CDN=\r\n" : "") + "\r\n";
}

// Eleven sections in a fixed order: Downloaded alone carries CDN and Error alone carries
// ErrorType. The PlayOk, PlayError and PlayTimeOut kinds get no section in a new file.
TEST_F(DownInfoTest, NewFileHoldsTheElevenSectionsInOrderWithEmptyKeys) {
    ASSERT_TRUE(CreateDownInfoIni());
    std::string expected = EmptySection("Downloaded", false, true);
    for (const char* name : {"Install", "Quit", "Play", "Init", "Pause", "Continue", "Finish", "CheckStatus",
                             "Decompress"})
        expected += EmptySection(name);
    expected += EmptySection("Error", true);
    EXPECT_EQ(ReadFile(file()), expected);
}

// An existing file is kept byte for byte, and creation still reports success.
TEST_F(DownInfoTest, ExistingFileIsNeverTouched) {
    WriteFile(file(), "[Pause]\r\nVersion=77\r\n");
    ASSERT_TRUE(CreateDownInfoIni());
    EXPECT_EQ(ReadFile(file()), "[Pause]\r\nVersion=77\r\n");
}

// A folder that does not exist and an empty path both fail, and neither creates anything.
TEST_F(DownInfoTest, FileThatCannotBeCreatedIsAFailure) {
    SetDownInfoPath(platform::AnsiToWide(game.str() + "/missing/downinfo.ini"));
    EXPECT_FALSE(CreateDownInfoIni());
    SetDownInfoPath(L"");
    EXPECT_FALSE(CreateDownInfoIni());
}

TEST_F(DownInfoTest, SectionThatCannotBeWrittenIsAFailure) {
    SetDownInfoPath(platform::AnsiToWide(game.str() + "/missing/downinfo.ini"));
    EXPECT_FALSE(WriteDownInfoSection(kEventPause, L"1234", 37, 0, 512, L"00:01:02", L"", L""));
    EXPECT_FALSE(WriteDownInfoSection(kEventError, L"1234", 37, 0, 512, L"00:01:02", L"24", L""));
}

// Numbers come back formatted: 37 becomes "37%" and 512 becomes "512KB/S". An output whose key the
// section lacks is left unchanged, while an empty key that exists clears its output.
TEST_F(DownInfoTest, SectionsAreWrittenAndReadWithTheirOwnKeys) {
    ASSERT_TRUE(CreateDownInfoIni());
    EXPECT_TRUE(WriteDownInfoSection(kEventDownloaded, L"1234", 37, 0, 512, L"00:01:02", L"", L""));
    // The CDN argument "ignored" must not show up, because the Error section has no CDN key.
    EXPECT_TRUE(WriteDownInfoSection(kEventError, L"1234", 5, 0, 10, L"00:00:09", L"24", L"ignored"));

    std::wstring version, downloaded, extracted, speed, time, error = L"kept", cdn = L"kept";
    ReadDownInfoSection(kEventDownloaded, &version, &downloaded, &extracted, &speed, &time, &error, &cdn);
    EXPECT_EQ(version, L"1234");
    EXPECT_EQ(downloaded, L"37%");
    EXPECT_EQ(extracted, L"0%");
    EXPECT_EQ(speed, L"512KB/S");
    EXPECT_EQ(time, L"00:01:02");
    EXPECT_EQ(cdn, L"");
    EXPECT_EQ(error, L"kept");  // only the Error section has an ErrorType

    // Reset so that leaving cdn untouched on the Error read can be seen.
    cdn = L"kept";
    ReadDownInfoSection(kEventError, &version, &downloaded, &extracted, &speed, &time, &error, &cdn);
    EXPECT_EQ(error, L"24");
    EXPECT_EQ(downloaded, L"5%");
    EXPECT_EQ(cdn, L"kept");
    const std::string text = ReadFile(file());
    const std::string errorSection = text.substr(text.find("[Error]"));
    EXPECT_EQ(errorSection.find("CDN"), std::string::npos);
    EXPECT_LT(errorSection.find("ErrorType=24"), errorSection.find("Version=1234"));
}

// A file left by another program may end in a lone CR: what is written after it still reads back.
TEST_F(DownInfoTest, WritesAfterALastLineEndingInALoneCrReadBack) {
    // The file ends in a lone CR after its last value, so the next section is appended to that
    // unfinished line.
    WriteFile(file(), "[Pause]\r\nVersion=77\r");
    ASSERT_TRUE(CreateDownInfoIni());
    ASSERT_TRUE(WriteDownInfoSection(kEventPause, L"1234", 37, 0, 512, L"00:01:02", L"", L""));
    ASSERT_TRUE(WriteDownInfoSection(kEventError, L"1235", 5, 0, 10, L"00:00:09", L"24", L""));
    std::wstring version, downloaded, extracted, speed, time, error, cdn;
    ReadDownInfoSection(kEventPause, &version, &downloaded, &extracted, &speed, &time, &error, &cdn);
    EXPECT_EQ(version, L"1234");
    EXPECT_EQ(downloaded, L"37%");
    EXPECT_EQ(time, L"00:01:02");
    ReadDownInfoSection(kEventError, &version, &downloaded, &extracted, &speed, &time, &error, &cdn);
    EXPECT_EQ(error, L"24");
    EXPECT_EQ(version, L"1235");
}

// With no file at all, the six checked outputs are cleared to empty.
TEST_F(DownInfoTest, MissingFileOrSectionReadsAsEmptyTexts) {
    std::wstring version = L"x", downloaded = L"x", extracted = L"x", speed = L"x", time = L"x", error = L"x";
    std::wstring cdn = L"x";
    ReadDownInfoSection(kEventError, &version, &downloaded, &extracted, &speed, &time, &error, &cdn);
    for (const auto* value : {&version, &downloaded, &extracted, &speed, &time, &error}) EXPECT_EQ(*value, L"");
    EXPECT_FALSE(std::filesystem::exists(file()));  // a read never creates the file
    WriteFile(file(), "[Pause]\r\nVersion=9\r\n");
    // A file that exists but lacks the PlayOk section also reads as empty.
    ReadDownInfoSection(kEventPlayOk, &version, &downloaded, &extracted, &speed, &time, &error, &cdn);
    EXPECT_EQ(version, L"");
}

// Elapsed milliseconds are shown as hh:mm:ss, with the hours taken modulo 24 and the seconds
// truncated. For example, 3723500 ms is 3723 s, which is 01:02:03, and 90000000 ms is 25 h, shown
// as 01:00:00.
TEST(DownInfoTime, ElapsedTimeSinceTheFirstRun) {
    struct Case {
        std::uint32_t start, now;
        const wchar_t* text;
    } cases[] = {
        {0, 3723500, L"01:02:03"},
        {1000, 1000, L"00:00:00"},
        {0, 90000000, L"01:00:00"},        // the hours restart after a day
        {0xFFFFF000u, 0x00000FA0u, L"00:00:08"},  // the tick wrapped in between
    };
    for (const auto& c : cases) {
        SetDownInfoStartTick(c.start);
        EXPECT_EQ(FormatElapsedTime(c.now), c.text) << c.start << " " << c.now;
    }
}

TEST(DownInfoNames, SectionOfEachKind) {
    const wchar_t* names[] = {L"Downloaded", L"Install", L"Quit",  L"Play",  L"Init",
                              L"Pause",      L"Continue", L"Finish", L"CheckStatus", L"Decompress",
                              L"Error",      L"PlayOk",   L"PlayError", L"PlayTimeOut"};
    // Kinds 1 to 14 map in order to their names, and 0 and 15, just outside that range, give an
    // empty name.
    for (int type = 1; type <= 14; ++type) EXPECT_EQ(DownInfoSectionName(type), names[type - 1]);
    EXPECT_EQ(DownInfoSectionName(0), L"");
    EXPECT_EQ(DownInfoSectionName(15), L"");
}

}  // namespace
