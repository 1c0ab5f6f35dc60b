// 7z archives whose LZMA2 data is split into spans that reset the dictionary (as 7-Zip's
// multi-threaded compressor writes them, here forced small with its block-size option) are
// unpacked span by span on several threads: the same files as `7z x` gives, the same progress and
// per-file calls as the glue's other path, and the same results for damaged data, failing writes,
// refused items and a stop. Each item is put in place as soon as it is whole, so a path held twice
// ends with its last copy and the disk holds only the items in flight.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tests/update/ArchiveFixture.h"
#include "update/SevenZip.h"
#include "update/SevenZipStreams.h"

namespace fs = std::filesystem;
using testsupport::ReadFile;
using archivetest::RandomBytes;
using archivetest::RecordingSink;
using archivetest::Shell;
using testsupport::WriteFile;

namespace {

const std::string kSpans = "-m0=LZMA2:d=64k:c=256k";  // a new span every 256 KiB of unpacked data

// Relative path -> contents ("/" for a folder) of every entry under root.
std::map<std::string, std::string> Tree(const fs::path& root) {
    std::map<std::string, std::string> tree;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        std::string name = fs::relative(entry.path(), root).string();
        tree[name] = entry.is_directory() ? "/" : ReadFile(entry.path());
    }
    return tree;
}

std::uint64_t SpanCount(const std::string& archive) {
    std::optional<std::vector<SevenZipFolder>> folders = ReadLzma2Folders(archive);
    std::uint64_t spans = 0;
    for (const SevenZipFolder& folder : folders.value_or(std::vector<SevenZipFolder>{})) spans += folder.segments.size();
    return spans;
}

class Lzma2ParallelDecoderTest : public archivetest::ArchiveTest {
protected:
    // a/first.txt, b/big.txt (text over many spans), c/last.txt: in this order in the archive.
    void SetUp() override {
        for (const char* folder : {"a", "b", "c"}) fs::create_directories(src / folder);
        WriteFile(src / "a" / "first.txt", "first\n");
        WriteFile(src / "b" / "big.txt", RandomBytes(1500000, 1, true));
        WriteFile(src / "c" / "last.txt", "last\n");
    }
    std::string Make(const std::string& options, const std::string& name, const std::string& members = "a b c") {
        return ArchiveTest::Make("7z a -bd " + options, name, members);
    }
};

