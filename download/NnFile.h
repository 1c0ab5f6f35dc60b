#pragma once
// A data or side file of the downloaders: writes and reads at absolute offsets, safe to share
// between the range workers of one file.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>

class NnFile {
public:
    enum class Mode { OpenAlways, CreateAlways, OpenExisting };

    NnFile() = default;
    ~NnFile() { Close(); }
    NnFile(const NnFile&) = delete;
    NnFile& operator=(const NnFile&) = delete;

    // OpenAlways keeps an existing file, CreateAlways empties it, OpenExisting fails without one.
    bool Open(const std::string& path, Mode mode);
    void Close();
    bool IsOpen() const { return file_ != nullptr; }
    const std::string& path() const { return path_; }

    // True when all n bytes were written at offset.
    bool WriteAt(std::uint64_t offset, const void* data, std::size_t n);
    // The bytes read at offset (short at the end of the file).
    std::size_t ReadAt(std::uint64_t offset, void* data, std::size_t n);
    // The current length, -1 when unknown.
    std::int64_t Size();
    // Cuts or extends the file to size bytes.
    bool SetSize(std::uint64_t size);
    // Brings the written data to the disk (FlushFileBuffers); false when the system reports a failure.
    bool Flush();

private:
    std::mutex lock_;  // a seek and its read or write are one step
    std::FILE* file_ = nullptr;
    std::string path_;
};

// Test seam: called after each successful Flush with the file's path; null: nobody watches.
using NnFlushObserver = void (*)(const std::string& path);
void SetNnFlushObserver(NnFlushObserver observer);
