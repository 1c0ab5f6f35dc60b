// Lines of checkdownloadlist.dat, and the body of version.dat.
#include <gtest/gtest.h>

#include "update/CheckList.h"

namespace {

TEST(CheckListLine, FieldsInTurn) {
    struct Case {
        const char* line;
        const char* name;
        const char* note;
        double size;
        std::uint32_t checksum;
        int folder;
    } cases[] = {
        {"mirel.7z[pack][1048576][1a2B3c4D][7]", "mirel.7z", "pack", 1048576, 0x1A2B3C4D, 7},
        {"vx.tpd[][5000000000][FFFFFFFF][2]", "vx.tpd", "", 5000000000.0, 0xFFFFFFFF, 2},  // 64-bit size
        {"data2/sub/x.dat[n][12abc][00000000ff][3x]", "data2/sub/x.dat", "n", 12, 0xFF, 3},
        {"a.dat[only a note]", "a.dat", "only a note", 0, 0, 0},  // missing fields read as 0
        {"b.dat[note][ 5][zz][]", "b.dat", "note", 0, 0, 0},      // no leading digits
        {"c.dat [x] [1] [2] [3]", "c.dat ", "x", 1, 2, 3},
    };
    for (const auto& c : cases) {
        CheckListRecord record;
        ASSERT_TRUE(ParseCheckListLine(c.line, &record)) << c.line;
        EXPECT_EQ(record.name, c.name) << c.line;
        EXPECT_EQ(record.note, c.note) << c.line;
        EXPECT_EQ(record.size, c.size) << c.line;
        EXPECT_EQ(record.checksum, c.checksum) << c.line;
        EXPECT_EQ(record.folder, c.folder) << c.line;
    }
}

TEST(CheckListLine, LinesThatGiveNoRecord) {
    const std::string tooLong = "x.dat[" + std::string(1020, 'n') + "][1][2][3]";
    const std::string longNumber = "x.dat[][" + std::string(256, '1') + "][2][3]";
    const char* refused[] = {
        "",                              // empty
        "no brackets at all",            // no '['
        "[starts][1][2][3]",             // no name
        "../up.dat[][1][2][3]",          // leaves the game folder
        "/etc/passwd[][1][2][3]",        // absolute
        "C:\\x.dat[][1][2][3]",          // drive letter
        "a//b.dat[][1][2][3]",           // empty name inside
        "x.dat[][1][100000000][3]",      // checksum beyond 32 bits
        "x.dat[][18446744073709551616][1][3]",  // size beyond 64 bits
        "x.dat[][1][1][2147483648]",     // folder beyond its range
        tooLong.c_str(),
        longNumber.c_str(),
    };
    for (const char* line : refused) {
        CheckListRecord record;
        record.name = "unchanged";
        EXPECT_FALSE(ParseCheckListLine(line, &record)) << line;
        EXPECT_EQ(record.name, "unchanged");
    }
}

// The text goes into an address and a download line; the number is that of the whole digit run.
TEST(ServerVersion, TextAndNumberOfTheBody) {
    struct Case {
        std::string body;
        bool accepted;
        std::string text;
        int number;
    } cases[] = {
        {"1234\r\n", true, "1234", 1234},
        {"2.0.613-b\r\n\r\n", true, "2.0.613-b", 2},
        {"abc", true, "abc", 0},
        {"99999999999", true, "99999999999", 0},                                    // beyond int
        {std::string(245, '0') + "1876404445\r\n", true, std::string(245, '0') + "1876404445", 1876404445},
        {std::string(245, '0') + "18764044455", true, std::string(245, '0') + "18764044455", 0},  // not its first 255
        {std::string(300, '0') + "7", true, std::string(300, '0') + "7", 0},          // more digits than a field
        {"12\n34", false, "", 0},                                                  // a lone line end
        {"../1234", false, "", 0},
        {"a/b", false, "", 0},
        {"\r\n", false, "", 0},
        {std::string(512, '1'), false, "", 0},
    };
    for (const Case& c : cases) {
        std::string text = "unchanged";
        int number = -1;
        ASSERT_EQ(ParseServerVersion(c.body, &text, &number), c.accepted) << c.body;
        EXPECT_EQ(text, c.accepted ? c.text : "unchanged") << c.body;
        EXPECT_EQ(number, c.accepted ? c.number : -1) << c.body;
    }
}

}  // namespace
