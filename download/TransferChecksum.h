#pragma once
// The checksum of one transfer's file, taken on a thread of its own right behind the transfer, so that
// the transfer runs as fast as it would without it. The checksum thread reads the file itself, while it
// is being written: first the part already on disk (a resumed transfer), then whatever the writer says
// the file holds by now. The writer copies nothing and never waits for the checksum; it wakes the
// checksum thread once per kWakeBytes written, and the thread reads all there is each time. The file is
// opened when the checksum is made, so it may be renamed before Finish.
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/ScrambledFile.h"
#include "platform/Thread.h"

class TransferChecksum {
public:
    // length: the whole file's; the file at path holds its first onDisk bytes already.
    TransferChecksum(std::uint64_t length, const std::string& path, std::uint64_t onDisk);
    // Waits for the checksum thread (it reads what was written, then ends).
    ~TransferChecksum();
    TransferChecksum(const TransferChecksum&) = delete;
    TransferChecksum& operator=(const TransferChecksum&) = delete;

    // Called by the one writing thread: the file now holds its first `bytes` bytes, every one of them
    // handed to the system (none left in a buffer of the writer's).
    void Written(std::uint64_t bytes);
    // Once the writing has ended: waits until every written byte is in the checksum. The file's
    // checksum, or empty when the file could not be read or did not hold exactly the file's length.
    std::optional<std::uint32_t> Finish();

    static constexpr std::uint64_t kWakeBytes = 1024 * 1024;
    static constexpr std::size_t kReadBytes = 256 * 1024;

private:
    struct FileCloser {
        void operator()(FILE* file) const { std::fclose(file); }
    };

    void Run();
    // Hands the count of bytes written to the checksum thread and wakes it.
    void Publish(bool finished);
    // The checksum thread: reads and hashes the file from where it stopped up to `end`.
    bool HashUpTo(std::uint64_t end);

    ChunkedHash hash_;                                 // the checksum thread's until it has ended
    const std::unique_ptr<FILE, FileCloser> file_;     // read by the checksum thread
    std::vector<unsigned char> buffer_;                // the checksum thread's
    std::uint64_t hashed_ = 0;                         // the checksum thread's
    bool readFailed_ = false;                          // the checksum thread's
    std::uint64_t latest_;                             // the writer's: the count last given to Written
    std::uint64_t published_;                          // the writer's: the count last handed over
    std::mutex lock_;                                  // guards what follows
    std::condition_variable moreWritten_;
    std::uint64_t written_;
    bool finished_ = false;
    platform::Thread thread_;  // last: starts once everything above exists
};
