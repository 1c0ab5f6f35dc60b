// The archive glue against archives made at test time by 7z, zip and gcab, stored RAR 4 and RAR 5
// archives from RarWriter.h, and damaged archives.
#include "update/SevenZip.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/update/ArchiveFixture.h"
#include "tests/update/RarWriter.h"

namespace fs = std::filesystem;
using testsupport::ReadFile;
using archivetest::RecordingSink;
using archivetest::Shell;
using testsupport::WriteFile;

namespace {

const std::string kGbkName = "\xD6\xD0\xCE\xC4.txt";   // "中文.txt" in GBK
// The same name in UTF-8, which extraction must produce on disk from the GBK item name.
const std::string kUtf8Name = "\xE4\xB8\xAD\xE6\x96\x87.txt";

// Folder "src" with sub/a.txt, sub/b.bin and a GBK-named file (UTF-8 named for 7z, which stores UTF-16).
class SevenZipTest : public archivetest::ArchiveTest {
protected:
    // Every test starts from sub/a.txt (6 bytes) and sub/b.bin (70000 'b' plus "end", 70003
    // bytes), the 70009 bytes that the size and progress checks expect.
    void SetUp() override {
        fs::create_directories(src / "sub");
        WriteFile(src / "sub" / "a.txt", "alpha\n");
        WriteFile(src / "sub" / "b.bin", std::string(70000, 'b') + "end");
    }
    // Forwards to the fixture with members defaulting to the sub folder, so an archive of the
    // whole tree needs only the tool and the file name.
    std::string Make(const std::string& tool, const std::string& name, const std::string& members = "sub") {
        return ArchiveTest::Make(tool, name, members);
    }
};

// A null archive path or a null size pointer returns 1 without writing anything: size keeps its
// value 7, which the last check confirms.
TEST_F(SevenZipTest, NullArgumentsGiveOne) {
    UInt64 size = 7;
    EXPECT_EQ(SevenZipGetUnpackSize(nullptr, &size), 1);
    EXPECT_EQ(SevenZipGetUnpackSize("x.7z", nullptr), 1);
    // A null archive or a null output folder also gives 1, with no progress sink passed.
    EXPECT_EQ(SevenZipExtract(out.string().c_str(), nullptr, nullptr), 1);
    EXPECT_EQ(SevenZipExtract(nullptr, "x.7z", nullptr), 1);
    EXPECT_EQ(size, 7u);
}

TEST_F(SevenZipTest, EveryFormatExtractsTreeAndReportsSize) {
    std::map<std::string, std::string> archives = {
        {"7z", Make("7z a", "t.7z")},
        {"zip", Make("zip -r -q", "t.zip")},
        {"cab", Make("gcab -c -z", "t.cab", "sub/a.txt sub/b.bin")},
    };
    // The RAR items are built directly: a folder entry for sub and the same two files, named with
    // backslashes for RAR 4.
    std::vector<rartest::RarItem> items = {{"sub", "", true}, {"sub\\a.txt", "alpha\n"},
                                           {"sub\\b.bin", std::string(70000, 'b') + "end"}};
    // RAR 5 names use forward slashes, so the RAR 4 items are copied with each backslash turned
    // into '/'.
    std::vector<rartest::RarItem> items5 = items;
    for (auto& item : items5)
        for (char& c : item.name)
            if (c == '\\') c = '/';
    WriteFile(tmp / "t4.rar", rartest::Rar4(items));
    WriteFile(tmp / "t5.rar", rartest::Rar5(items5));
    archives["rar4"] = (tmp / "t4.rar").string();
    archives["rar5"] = (tmp / "t5.rar").string();

    for (const auto& [format, archive] : archives) {
        SCOPED_TRACE(format);
        // The output is cleared for each format, so files left by an earlier format cannot make a
        // later check pass.
        fs::remove_all(out);
        UInt64 size = 0;
        EXPECT_EQ(SevenZipGetUnpackSize(archive.c_str(), &size), 0);
        // 6 bytes of a.txt plus 70003 of b.bin, the same for every format.
        EXPECT_EQ(size, 6u + 70003u);
        RecordingSink sink;
        ASSERT_EQ(Extract(archive, &sink), 0);
        EXPECT_EQ(ReadFile(out / "sub" / "a.txt"), "alpha\n");
        EXPECT_EQ(ReadFile(out / "sub" / "b.bin"), std::string(70000, 'b') + "end");
        // The first total the sink hears and the last completed value must both be the full 70009
        // bytes, and nullCompleted must stay false.
        ASSERT_FALSE(sink.totals.empty());
        EXPECT_EQ(sink.totals.front(), 70009u);
        ASSERT_FALSE(sink.completed.empty());
        EXPECT_EQ(sink.completed.back(), 70009u);
        EXPECT_FALSE(sink.nullCompleted);
        EXPECT_TRUE(sink.Told(out / "sub" / "a.txt"));
    }
}

TEST_F(SevenZipTest, GbkItemNamesBecomeUtf8FileNames) {
    WriteFile(src / "sub" / kGbkName, "gbk");
    std::string zip = Make("zip -r -q", "gbk.zip");
    WriteFile(tmp / "gbk.rar", rartest::Rar4({{kGbkName, "gbk"}}));
    for (const std::string& archive : {zip, (tmp / "gbk.rar").string()}) {
        SCOPED_TRACE(archive);
        fs::remove_all(out);
        ASSERT_EQ(Extract(archive), 0);
        // The zip holds the sub folder, while the RAR holds the name at its root, so the expected
        // paths differ.
        fs::path expected = archive == zip ? out / "sub" / kUtf8Name : out / kUtf8Name;
        EXPECT_EQ(ReadFile(expected), "gbk");
    }
}

TEST_F(SevenZipTest, ExistingFilesAreReplaced) {
    std::string archive = Make("7z a", "t.7z");
    fs::create_directories(out / "sub");
    // The old file is longer than the new one, so reading back exactly "alpha\n" proves the file
    // was replaced rather than written over in part.
    WriteFile(out / "sub" / "a.txt", "old contents that are longer");
    ASSERT_EQ(Extract(archive), 0);
    EXPECT_EQ(ReadFile(out / "sub" / "a.txt"), "alpha\n");
}

TEST_F(SevenZipTest, FileThatCannotBeReplacedFailsAndEarlierItemsStay) {
    std::string archive = Make("zip -q", "t.zip", "sub/a.txt sub/b.bin");
    // A non-empty folder stands where b.bin must go, so that item fails with 4 while a.txt,
    // extracted before it, stays on disk.
    fs::create_directories(out / "sub" / "b.bin" / "inner");  // a non-empty folder where a file goes
    EXPECT_EQ(Extract(archive), 4);
    EXPECT_EQ(ReadFile(out / "sub" / "a.txt"), "alpha\n");
}

TEST_F(SevenZipTest, MissingArchiveAndFolder) {
    UInt64 size = 0;
    std::string missing = (tmp / "missing.7z").string();
    // A missing archive gives 4 from the size query but 6 from extraction, and a folder passed as
    // the archive also gives 6.
    EXPECT_EQ(SevenZipGetUnpackSize(missing.c_str(), &size), 4);
    EXPECT_EQ(Extract(missing), 6);
    EXPECT_EQ(Extract(src.string()), 6);
}

TEST_F(SevenZipTest, TextFileIsNoArchive) {
    std::string text = (tmp / "notes.7z").string();
    WriteFile(text, "this is plain text, not an archive\n");
    UInt64 size = 0;
    EXPECT_EQ(SevenZipGetUnpackSize(text.c_str(), &size), 4);
    RecordingSink sink;
    EXPECT_EQ(Extract(text, &sink), 4);
    // Nothing may be written, and the single total and completed values of 35 are the byte length
    // of the text.
    EXPECT_FALSE(fs::exists(out) && !fs::is_empty(out));
    EXPECT_EQ(sink.totals, std::vector<UInt64>{35});
    EXPECT_EQ(sink.completed, std::vector<UInt64>{35});
}

// Flips the first byte of needle's only occurrence in the file.
void Corrupt(const fs::path& file, const std::string& needle) {
    std::string bytes = ReadFile(file);
    size_t at = bytes.find(needle);
    // Both checks demand that needle occurs exactly once, so the flipped byte is the intended one
    // and no other copy is left intact.
    ASSERT_NE(at, std::string::npos);
    ASSERT_EQ(bytes.find(needle, at + 1), std::string::npos);
    // XOR with 0x20 flips the case of a letter: 'S' becomes 's' and 'b' becomes 'B'.
    bytes[at] ^= 0x20;
    WriteFile(file, bytes);
}

// The second item's data fails its CRC (7z, zip) or, for RAR, whose stored items libarchive does not
// check by CRC, its header does: the first file stays written, the third is never reached, and
// nothing of the damaged one is left.
TEST_F(SevenZipTest, DamagedSecondItemStopsWithFour) {
    // b.bin gets a distinctive text that appears once in a stored archive, so Corrupt can find its
    // data; -mx0, -ms=off and -0 store the items uncompressed.
    WriteFile(src / "sub" / "b.bin", "SECOND-FILE-DATA");
    WriteFile(src / "sub" / "c.txt", "third");
    std::vector<std::pair<std::string, std::string>> damaged = {
        {"7z stored", Make("7z a -mx0 -ms=off", "crc.7z", "sub/a.txt sub/b.bin sub/c.txt")},
        {"zip stored", Make("zip -q -0", "crc.zip", "sub/a.txt sub/b.bin sub/c.txt")},
    };
    Corrupt(damaged[0].second, "SECOND-FILE-DATA");
    Corrupt(damaged[1].second, "SECOND-FILE-DATA");
    // The RAR items sit at the root, and Corrupt flips a byte of the name b.bin in its header
    // rather than its data.
    std::vector<rartest::RarItem> items = {{"a.txt", "alpha\n"}, {"b.bin", "x"}, {"c.txt", "third"}};
    WriteFile(tmp / "bad4.rar", rartest::Rar4(items));
    WriteFile(tmp / "bad5.rar", rartest::Rar5(items));
    for (const char* name : {"bad4.rar", "bad5.rar"}) {
        Corrupt(tmp / name, "b.bin");
        damaged.push_back({name, (tmp / name).string()});
    }
    for (const auto& [what, archive] : damaged) {
        SCOPED_TRACE(what);
        fs::remove_all(out);
        EXPECT_EQ(Extract(archive), 4);
        // The RAR archives, named bad4.rar and bad5.rar, extract at the root; 7z and zip extract
        // under sub.
        fs::path dir = what.starts_with("bad") ? out : out / "sub";
        EXPECT_EQ(ReadFile(dir / "a.txt"), "alpha\n");
        // The folder must hold a.txt alone: no part of b.bin and no c.txt.
        std::vector<fs::path> left(fs::directory_iterator(dir), fs::directory_iterator{});
        EXPECT_EQ(left, std::vector<fs::path>{dir / "a.txt"});
    }
}

TEST_F(SevenZipTest, FlippedBytesInCompressedArchiveFail) {
    std::string archive = Make("7z a", "t.7z");
    std::string bytes = ReadFile(archive);
    // Every 97th byte from offset 40 onward is XORed with 0x55, spreading damage through the
    // compressed archive, and extraction must then give 4.
    for (size_t i = 40; i < bytes.size(); i += 97) bytes[i] ^= 0x55;
    WriteFile(archive, bytes);
    EXPECT_EQ(Extract(archive), 4);
}

// Items that would land outside the output folder are refused.
TEST_F(SevenZipTest, UnsafeItemsAreRefused) {
    struct Case {
        std::string what;
        std::string archive;
    };
    std::vector<Case> cases;
    // Writes a zip holding ok.txt and one member whose name comes in as the second argument,
    // quoted in single quotes for the shell.
    auto python = [&](const std::string& name, const std::string& member) {
        std::string path = (tmp / name).string();
        Shell("python3 -c \"import zipfile,sys; z=zipfile.ZipFile(sys.argv[1],'w'); z.writestr('ok.txt','ok'); "
            "z.writestr(sys.argv[2],'evil'); z.close()\" " + path + " '" + member + "'");
        cases.push_back({name, path});
    };
    python("dotdot.zip", "../evil.txt");
    python("backslash.zip", "..\\\\evil.txt");
    // An absolute member name that points at tmp/evil.txt, the very file checked below.
    python("absolute.zip", (tmp / "evil.txt").string());
    WriteFile(tmp / "dotdot.rar", rartest::Rar4({{"ok.txt", "ok"}, {"..\\evil.txt", "evil"}}));
    WriteFile(tmp / "dotdot5.rar", rartest::Rar5({{"ok.txt", "ok"}, {"../evil.txt", "evil"}}));
    cases.push_back({"rar4", (tmp / "dotdot.rar").string()});
    cases.push_back({"rar5", (tmp / "dotdot5.rar").string()});
    // A link inside sub that points at tmp; --symlinks stores it in the zip as a link item.
    fs::create_symlink(tmp.path(), src / "sub" / "link");
    cases.push_back({"symlink item", Make("zip -r -q --symlinks", "link.zip")});

    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(out);
        // Each case must give 4, leave no evil.txt in tmp and create no link under out/sub.
        EXPECT_EQ(Extract(c.archive), 4);
        EXPECT_FALSE(fs::exists(tmp / "evil.txt"));
        EXPECT_FALSE(fs::is_symlink(out / "sub" / "link"));
    }
}

