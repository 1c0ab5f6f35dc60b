// Lines of checkdownloadlist.dat.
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

}  // namespace
