/*
 * Keeps a running checksum of a file that another thread is still writing. A dedicated thread
 * reads the file from disk while the writer only reports how many bytes it holds. Written records
 * each count and hands it over under lock_ once at least kWakeBytes have piled up since the last
 * hand-over. Run waits on moreWritten_, copies the count, and hashes up to it with the lock
 * released. Finish makes one last hand-over, marks the end and joins the thread, so the result is
 * read only after the thread has stopped.
 */
#include "download/TransferChecksum.h"

#include <algorithm>
#include <utility>

#include "platform/Path.h"

namespace {

// Unbuffered, so that a read never runs ahead of what the writer said the file holds.
FILE* OpenForReading(const std::string& path) {
    FILE* file = std::fopen(platform::NativePath(path).c_str(), "rb");
    if (file) std::setvbuf(file, nullptr, _IONBF, 0);
    return file;
}

}  // namespace

// The buffer is never larger than the file: a length of 100 gives a 100-byte buffer, 0 gives 1
// byte, anything over kReadBytes gives kReadBytes.
TransferChecksum::TransferChecksum(std::uint64_t length, const std::string& path, std::uint64_t onDisk)
    : hash_(length),
      file_(OpenForReading(path)),
      buffer_(static_cast<std::size_t>(std::clamp<std::uint64_t>(length, 1, kReadBytes))),
      latest_(onDisk),
      published_(onDisk),
      written_(onDisk),
      thread_([this] { Run(); }) {}

TransferChecksum::~TransferChecksum() { Finish(); }

void TransferChecksum::Written(std::uint64_t bytes) {
    latest_ = bytes;
    // With published_ at 0, Written(1048576) is the first count to wake the thread; smaller counts
    // only update latest_.
    if (latest_ - published_ >= kWakeBytes) Publish(false);
}

void TransferChecksum::Publish(bool finished) {
    {
        std::lock_guard<std::mutex> hold(lock_);
        written_ = latest_;
        finished_ = finished_ || finished;
    }
    // published_ and latest_ belong to the writer alone, so they are kept outside the lock.
    published_ = latest_;
    moreWritten_.notify_one();
}

std::optional<std::uint32_t> TransferChecksum::Finish() {
    Publish(true);
    thread_.Join();
    // A failed read at any point discards the whole value, because hashing only runs forward from
    // hashed_.
    if (!thread_.Started() || readFailed_) return std::nullopt;
    return hash_.Value();
}

void TransferChecksum::Run() {
    std::unique_lock<std::mutex> hold(lock_);
    for (;;) {
        // After a failed read only the end is awaited: the value is lost anyway.
        moreWritten_.wait(hold, [&] { return finished_ || (!readFailed_ && written_ > hashed_); });
        const std::uint64_t end = written_;
        const bool last = finished_;
        // The file is read without the lock, so a Publish from the writer never waits on disk I/O.
        hold.unlock();
        readFailed_ = readFailed_ || !HashUpTo(end);
        hold.lock();
        // finished_ was read before this last read, so every count up to the final one has been
        // hashed.
        if (last) return;
    }
}

bool TransferChecksum::HashUpTo(std::uint64_t end) {
    if (!file_) return false;
    while (hashed_ < end) {
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(buffer_.size(), end - hashed_));
        // A short read means the file holds less than the count it was given.
        if (std::fread(buffer_.data(), 1, want, file_.get()) != want) return false;
        hash_.Update(buffer_.data(), want);
        hashed_ += want;
    }
    return true;
}
