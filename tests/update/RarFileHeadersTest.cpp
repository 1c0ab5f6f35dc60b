// The CRC32 of RAR items' data, read from the archives' file headers (RarWriter.h's RAR 4 and RAR 5
// archives), and the glue's check of what it writes against it: libarchive does not check stored
// RAR items, so a damaged one would replace the good file.
#include "update/RarFileHeaders.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tests/update/ArchiveFixture.h"
#include "tests/update/RarWriter.h"
#include "update/MyUnrar.h"
#include "update/UpdateTimings.h"

namespace fs = std::filesystem;
using testsupport::ReadFile;
using testsupport::WriteFile;

namespace {

const std::string kLastData = archivetest::RandomBytes(5 << 18, 22, true);  // more than one block

struct Layout {
    bool rar5;
    bool comment;  // a comment (a service header) before the last item
    bool lastCrc;  // the last item's header records its CRC (RAR 5 may leave it out)
    bool compressed = false;  // the last item's data is coded, else stored
};

std::vector<rartest::RarItem> Items(const Layout& layout, bool damaged = false) {
    std::vector<rartest::RarItem> items = {{"d", "", true}, {"a.txt", "alpha\n"}};
    if (layout.comment) items.push_back({"CMT", "a comment, no item", false, true, true});
    items.push_back({"last.bin", kLastData, false, layout.lastCrc, false, layout.compressed, damaged});
    return items;
}

std::string Archive(const Layout& layout, bool damaged = false) {
    return layout.rar5 ? rartest::Rar5(Items(layout, damaged)) : rartest::Rar4(Items(layout, damaged));
}

class RarFileHeadersTest : public archivetest::ArchiveTest {};

// Over old files: a damaged last item fails the unpack and its old file stays whole, with nothing
// left beside it; an undamaged archive replaces both files, whether or not a header records a CRC.
// (libarchive itself checks coded RAR items, not stored ones; the coded rows hold the glue's check to
// them too.)
TEST_F(RarFileHeadersTest, DamagedItemKeepsTheOldFile) {
    const struct {
        const char* what;
        Layout layout;
        bool damaged;
    } cases[] = {
        {"rar4 damaged", {false, false, true}, true},
        {"rar5 damaged", {true, false, true}, true},
        {"rar4 comment, damaged", {false, true, true}, true},
        {"rar5 comment, damaged", {true, true, true}, true},
        {"rar4 compressed, damaged", {false, false, true, true}, true},
        {"rar5 compressed, damaged", {true, false, true, true}, true},
        {"rar4 whole", {false, false, true}, false},
        {"rar5 whole", {true, false, true}, false},
        {"rar4 comment, whole", {false, true, true}, false},
        {"rar5 comment, whole", {true, true, true}, false},
        {"rar4 compressed, whole", {false, false, true, true}, false},
        {"rar5 compressed, whole", {true, false, true, true}, false},
        {"rar5 without a CRC, whole", {true, false, false}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(out);
        fs::create_directories(out);
        WriteFile(out / "a.txt", "old a");
        WriteFile(out / "last.bin", "old last");
        WriteFile(tmp / "t.rar", Archive(c.layout, c.damaged));

        EXPECT_EQ(Extract((tmp / "t.rar").string()), c.damaged ? 4 : 0);
        EXPECT_EQ(ReadFile(out / "a.txt"), "alpha\n");
        EXPECT_TRUE(ReadFile(out / "last.bin") == (c.damaged ? "old last" : kLastData));
        std::vector<fs::path> left(fs::directory_iterator(out), fs::directory_iterator{});
        std::sort(left.begin(), left.end());
        EXPECT_EQ(left, (std::vector<fs::path>{out / "a.txt", out / "d", out / "last.bin"}));
    }
}

// A damaged RAR patch over a game folder: neither the game folder nor the staging folder's second try
// applies it, the game file stays whole, version.dat stays and the archive is kept for the next start.
TEST_F(RarFileHeadersTest, DamagedPatchIsNotApplied) {
    UpdateTuning().unpackNoticePauseMs = 0;
    const fs::path download = out / "AutoPatch" / "update" / "my" / "0";
    for (bool rar5 : {false, true}) {
        SCOPED_TRACE(rar5 ? "rar5" : "rar4");
        fs::remove_all(out);
        fs::create_directories(download);
        WriteFile(out / "version.dat", "1001");
        WriteFile(out / "last.bin", "old last");
        WriteFile(download / "1002.rar", Archive({rar5, false, true}, true));

        CMyUnrar unrar;
        unrar.Init(out.string(), 0, 0);
        unrar.AddArchive("AutoPatch/update/my/0/1002.rar");
        EXPECT_EQ(unrar.Run(), 0);
        EXPECT_TRUE(ReadFile(out / "last.bin") == "old last");
        EXPECT_EQ(ReadFile(out / "version.dat"), "1001");
        EXPECT_TRUE(fs::exists(download / "1002.rar"));
    }
}

// Read straight: each file header's CRC in order, none for a folder, a header of another size than
// the item's ends the checks, and a file that is no RAR archive gives none.
TEST_F(RarFileHeadersTest, HeadersGiveEachItemsCrcInOrder) {
    const std::uint32_t alpha = rartest::Crc32("alpha\n"), last = rartest::Crc32(kLastData);
    for (bool rar5 : {false, true}) {
        SCOPED_TRACE(rar5 ? "rar5" : "rar4");
        WriteFile(tmp / "t.rar", Archive({rar5, true, true}));
        RarFileHeaders headers = RarFileHeaders::Open((tmp / "t.rar").string());
        EXPECT_EQ(headers.NextItemCrc(0), std::nullopt);
        EXPECT_EQ(headers.NextItemCrc(6), alpha);
        EXPECT_EQ(headers.NextItemCrc(std::nullopt), last);
        EXPECT_EQ(headers.NextItemCrc(std::nullopt), std::nullopt);

        RarFileHeaders outOfStep = RarFileHeaders::Open((tmp / "t.rar").string());
        outOfStep.NextItemCrc(0);
        EXPECT_EQ(outOfStep.NextItemCrc(7), std::nullopt);
        EXPECT_EQ(outOfStep.NextItemCrc(kLastData.size()), std::nullopt);
    }
    WriteFile(tmp / "t.zip", "PK\x03\x04 not a RAR archive");
    EXPECT_EQ(RarFileHeaders::Open((tmp / "t.zip").string()).NextItemCrc(std::nullopt), std::nullopt);
    EXPECT_EQ(RarFileHeaders::Open((tmp / "missing.rar").string()).NextItemCrc(std::nullopt), std::nullopt);
}

// A cut or damaged archive from a server: whatever byte is changed or wherever the file ends, a CRC
// that comes back is the one the whole archive records for that item.
TEST_F(RarFileHeadersTest, DamagedHeadersGiveNoOtherCrc) {
    for (bool rar5 : {false, true}) {
        SCOPED_TRACE(rar5 ? "rar5" : "rar4");
        const std::vector<rartest::RarItem> items = {{"a.txt", "alpha\n"}, {"CMT", "note", false, true, true},
                                                     {"b.txt", "beta"}};
        const std::string whole = rar5 ? rartest::Rar5(items) : rartest::Rar4(items);
        const std::vector<std::uint32_t> crcs = {rartest::Crc32("alpha\n"), rartest::Crc32("beta")};
        auto check = [&](const std::string& bytes, const std::string& what) {
            WriteFile(tmp / "t.rar", bytes);
            RarFileHeaders headers = RarFileHeaders::Open((tmp / "t.rar").string());
            for (std::uint32_t crc : crcs) {
                std::optional<std::uint32_t> got = headers.NextItemCrc(std::nullopt);
                EXPECT_TRUE(!got || *got == crc) << what;
            }
        };
        for (size_t size = 0; size < whole.size(); ++size)
            check(whole.substr(0, size), "cut at " + std::to_string(size));
        for (size_t at = 0; at < whole.size(); ++at)
            for (unsigned char flip : {0x01, 0x80}) {
                std::string bytes = whole;
                bytes[at] = static_cast<char>(bytes[at] ^ flip);
                check(bytes, "byte " + std::to_string(at) + " ^ " + std::to_string(flip));
            }
    }
}

}  // namespace