TEST_F(SevenZipTest, LeadingDotSlashStaysInside) {
    std::string path = (tmp / "dot.zip").string();
    Shell("python3 -c \"import zipfile,sys; z=zipfile.ZipFile(sys.argv[1],'w'); z.writestr('./d/in.txt','in'); "
          "z.close()\" " + path);
    // A leading "./" keeps the item inside, so it lands at out/d/in.txt and extraction gives 0.
    ASSERT_EQ(Extract(path), 0);
    EXPECT_EQ(ReadFile(out / "d" / "in.txt"), "in");
}

TEST_F(SevenZipTest, LinkInOutputFolderIsNotFollowed) {
    std::string archive = Make("7z a", "t.7z");
    fs::create_directories(out);
    fs::create_directories(tmp / "elsewhere");
    // out/sub is a directory link to another folder, so extraction must give 4 and write nothing
    // through the link.
    fs::create_directory_symlink(tmp / "elsewhere", out / "sub");
    EXPECT_EQ(Extract(archive), 4);
    EXPECT_FALSE(fs::exists(tmp / "elsewhere" / "a.txt"));
}

// Mode bits that an archive carries: set-user-ID, set-group-ID, sticky and write rights for group and
// others are dropped; the owner can always read and write; execute rights stay where the archive
// has them.
TEST_F(SevenZipTest, ItemsKeepOnlySafeModeBits) {
    const struct {
        const char* name;
        fs::perms archived;
        fs::perms extracted;
    } items[] = {
        {"setid", fs::perms(06777), fs::perms(0755)},
        {"writable", fs::perms(0666), fs::perms(0644)},
        {"readonly", fs::perms(0400), fs::perms(0600)},
        {"program", fs::perms(0750), fs::perms(0750)},
    };
    fs::create_directories(src / "modes" / "shared");
    for (const auto& item : items) WriteFile(src / "modes" / item.name, item.name);
    for (const auto& item : items) fs::permissions(src / "modes" / item.name, item.archived);
    // The sticky, world-writable folder must come out as 0755.
    fs::permissions(src / "modes" / "shared", fs::perms(01777));
    for (const char* tool : {"zip -qr", "7z a"}) {
        SCOPED_TRACE(tool);
        fs::remove_all(out);
        // tool[0] is 'z' only for "zip -qr", which picks the .zip extension; "7z a" gets .7z.
        const std::string archive = Make(tool, std::string("modes.") + (tool[0] == 'z' ? "zip" : "7z"), "modes");
        ASSERT_EQ(Extract(archive), 0);
        for (const auto& item : items)
            EXPECT_EQ(fs::status(out / "modes" / item.name).permissions(), item.extracted) << item.name;
        EXPECT_EQ(fs::status(out / "modes" / "shared").permissions(), fs::perms(0755));
    }
}

}  // namespace
