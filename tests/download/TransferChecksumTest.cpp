// The checksum taken right behind a transfer's writing: the part on disk first, then the written
// bytes in order, however the writing is cut and wherever the wake-ups fall, also when the file is
// renamed before the value is asked for (as the downloader moves a file into place first).
#include "download/TransferChecksum.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <random>

#include "tests/support/TempDir.h"

namespace {

using testsupport::TempDir;
using testsupport::WriteFile;

std::string RandomBytes(std::size_t n, unsigned seed) {
    std::mt19937 random(seed);
    std::string bytes(n, '\0');
    for (char& c : bytes) c = static_cast<char>(random());
    return bytes;
}

// Appends to a file as a transfer does: unbuffered, telling the checksum after every write.
class Writer {
public:
    Writer(const std::filesystem::path& path, TransferChecksum& checksum, std::uint64_t onDisk)
        : file_(std::fopen(path.c_str(), "ab")), checksum_(checksum), total_(onDisk) {
        if (file_) std::setvbuf(file_, nullptr, _IONBF, 0);
    }
    ~Writer() { Close(); }
    void Write(const std::string& bytes, std::size_t from, std::size_t size) {
        ASSERT_TRUE(file_);
        ASSERT_EQ(std::fwrite(bytes.data() + from, 1, size, file_), size);
        total_ += size;
        checksum_.Written(total_);
    }
    void Close() {
        if (file_) std::fclose(file_);
        file_ = nullptr;
    }

private:
    FILE* file_;
    TransferChecksum& checksum_;
    std::uint64_t total_;
};

TEST(TransferChecksum, ThePartOnDiskThenTheWrittenBytesInOrder) {
    // Several wake-ups and reads, written in pieces that fall across them and across hash blocks.
    const std::string file = RandomBytes(TransferChecksum::kWakeBytes * 3 + TransferChecksum::kReadBytes / 2 + 777, 1);
    const std::uint32_t expected = HashBufferChunked(file.data(), static_cast<int>(file.size()));
    struct Case {
        std::size_t onDisk;
        std::size_t piece;
        bool renamedFirst;  // moved to another name before the value is asked for
    } cases[] = {{0, 16384, false},
                 {0, 1000003, true},
                 {300001, 1021, false},
                 {file.size(), 1, true},
                 {0, file.size(), false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "on disk " << c.onDisk << ", pieces of " << c.piece);
        TempDir dir;
        WriteFile(dir / "part", file.substr(0, c.onDisk));
        TransferChecksum checksum(file.size(), (dir / "part").string(), c.onDisk);
        Writer writer(dir / "part", checksum, c.onDisk);
        for (std::size_t at = c.onDisk; at < file.size(); at += c.piece)
            writer.Write(file, at, std::min(c.piece, file.size() - at));
        writer.Close();
        if (c.renamedFirst) std::filesystem::rename(dir / "part", dir / "whole");
        EXPECT_EQ(checksum.Finish(), expected);
    }
}

TEST(TransferChecksum, NoValueWithoutEveryByteOfTheFile) {
    const std::string file = RandomBytes(TransferChecksum::kWakeBytes + 100000, 2);
    const std::string longer = file + "x";
    struct Case {
        const char* what;
        std::size_t onDisk;   // bytes in the file before the checksum is made
        std::size_t saidOnDisk;
        std::size_t written;  // bytes written after them
        bool missing;
    } cases[] = {{"file missing", 0, 50000, 0, true},
                 {"part shorter than said", 10, 50000, 0, false},
                 {"transfer ended early", 0, 0, file.size() - 1, false},
                 {"more than the file", 0, 0, longer.size(), false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        if (!c.missing) WriteFile(dir / "part", longer.substr(0, c.onDisk));
        TransferChecksum checksum(file.size(), (dir / "part").string(), c.saidOnDisk);
        if (c.written > 0) Writer(dir / "part", checksum, c.onDisk).Write(longer, c.onDisk, c.written);
        EXPECT_FALSE(checksum.Finish());
    }
}

// The writer may say no more than it has handed to the system: a count ahead of the file's bytes
// (a buffered write) loses the value rather than hashing what is not there.
TEST(TransferChecksum, NoValueWhenTheWriterSaysMoreThanTheFileHolds) {
    const std::string file = RandomBytes(TransferChecksum::kWakeBytes * 2, 3);
    TempDir dir;
    WriteFile(dir / "part", file.substr(0, TransferChecksum::kWakeBytes));
    TransferChecksum checksum(file.size(), (dir / "part").string(), 0);
    checksum.Written(file.size());
    EXPECT_FALSE(checksum.Finish());
}

}  // namespace
