// The checksum taken beside a transfer: the part on disk first, then the fed bytes in order, however
// they are cut, also when the feeding runs far ahead of the checksum thread.
#include "download/TransferChecksum.h"

#include <gtest/gtest.h>

#include <algorithm>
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

TEST(TransferChecksum, ThePartOnDiskThenTheFedBytesInOrder) {
    // Many batches more than may wait, fed in pieces that fall across batches and blocks.
    const std::string file = RandomBytes(TransferChecksum::kBatchBytes * (TransferChecksum::kQueuedBatches * 3) + 777, 1);
    const std::uint32_t expected = HashBufferChunked(file.data(), static_cast<int>(file.size()));
    TempDir dir;
    struct Case {
        std::size_t onDisk;
        std::size_t piece;
    } cases[] = {{0, 16384}, {0, 1000003}, {300001, 4096}, {file.size(), 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "on disk " << c.onDisk << ", pieces of " << c.piece);
        WriteFile(dir / "part", file.substr(0, c.onDisk));
        TransferChecksum checksum(file.size(), (dir / "part").string(), c.onDisk);
        for (std::size_t at = c.onDisk; at < file.size(); at += c.piece)
            checksum.Feed(file.data() + at, std::min(c.piece, file.size() - at));
        EXPECT_EQ(checksum.Finish(), expected);
    }
}

TEST(TransferChecksum, NoValueWithoutEveryByteOfTheFile) {
    const std::string file = RandomBytes(100000, 2);
    TempDir dir;
    WriteFile(dir / "short", file.substr(0, 10));
    struct Case {
        const char* what;
        std::string partPath;
        std::uint64_t onDisk;
        std::size_t fed;  // bytes fed after the part
    } cases[] = {{"part missing", (dir / "missing").string(), 50000, 50000},
                 {"part shorter than said", (dir / "short").string(), 50000, 50000},
                 {"transfer ended early", "", 0, 99999},
                 {"more than the file", "", 0, 100000 + 1}};
    const std::string fed = file + "x";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TransferChecksum checksum(file.size(), c.partPath, c.onDisk);
        checksum.Feed(fed.data() + c.onDisk, c.fed);
        EXPECT_FALSE(checksum.Finish());
    }
}

}  // namespace
