#pragma once
// The checksum of one transfer's file, taken on a thread of its own while the bytes arrive, so that a
// transfer runs as fast as it would without it. The part of the file already on disk (a resumed
// transfer) is read and hashed first, then the bytes handed over by Feed, in order. Feed gathers bytes
// into batches; when the checksum falls behind by kQueuedBatches, Feed waits for it, so the memory
// held stays bounded whatever the speed of the transfer.
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/ScrambledFile.h"
#include "platform/Thread.h"

class TransferChecksum {
public:
    // length: the whole file's; the first partSize bytes are read from partPath before any fed byte.
    TransferChecksum(std::uint64_t length, std::string partPath, std::uint64_t partSize);
    // Waits for the checksum thread (it hashes what was handed over, then ends).
    ~TransferChecksum();
    TransferChecksum(const TransferChecksum&) = delete;
    TransferChecksum& operator=(const TransferChecksum&) = delete;

    // Called by the one feeding thread.
    void Feed(const void* data, std::size_t size);
    // Once the feeding has ended: waits until every byte is in the checksum. The file's checksum, or
    // empty when the part on disk could not be read or the bytes were not exactly the file's length.
    std::optional<std::uint32_t> Finish();

    static constexpr std::size_t kBatchBytes = 256 * 1024;
    static constexpr std::size_t kQueuedBatches = 4;

private:
    void Run();
    // Queues the batch being gathered and takes a spare buffer for the next.
    void HandOver();

    ChunkedHash hash_;  // the checksum thread's until it has ended
    bool partRead_ = false;
    const std::string partPath_;
    const std::uint64_t partSize_;
    std::vector<unsigned char> gathering_;  // the feeding thread's
    std::mutex lock_;                       // guards what follows
    std::condition_variable changed_;
    std::deque<std::vector<unsigned char>> queued_;
    std::vector<std::vector<unsigned char>> spare_;
    bool fedAll_ = false;
    platform::Thread thread_;  // last: starts once everything above exists
};
