// 7z archives whose LZMA2 data is split into spans that reset the dictionary (as 7-Zip's
// multi-threaded compressor writes them, here forced small with its block-size option) are
// unpacked span by span on several threads: the same files as `7z x` gives, the same progress and
// per-file calls as the glue's other path, and the same results for damaged data, failing writes,
// refused items and a stop.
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

// Damaged data in the span that holds the middle of big.txt: first.txt, before it, is written and
// reported; big.txt fails its check and the extraction stops there with 4, leaving no file of its
// own or of the items after it.
TEST_F(Lzma2ParallelDecoderTest, DamagedSpanStopsAtItsItemWithFour) {
    std::string archive = Make(kSpans, "t.7z");
    std::optional<std::vector<SevenZipFolder>> folders = ReadLzma2Folders(archive);
    ASSERT_TRUE(folders && folders->size() == 1);
    const std::uint64_t middle = 6 + 1500000 / 2;  // after first.txt, halfway through big.txt
    for (const Lzma2Segment& span : folders->front().segments) {
        if (middle < span.unpackOffset || middle >= span.unpackOffset + span.unpackSize) continue;
        std::string bytes = ReadFile(archive);
        bytes[span.packOffset + span.packSize / 2] ^= 0x55;
        WriteFile(archive, bytes);
    }
    RecordingSink sink;
    EXPECT_EQ(Extract(archive, &sink), 4);
    EXPECT_EQ(ReadFile(out / "a" / "first.txt"), "first\n");
    EXPECT_TRUE(sink.Told(out / "a" / "first.txt"));
    EXPECT_FALSE(sink.Told(out / "b" / "big.txt"));
    EXPECT_FALSE(sink.Told(out / "c" / "last.txt"));
    std::vector<std::string> files;
    for (const auto& [name, contents] : Tree(out))
        if (contents != "/") files.push_back(name);
    EXPECT_EQ(files, std::vector<std::string>{"a/first.txt"});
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
