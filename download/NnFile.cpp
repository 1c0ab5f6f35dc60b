#include "download/NnFile.h"

#include <atomic>
#include <filesystem>

#include "platform/Path.h"

namespace {

std::atomic<NnFlushObserver> g_flushObserver{nullptr};

}  // namespace

bool NnFile::Open(const std::string& path, Mode mode) {
    Close();
    std::string native = platform::NativePath(path);
    const char* how = "r+b";
    if (mode == Mode::CreateAlways || (mode == Mode::OpenAlways && !platform::IsRegularFile(native))) how = "w+b";
    if (mode == Mode::OpenExisting && !platform::IsRegularFile(native)) return false;
    std::FILE* file = std::fopen(native.c_str(), how);
    if (!file) return false;
    // Unbuffered: every write goes to the system at once, as the workers expect.
    std::setvbuf(file, nullptr, _IONBF, 0);
    std::lock_guard<std::mutex> guard(lock_);
    file_ = file;
    path_ = native;
    return true;
}

void NnFile::Close() {
    std::lock_guard<std::mutex> guard(lock_);
    if (file_) std::fclose(file_);
    file_ = nullptr;
}

bool NnFile::WriteAt(std::uint64_t offset, const void* data, std::size_t n) {
    std::lock_guard<std::mutex> guard(lock_);
    if (!file_ || std::fseek(file_, static_cast<long>(offset), SEEK_SET) != 0) return false;
    return std::fwrite(data, 1, n, file_) == n;
}

std::size_t NnFile::ReadAt(std::uint64_t offset, void* data, std::size_t n) {
    std::lock_guard<std::mutex> guard(lock_);
    if (!file_ || std::fseek(file_, static_cast<long>(offset), SEEK_SET) != 0) return 0;
    return std::fread(data, 1, n, file_);
}

std::int64_t NnFile::Size() {
    std::lock_guard<std::mutex> guard(lock_);
    if (!file_ || std::fseek(file_, 0, SEEK_END) != 0) return -1;
    return std::ftell(file_);
}

bool NnFile::SetSize(std::uint64_t size) {
    std::lock_guard<std::mutex> guard(lock_);
    if (!file_) return false;
    std::error_code ec;
    std::filesystem::resize_file(path_, size, ec);
    return !ec;
}

bool NnFile::Flush() {
    std::lock_guard<std::mutex> guard(lock_);
    if (!platform::FlushFileBuffers(file_)) return false;
    if (NnFlushObserver observer = g_flushObserver.load()) observer(path_);
    return true;
}

void SetNnFlushObserver(NnFlushObserver observer) { g_flushObserver = observer; }