// Solid and one folder per file, with spans inside folders or only between them; with text, random
// bytes (stored chunks), small, empty files and an empty folder.
TEST_F(Lzma2ParallelDecoderTest, FilesAreTheSameAs7zGivesAndProgressAddsUp) {
    fs::create_directories(src / "c" / "empty-folder");
    WriteFile(src / "c" / "empty.txt", "");
    WriteFile(src / "b" / "random.bin", RandomBytes(700000, 2, false));
    for (int i = 0; i < 30; ++i) WriteFile(src / "a" / ("f" + std::to_string(i) + ".txt"), RandomBytes(97 * i, 10 + i, true));
    const struct {
        const char* what;
        std::string options;
    } cases[] = {
        {"solid with spans", kSpans + " -mmt=4"},
        {"a folder per file with spans", kSpans + " -ms=off"},
        {"a folder per file, spans only between them", "-m0=LZMA2:d=64k -ms=off"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(out);
        fs::remove_all(tmp / "reference");
        std::string archive = Make(c.options, "t.7z");
        ASSERT_GE(SpanCount(archive), 2u) << "the archive must take the span-by-span road";
        Shell("7z x -y -bd -o" + (tmp / "reference").string() + " " + archive);

        RecordingSink sink;
        ASSERT_EQ(Extract(archive, &sink), 0);
        EXPECT_EQ(Tree(out), Tree(tmp / "reference"));

        UInt64 total = 0;
        ASSERT_EQ(SevenZipGetUnpackSize(archive.c_str(), &total), 0);
        EXPECT_EQ(sink.totals, std::vector<UInt64>{total});
        ASSERT_FALSE(sink.completed.empty());
        EXPECT_TRUE(std::is_sorted(sink.completed.begin(), sink.completed.end()));
        EXPECT_EQ(sink.completed.back(), total);
        std::set<std::wstring> everything;
        for (const auto& [name, contents] : Tree(out)) everything.insert((out / name).wstring());
        EXPECT_EQ(std::set<std::wstring>(sink.files.begin(), sink.files.end()), everything);
        fs::remove(archive);
    }
}

// Flips a byte in the middle of the packed data of the span that holds the folder's unpacked byte at
// offset (an archive of one folder).
void DamageSpanAt(const std::string& archive, std::uint64_t offset) {
    std::optional<std::vector<SevenZipFolder>> folders = ReadLzma2Folders(archive);
    ASSERT_TRUE(folders && folders->size() == 1);
    for (const Lzma2Segment& span : folders->front().segments) {
        if (offset < span.unpackOffset || offset >= span.unpackOffset + span.unpackSize) continue;
        std::string bytes = ReadFile(archive);
        bytes[span.packOffset + span.packSize / 2] ^= 0x55;
        WriteFile(archive, bytes);
    }
}

// Damaged data in the span that holds the middle of big.txt: first.txt, before it, is written and
// reported; big.txt fails its check and the extraction ends with 4, leaving no file of its own.
// Each item is put in place as soon as it is whole, so last.txt, in a span of its own decoded
// meanwhile, may be there too, but only whole.
TEST_F(Lzma2ParallelDecoderTest, DamagedSpanStopsAtItsItemWithFour) {
    std::string archive = Make(kSpans, "t.7z");
    ASSERT_NO_FATAL_FAILURE(DamageSpanAt(archive, 6 + 1500000 / 2));  // after first.txt, halfway through big.txt
    RecordingSink sink;
    EXPECT_EQ(Extract(archive, &sink), 4);
    EXPECT_EQ(ReadFile(out / "a" / "first.txt"), "first\n");
    EXPECT_TRUE(sink.Told(out / "a" / "first.txt"));
    EXPECT_FALSE(sink.Told(out / "b" / "big.txt"));
    std::vector<std::string> files;
    for (const auto& [name, contents] : Tree(out))
        if (contents != "/") files.push_back(name);
    if (fs::exists(out / "c" / "last.txt")) {
        EXPECT_EQ(ReadFile(out / "c" / "last.txt"), "last\n");
        EXPECT_TRUE(sink.Told(out / "c" / "last.txt"));
        EXPECT_EQ(files, (std::vector<std::string>{"a/first.txt", "c/last.txt"}));
    } else {
        EXPECT_FALSE(sink.Told(out / "c" / "last.txt"));
        EXPECT_EQ(files, std::vector<std::string>{"a/first.txt"});
    }
}

// An archive holding a.txt twice, with m.bin between the copies, an empty file and a folder, over an
// old a.txt: a path ends with its last copy's bytes, never the earlier copy's (which is never
// written) nor an empty file, even when m.bin fails; where it fails before the last copy is whole,
// a.txt keeps its old bytes. The empty file and the folder are made in every case.
TEST_F(Lzma2ParallelDecoderTest, APathHeldTwiceEndsWithItsLastCopyOrItsOldFile) {
    const std::string firstCopy = RandomBytes(400000, 3, true), mid = RandomBytes(400000, 4, true),
                      lastCopy = RandomBytes(400000, 5, true);
    WriteFile(src / "a.txt", firstCopy);
    WriteFile(src / "m.bin", mid);
    WriteFile(src / "z.txt", lastCopy);
    WriteFile(src / "empty.txt", "");
    fs::create_directories(src / "f");
    const struct {
        const char* what;
        bool damaged;       // m.bin's span is damaged
        bool blocked;       // a folder that is not empty stands where m.bin goes
        bool lastCopySure;  // a.txt must hold the last copy (else it may keep its old bytes)
    } cases[] = {
        {"whole", false, false, true},
        {"m.bin blocked by a folder", false, true, true},
        {"m.bin damaged", true, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(out);
        fs::remove(tmp / "t.7z");
        std::string archive = Make(kSpans + " -mmt=4", "t.7z", "a.txt m.bin z.txt empty.txt f");
        Shell("7z rn " + archive + " z.txt a.txt");
        ASSERT_GE(SpanCount(archive), 2u);
        if (c.damaged) ASSERT_NO_FATAL_FAILURE(DamageSpanAt(archive, 400000 + 200000));
        WriteFile(out / "a.txt", "old a");
        if (c.blocked) WriteFile(out / "m.bin" / "keep", "keep");

        RecordingSink sink;
        EXPECT_EQ(Extract(archive, &sink), c.damaged || c.blocked ? 4 : 0);
        const std::string a = ReadFile(out / "a.txt");
        if (c.lastCopySure) EXPECT_TRUE(a == lastCopy) << "a.txt has " << a.size() << " bytes";
        else EXPECT_TRUE(a == lastCopy || a == "old a") << "a.txt has " << a.size() << " bytes";
        EXPECT_EQ(ReadFile(out / "empty.txt"), "");
        EXPECT_TRUE(fs::is_directory(out / "f"));
        std::map<std::string, std::string> expected = {{"a.txt", a}, {"empty.txt", ""}, {"f", "/"}};
        if (c.blocked) expected.insert({{"m.bin", "/"}, {"m.bin/keep", "keep"}});
        if (!c.damaged && !c.blocked) expected["m.bin"] = mid;
        EXPECT_EQ(Tree(out), expected) << "nothing beside the items";
    }
}

// A disk that takes no more than 1 MiB per file (the file-size limit, its signal ignored): the
// write of big.txt fails on a decoding thread, and the caller gets 4 as for any write that fails.
TEST_F(Lzma2ParallelDecoderTest, WriteThatFailsOnADecodingThreadGivesFour) {
    std::string archive = Make(kSpans + " -mmt=4", "t.7z");
    ASSERT_GE(SpanCount(archive), 2u);
    rlimit before{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
    auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limited = before;
    limited.rlim_cur = 1 << 20;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    RecordingSink sink;
    int result = Extract(archive, &sink);
    setrlimit(RLIMIT_FSIZE, &before);
    std::signal(SIGXFSZ, previousHandler);

    EXPECT_EQ(result, 4);
    EXPECT_EQ(ReadFile(out / "a" / "first.txt"), "first\n");
    EXPECT_TRUE(sink.Told(out / "a" / "first.txt"));
    EXPECT_FALSE(sink.Told(out / "b" / "big.txt"));
}

// A link in the output folder where c/ goes: c/last.txt is refused before anything is decoded, and
// the items before it are still written whole; nothing lands through the link.
TEST_F(Lzma2ParallelDecoderTest, RefusedItemEndsTheWorkAfterTheItemsBeforeIt) {
    std::string archive = Make(kSpans, "t.7z", "a/first.txt b/big.txt c/last.txt");  // no folder items
    ASSERT_GE(SpanCount(archive), 2u);
    fs::create_directories(out);
    fs::create_directories(tmp / "elsewhere");
    fs::create_directory_symlink(tmp / "elsewhere", out / "c");
    RecordingSink sink;
    EXPECT_EQ(Extract(archive, &sink), 4);
    EXPECT_TRUE(fs::is_empty(tmp / "elsewhere"));
    EXPECT_EQ(ReadFile(out / "b" / "big.txt"), ReadFile(src / "b" / "big.txt"));
    EXPECT_TRUE(sink.Told(out / "b" / "big.txt"));
}

// Raises its stop flag once the first bytes are done.
struct StoppingSink : RecordingSink {
    platform::StopFlag stop{0};
    void SetCompleted(const UInt64* value) override {
        RecordingSink::SetCompleted(value);
        if (value && *value > 0) stop = 1;
    }
};

// The stop comes from the progress report of the first bytes, on either road, over old files: the
// call ends as stopped before any item takes its place, the old files stay as they were and no
// temporary file is left beside them.
TEST_F(Lzma2ParallelDecoderTest, AStopAfterTheFirstBytesLeavesTheOldFilesAndNothingBeside) {
    const std::pair<std::string, std::string> roads[] = {
        {"span by span", Make(kSpans + " -mmt=4", "spans.7z")},
        {"item by item", Make("-m0=PPMd", "ppmd.7z")},
    };
    for (const auto& [road, archive] : roads) {
        SCOPED_TRACE(road);
        fs::remove_all(out);
        for (const char* folder : {"a", "b", "c"}) fs::create_directories(out / folder);
        const std::map<std::string, std::string> old = {
            {"a", "/"}, {"a/first.txt", "old first"}, {"b", "/"}, {"b/big.txt", "old big"}, {"c", "/"}, {"c/last.txt", "old last"}};
        for (const auto& [name, contents] : old)
            if (contents != "/") WriteFile(out / name, contents);
        StoppingSink sink;
        EXPECT_EQ(SevenZipExtract(out.string().c_str(), archive.c_str(), &sink, &sink.stop), kSevenZipStopped);
        EXPECT_EQ(Tree(out), old);
    }
}

// A tmpfs of its own on a folder (the tests run as root), unmounted when dropped.
class SmallFileSystem {
public:
    SmallFileSystem(const fs::path& at, const std::string& size) : m_at(at) {
        fs::create_directories(at);
        m_mounted = std::system(("mount -t tmpfs -o size=" + size + " vorn-test " + at.string() + " 2>/dev/null").c_str()) == 0;
    }
    ~SmallFileSystem() {
        if (m_mounted) std::system(("umount " + m_at.string()).c_str());
    }
    SmallFileSystem(const SmallFileSystem&) = delete;
    SmallFileSystem& operator=(const SmallFileSystem&) = delete;
    bool mounted() const { return m_mounted; }

private:
    fs::path m_at;
    bool m_mounted = false;
};

// Three 1 MiB items over three old files of 1 MiB with 2.2 MB free: neither road needs room for
// more than the items in flight, so both apply them (the whole archive beside the old files would
// not fit).
TEST_F(Lzma2ParallelDecoderTest, ItemsFitWhereTheDiskHoldsTheItemsInFlightButNotTheArchive) {
    const std::vector<std::string> names = {"x.bin", "y.bin", "z.bin"};
    std::map<std::string, std::string> items;
    for (size_t i = 0; i < names.size(); ++i) {
        items[names[i]] = RandomBytes(1 << 20, 20 + static_cast<unsigned>(i), true);
        WriteFile(src / names[i], items[names[i]]);
    }
    Shell("cd " + src.string() + " && zip -q " + (tmp / "t.zip").string() + " x.bin y.bin z.bin");
    const std::pair<std::string, std::string> roads[] = {
        {"span by span", Make(kSpans + " -mmt=4", "t.7z", "x.bin y.bin z.bin")},
        {"item by item", (tmp / "t.zip").string()},
    };
    ASSERT_GE(SpanCount(roads[0].second), 2u);
    for (const auto& [road, archive] : roads) {
        SCOPED_TRACE(road);
        SmallFileSystem disk(out, "8m");
        if (!disk.mounted()) GTEST_SKIP() << "no tmpfs can be mounted here";
        for (const std::string& name : names) WriteFile(out / name, RandomBytes(1 << 20, 30, false));
        const std::uintmax_t kFree = 2200 * 1024;
        WriteFile(out / "filler", std::string(fs::space(out).available - kFree, 'f'));
        ASSERT_LT(fs::space(out).available, kFree + 64 * 1024);

        EXPECT_EQ(Extract(archive), 0);
        std::vector<std::string> names;
        for (const auto& [name, contents] : Tree(out)) {
            names.push_back(name);
            if (items.contains(name)) EXPECT_TRUE(contents == items[name]) << name << " is not the new file";
        }
        EXPECT_EQ(names, (std::vector<std::string>{"filler", "x.bin", "y.bin", "z.bin"})) << "nothing beside the items";
    }
}

// At every progress report, counts the files under out that are not items (the temporaries), until
// half the bytes are done; then raises the stop.
struct CountingSink : RecordingSink {
    fs::path out;
    std::set<std::string> items;
    UInt64 half = 0;
    platform::StopFlag stop{0};
    int mostTemporaries = 0;
    void SetCompleted(const UInt64* value) override {
        RecordingSink::SetCompleted(value);
        if (stop || !value) return;
        int temporaries = 0;
        for (const auto& entry : fs::directory_iterator(out))
            temporaries += !items.contains(entry.path().filename().string());
        mostTemporaries = std::max(mostTemporaries, temporaries);
        if (*value >= half) stop = 1;
    }
};

// An item's temporary file exists only while the item is in flight: while the spans are decoded,
// only the items being written have one, not every item of the archive (what a kill at that moment
// would leave behind). The stop then removes them.
TEST_F(Lzma2ParallelDecoderTest, OnlyTheItemsInFlightHaveATemporaryFile) {
    constexpr int kItems = 32;
    constexpr UInt64 kItemSize = 512 << 10;
    std::string members;
    CountingSink sink;
    for (int i = 0; i < kItems; ++i) {
        std::string name = "item" + std::to_string(i);
        WriteFile(src / name, RandomBytes(kItemSize, 40 + i, true));
        members += " " + name;
        sink.items.insert(name);
    }
    std::string archive = Make(kSpans + " -mmt=4", "t.7z", members);
    ASSERT_GE(SpanCount(archive), 2u * kItems);
    fs::create_directories(out);
    sink.out = out;
    sink.half = kItems * kItemSize / 2;
    EXPECT_EQ(SevenZipExtract(out.string().c_str(), archive.c_str(), &sink, &sink.stop), kSevenZipStopped);
    EXPECT_LT(sink.mostTemporaries, kItems / 2);
    for (const auto& entry : fs::directory_iterator(out))
        EXPECT_TRUE(sink.items.contains(entry.path().filename().string())) << entry.path() << " is left";
}

// Only 7z archives made of LZMA2 folders get a layout; the spans cover each folder in order.
TEST_F(Lzma2ParallelDecoderTest, LayoutOnlyForLzma2Folders) {
    std::string spans = Make(kSpans, "spans.7z");
    std::optional<std::vector<SevenZipFolder>> folders = ReadLzma2Folders(spans);
    ASSERT_TRUE(folders);
    ASSERT_EQ(folders->size(), 1u);
    const SevenZipFolder& folder = folders->front();
    EXPECT_EQ(folder.unpackSize, 6u + 1500000u + 5u);
    EXPECT_EQ(folder.streams.size(), 3u);
    ASSERT_GE(folder.segments.size(), 5u);
    std::uint64_t next = 0;
    for (const Lzma2Segment& span : folder.segments) {
        EXPECT_EQ(span.unpackOffset, next);
        next += span.unpackSize;
    }
    EXPECT_EQ(next, folder.unpackSize);

    Shell("cd " + src.string() + " && zip -qr " + (tmp / "t.zip").string() + " a b c");
    for (const std::string& other : {Make("-m0=PPMd", "ppmd.7z"), Make("-m0=LZMA", "lzma.7z"),
                                      Make("-mf=BCJ " + kSpans, "bcj.7z"), (tmp / "t.zip").string()}) {
        SCOPED_TRACE(other);
        EXPECT_FALSE(ReadLzma2Folders(other));
    }
}

}  // namespace
