/*
 * Tests the chunked SuperFastHash checksum and the file hashing built on it, the scrambled
 * container files, built-in DAT resources, XorScramble and the NetBar channel file. A reference
 * hash written here is compared with HashBufferChunked. As the long-buffer test traces, that
 * function hashes 65536-byte blocks in turn: the first block is seeded with the total length, and
 * each later block with the previous result. Container builds the expected file layout by hand, so
 * the writer's output can be compared byte for byte. The fixtures swap the resource table or the
 * working folder and restore them in TearDown.
 */
#include "common/ScrambledFile.h"

#include "platform/Resource.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <sys/resource.h>
#include <unistd.h>

namespace {

using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

// The published SuperFastHash, as its author wrote it (signed char tails), seeded with len.
uint32_t PublishedSuperFastHash(const char* data, int len, uint32_t hash) {
    // get16 reads two bytes as an unsigned little-endian value.
    auto get16 = [](const char* d) { return static_cast<uint32_t>(static_cast<uint8_t>(d[0])) |
                                            (static_cast<uint32_t>(static_cast<uint8_t>(d[1])) << 8); };
    // A null pointer or a length of zero or less gives 0, whatever the seed.
    if (len <= 0 || data == nullptr) return 0;
    // rem keeps the 0 to 3 bytes left over, and len >>= 2 turns len into the count of whole 4-byte
    // groups.
    int rem = len & 3;
    for (len >>= 2; len > 0; len--, data += 4) {
        hash += get16(data);
        uint32_t tmp = (get16(data + 2) << 11) ^ hash;
        hash = (hash << 16) ^ tmp;
        hash += hash >> 11;
    }
    switch (rem) {
        case 3:
            hash += get16(data);
            hash ^= hash << 16;
            hash ^= static_cast<uint32_t>(static_cast<signed char>(data[2])) << 18;
            hash += hash >> 11;
            break;
        case 2:
            hash += get16(data);
            hash ^= hash << 11;
            hash += hash >> 17;
            break;
        case 1:
            hash += static_cast<uint32_t>(static_cast<signed char>(*data));
            hash ^= hash << 10;
            hash += hash >> 1;
            break;
    }
    // This final mixing runs whatever the tail size.
    hash ^= hash << 3; hash += hash >> 5; hash ^= hash << 4; hash += hash >> 17; hash ^= hash << 25; hash += hash >> 6;
    return hash;
}

std::string RandomBytes(size_t n, unsigned seed) {
    // A fixed seed makes every case reproducible. Each byte keeps only the low 8 bits of a
    // generator output.
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (char& c : s) c = static_cast<char>(rng());
    return s;
}

std::string Container(const std::string& plain) {
    // Layout: a 4-byte checksum, least significant byte first, then the scrambled plain text from
    // offset 4. One spare byte is allocated, and pop_back drops it, so "abc" gives 7 bytes.
    std::string out(plain.size() + 5, '\0');
    const uint32_t sum = HashBufferChunked(plain.data(), static_cast<int>(plain.size()));
    for (int i = 0; i < 4; ++i) out[i] = static_cast<char>(sum >> (8 * i));
    ScrambleBytes(reinterpret_cast<const unsigned char*>(plain.data()), reinterpret_cast<unsigned char*>(&out[4]),
                  static_cast<int>(plain.size()));
    out.pop_back();
    return out;
}

TEST(SuperFastHash, ShortBuffersMatchThePublishedHash) {
    // The three high bytes at the end are past every tested length here, and only the second loop
    // uses high tails.
    const std::string bytes = RandomBytes(65535, 1) + "\x80\x90\xff";
    // Lengths 1 to 7 cover tails of 0 to 3 bytes. All lengths fit in one block, so a single seeded
    // call must agree.
    for (int len : {1, 2, 3, 4, 5, 6, 7, 1000, 65535}) {
        EXPECT_EQ(HashBufferChunked(bytes.data(), len), PublishedSuperFastHash(bytes.data(), len, len)) << len;
    }
    // Tails whose last byte is 0x80 or above are sign-extended.
    for (const char* tail : {"\x80", "ab\xff", "\x01\x02\x03\x04\x90"}) {
        const int len = static_cast<int>(std::strlen(tail));
        EXPECT_EQ(HashBufferChunked(tail, len), PublishedSuperFastHash(tail, len, len)) << len;
    }
    EXPECT_EQ(HashBufferChunked("", 0), 0u);
    // Null data gives 0 even with length 5 and seed 7.
    EXPECT_EQ(SuperFastHash(nullptr, 5, 7), 0u);
}

TEST(SuperFastHash, LongBuffersMixAfterEveryBlock) {
    const std::string bytes = RandomBytes(65536 * 2 + 3, 2);
    const uint32_t one = PublishedSuperFastHash(bytes.data(), 65536, 65536);
    // Exactly one block needs no second step.
    EXPECT_EQ(HashBufferChunked(bytes.data(), 65536), one);
    // 65537 bytes: one full block seeded with 65537, then the single leftover byte seeded with
    // that result.
    EXPECT_EQ(HashBufferChunked(bytes.data(), 65537),
              PublishedSuperFastHash(bytes.data() + 65536, 1, PublishedSuperFastHash(bytes.data(), 65536, 65537)));
    // 131075 bytes: two full blocks and a 3-byte tail, each call seeded with the one before.
    uint32_t h = static_cast<uint32_t>(bytes.size());
    h = PublishedSuperFastHash(bytes.data(), 65536, h);
    h = PublishedSuperFastHash(bytes.data() + 65536, 65536, h);
    h = PublishedSuperFastHash(bytes.data() + 131072, 3, h);
    EXPECT_EQ(HashBufferChunked(bytes.data(), static_cast<int>(bytes.size())), h);
}

TEST(HashFile, EqualsTheInMemoryChecksum) {
    TempDir dir;
    // Up to several read chunks of 16 blocks, the last one short.
    for (size_t n : {size_t{0}, size_t{1}, size_t{65536}, size_t{65536 * 3 + 17}, size_t{65536 * 16},
                     size_t{65536 * 40 + 5}}) {
        const std::string bytes = RandomBytes(n, static_cast<unsigned>(n));
        WriteFile(dir / "f", bytes);
        const uint32_t expected = HashBufferChunked(bytes.data(), static_cast<int>(n));
        EXPECT_EQ(HashFile((dir / "f").c_str()), expected) << n;
        // TryHashFile gives the same value inside an optional.
        EXPECT_EQ(TryHashFile((dir / "f").c_str()), expected) << n;
    }
}

// The value taken piece by piece equals the one over the whole, however the pieces fall on blocks.
TEST(ChunkedHash, PiecesGiveTheValueOfTheWhole) {
    const std::string bytes = RandomBytes(65536 * 3 + 5, 3);
    const uint32_t whole = HashBufferChunked(bytes.data(), static_cast<int>(bytes.size()));
    // The whole is 196613 bytes. Pieces of 1 and 3 never align with blocks, 65537 overlaps a block
    // by one byte, and 200000 delivers everything at once.
    for (size_t piece : {size_t{1}, size_t{3}, size_t{16384}, size_t{65535}, size_t{65536}, size_t{65537}, size_t{200000}}) {
        // The total size is given up front because the first block is seeded with it.
        ChunkedHash hash(bytes.size());
        for (size_t at = 0; at < bytes.size(); at += piece) {
            // Value stays empty until every announced byte has arrived.
            EXPECT_FALSE(hash.Value()) << "before the last byte, piece " << piece;
            hash.Update(bytes.data() + at, std::min(piece, bytes.size() - at));
        }
        EXPECT_EQ(hash.Value(), whole) << piece;
    }
    // Eleven bytes into a hash announced as 10 leave Value empty.
    ChunkedHash tooMany(10);
    tooMany.Update(bytes.data(), 11);
    EXPECT_FALSE(tooMany.Value());
    // A zero-size hash is complete at once, with value 0.
    EXPECT_EQ(ChunkedHash(0).Value(), 0u);
}

// A resumed file: its start is read from disk, the rest arrives afterwards.
TEST(ChunkedHash, ThePartOnDiskFirstThenTheArrivingBytes) {
    TempDir dir;
    const std::string bytes = RandomBytes(65536 * 20 + 9, 4);
    const size_t onDisk = 65536 * 17 + 100;  // more than one read chunk, ending inside a block
    WriteFile(dir / "part", bytes.substr(0, onDisk));
    FILE* part = std::fopen((dir / "part").c_str(), "rb");
    ASSERT_NE(part, nullptr);
    ChunkedHash hash(bytes.size());
    // UpdateFromFile reads the given count from the current file position.
    EXPECT_TRUE(hash.UpdateFromFile(part, onDisk));
    hash.Update(bytes.data() + onDisk, bytes.size() - onDisk);
    EXPECT_EQ(hash.Value(), HashBufferChunked(bytes.data(), static_cast<int>(bytes.size())));
    // The file holds no more: asking for more fails.
    std::rewind(part);
    ChunkedHash longer(bytes.size());
    // After the rewind, asking for one byte more than the file holds makes UpdateFromFile return
    // false.
    EXPECT_FALSE(longer.UpdateFromFile(part, onDisk + 1));
    std::fclose(part);
}

TEST(HashFile, UnreadableFileIsReportedByTryHashFile) {
    TempDir dir;
    // HashFile gives 0 for a missing file, the same value as an empty file. Only TryHashFile tells
    // the two apart, and it also rejects a folder.
    EXPECT_EQ(HashFile((dir / "missing").c_str()), 0u);
    EXPECT_FALSE(TryHashFile((dir / "missing").c_str()).has_value());
    EXPECT_FALSE(TryHashFile(dir.str().c_str()).has_value());
}

// Runs in a child process: exits 0 when the write reported its failure.
void WriteWithFileSizeLimit(const std::string& plain, const std::string& out) {
    // Ignoring SIGXFSZ makes a write past the limit fail with an error instead of killing the
    // process.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{};
    // The 4096-byte cap is far below the 100000 bytes the caller writes.
    limit.rlim_cur = limit.rlim_max = 4096;
    setrlimit(RLIMIT_FSIZE, &limit);
    // _Exit ends the child at once. Exit code 0 means WriteScrambledFile returned false.
    std::_Exit(WriteScrambledFile(plain, out) ? 1 : 0);
}

class ScrambledFileTest : public ::testing::Test {
protected:
    TempDir dir;
    std::string Path(const char* name) const { return (dir / name).string(); }
};

TEST_F(ScrambledFileTest, WriteThenReadGivesThePlainTextBack) {
    // The inputs are empty text, short text, and 70000 random bytes that span more than one block.
    for (const std::string& plain : {std::string(), std::string("<Config>\r\n <A> x </A>\r\n</Config>"),
                                     RandomBytes(70000, 3)}) {
        WriteFile(dir / "plain.xml", plain);
        ASSERT_TRUE(WriteScrambledFile(Path("plain.xml"), Path("out.dat")));
        EXPECT_EQ(ReadFile(dir / "out.dat"), Container(plain));
        char* text = nullptr;
        ASSERT_TRUE(ReadScrambledFile(Path("out.dat"), &text));
        // The result carries a terminating null after the plain text, and the caller frees it with
        // delete[].
        EXPECT_EQ(std::string(text, plain.size() + 1), plain + '\0');
        delete[] text;
    }
    // The write goes through out.dat.tmp, which must be gone after success.
    EXPECT_FALSE(std::filesystem::exists(dir / "out.dat.tmp"));
}

TEST_F(ScrambledFileTest, DamagedContainersAreRejected) {
    const std::string good = Container("<Config>abc</Config>");
    std::string badSum = good, badBody = good;
    // Flipping one bit in checksum byte 0 or in body byte 10 breaks the match. Three bytes are too
    // short even for the checksum.
    badSum[0] ^= 1;
    badBody[10] ^= 1;
    const std::pair<const char*, std::string> cases[] = {
        {"changed checksum", badSum}, {"changed body", badBody}, {"three bytes", "abc"}, {"empty", ""}};
    for (const auto& [name, bytes] : cases) {
        WriteFile(dir / "c.dat", bytes);
        char sentinel[] = "keep";
        char* text = sentinel;
        EXPECT_FALSE(ReadScrambledFile(Path("c.dat"), &text)) << name;
        // On failure, the caller's pointer keeps its old value.
        EXPECT_EQ(text, sentinel) << name;
    }
    char* text = nullptr;
    EXPECT_FALSE(ReadScrambledFile(Path("missing.dat"), &text));
    // Four zero bytes form an empty body whose checksum 0 matches the hash of nothing, so the
    // result is "".
    WriteFile(dir / "zero.dat", std::string(4, '\0'));
    ASSERT_TRUE(ReadScrambledFile(Path("zero.dat"), &text));
    EXPECT_STREQ(text, "");
    delete[] text;
}

TEST_F(ScrambledFileTest, FailedWriteLeavesTheOldFileWhole) {
    const std::string old = Container("old accounts");
    WriteFile(dir / "out.dat", old);
    // A missing source fails before the target is touched.
    EXPECT_FALSE(WriteScrambledFile(Path("missing.xml"), Path("out.dat")));
    EXPECT_EQ(ReadFile(dir / "out.dat"), old);

    // A write that runs out of room half way (file size limit) must not touch the target.
    WriteFile(dir / "plain.xml", RandomBytes(100000, 4));
    // EXPECT_EXIT runs the limited write in a child, so the limit never reaches the test process.
    EXPECT_EXIT(WriteWithFileSizeLimit(Path("plain.xml"), Path("out.dat")), ::testing::ExitedWithCode(0), "");
    EXPECT_EQ(ReadFile(dir / "out.dat"), old);
    EXPECT_FALSE(std::filesystem::exists(dir / "out.dat.tmp"));
}

class BuiltinResourceTest : public ::testing::Test {
protected:
    void Install(const std::string& bytes) {
        // bytes_ keeps the data alive, because the table entry points into it. The entry is type
        // "DAT", id 7100.
        bytes_ = bytes;
        table_[0] = {"DAT", 7100, reinterpret_cast<const unsigned char*>(bytes_.data()), bytes_.size()};
        previous_ = platform::SetResourceTable(table_);
    }
    void TearDown() override { platform::SetResourceTable(previous_); }

private:
    std::string bytes_;
    platform::ResourceEntry table_[1]{};
    std::span<const platform::ResourceEntry> previous_;
};

TEST_F(BuiltinResourceTest, ShortOrOversizedResourcesCountAsAbsent) {
    // Resources of 0, 1 and 3 bytes are shorter than the 4-byte checksum, so both loaders report
    // absence and text stays null.
    for (const char* bytes : {"", "a", "abc"}) {
        Install(bytes);
        char buffer[16];
        EXPECT_EQ(LoadDatResource(7100, buffer, sizeof buffer, "DAT"), 0u) << bytes;
        char* text = nullptr;
        EXPECT_FALSE(LoadBuiltinDocument(7100, 100, &text));
        EXPECT_EQ(text, nullptr);
    }
    // The 204-byte container is larger than the 100 passed as the limit, so loading fails.
    Install(Container(std::string(200, 'x')));
    char* text = nullptr;
    EXPECT_FALSE(LoadBuiltinDocument(7100, 100, &text));
    // A lookup under type "PNG" finds nothing for id 7100.
    EXPECT_EQ(LoadDatResource(7100, nullptr, 0, "PNG"), 0u);
}

TEST_F(BuiltinResourceTest, FallbackUnscramblesWithoutTestingTheChecksum) {
    std::string container = Container("<Doc>built in</Doc>");
    // The checksum no longer matches, yet loading succeeds, so this path does not test it.
    container[0] ^= 0x55;
    Install(container);
    char* text = new char[4]{'o', 'l', 'd', 0};
    ASSERT_TRUE(LoadBuiltinDocument(7100, 100, &text));
    EXPECT_STREQ(text, "<Doc>built in</Doc>");
    delete[] text;
    // Four zero bytes unscramble to empty text.
    Install(std::string(4, '\0'));
    text = nullptr;
    ASSERT_TRUE(LoadBuiltinDocument(7100, 100, &text));
    EXPECT_STREQ(text, "");
    delete[] text;
}

TEST(XorScramble, CombinesByteIWithKeyByteIModK) {
    unsigned char data[7] = {0, 0, 0, 0, 0, 0, 0xFF};
    // Byte i is XORed with key byte i % 3, so byte 6 uses 'a'. A second pass restores the data.
    XorScramble(data, 7, "abc");
    const unsigned char expected[7] = {'a', 'b', 'c', 'a', 'b', 'c', 0xFF ^ 'a'};
    EXPECT_EQ(std::memcmp(data, expected, 7), 0);
    XorScramble(data, 7, "abc");
    EXPECT_EQ(data[6], 0xFF);
}

class NetBarTest : public ::testing::Test {
protected:
    void SetUp() override {
        previous_ = std::filesystem::current_path();
        // ReadNetBarData uses a relative path, so each test runs inside the temp folder and
        // returns to the old folder afterwards.
        std::filesystem::current_path(dir_.path());
    }
    void TearDown() override { std::filesystem::current_path(previous_); }
    void WriteNetBar(const std::string& bytes) {
        std::filesystem::create_directories("ini/english");
        WriteFile("ini/english/NetBar.dat", bytes);
    }

private:
    TempDir dir_;
    std::filesystem::path previous_;
};

TEST_F(NetBarTest, ReadsTheChannelId) {
    // Without a file, the result is "0". A length byte of zero, or an empty file, gives "".
    EXPECT_EQ(ReadNetBarData(), "0");
    WriteNetBar(std::string(1, '\0'));
    EXPECT_EQ(ReadNetBarData(), "");
    WriteNetBar("");
    EXPECT_EQ(ReadNetBarData(), "");
    // 30 characters: byte 22 and on wrap round to key byte 0.
    std::string id = "channel-0123456789-abcdefghijk";
    std::string body = id;
    XorScramble(body.data(), static_cast<int>(body.size()), NetBarKey);
    // The file is one length byte followed by the scrambled text.
    WriteNetBar(std::string(1, static_cast<char>(id.size())) + body);
    EXPECT_EQ(ReadNetBarData(), id);
    EXPECT_EQ(body[22], static_cast<char>(id[22] ^ NetBarKey[0]));
    // A file shorter than its length byte gives what it holds.
    WriteNetBar(std::string(1, '\x50') + body.substr(0, 5));
    EXPECT_EQ(ReadNetBarData(), id.substr(0, 5));
}

}  // namespace
