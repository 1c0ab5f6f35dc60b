#include "download/TransferChecksum.h"

#include <cstdio>
#include <utility>

#include "platform/Path.h"

TransferChecksum::TransferChecksum(std::uint64_t length, std::string partPath, std::uint64_t partSize)
    : hash_(length), partPath_(std::move(partPath)), partSize_(partSize), thread_([this] { Run(); }) {}

TransferChecksum::~TransferChecksum() { Finish(); }

void TransferChecksum::Feed(const void* data, std::size_t size) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    gathering_.insert(gathering_.end(), bytes, bytes + size);
    if (gathering_.size() >= kBatchBytes) HandOver();
}

void TransferChecksum::HandOver() {
    std::unique_lock<std::mutex> hold(lock_);
    changed_.wait(hold, [&] { return queued_.size() < kQueuedBatches; });
    queued_.push_back(std::move(gathering_));
    gathering_.clear();
    if (!spare_.empty()) {
        gathering_ = std::move(spare_.back());
        spare_.pop_back();
    }
    changed_.notify_all();
}

std::optional<std::uint32_t> TransferChecksum::Finish() {
    if (!gathering_.empty()) HandOver();
    {
        std::lock_guard<std::mutex> hold(lock_);
        fedAll_ = true;
    }
    changed_.notify_all();
    thread_.Join();
    if (!partRead_) return std::nullopt;
    return hash_.Value();
}

void TransferChecksum::Run() {
    if (partSize_ > 0) {
        FILE* part = std::fopen(platform::NativePath(partPath_).c_str(), "rb");
        partRead_ = part && hash_.UpdateFromFile(part, partSize_);
        if (part) std::fclose(part);
    } else {
        partRead_ = true;
    }
    std::unique_lock<std::mutex> hold(lock_);
    for (;;) {
        changed_.wait(hold, [&] { return !queued_.empty() || fedAll_; });
        if (queued_.empty()) return;
        std::vector<unsigned char> batch = std::move(queued_.front());
        queued_.pop_front();
        hold.unlock();
        if (partRead_) hash_.Update(batch.data(), batch.size());
        batch.clear();
        hold.lock();
        spare_.push_back(std::move(batch));
        changed_.notify_all();
    }
}
