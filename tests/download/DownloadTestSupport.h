#pragma once
// Shared pieces of the downloader tests: short delays, file contents, a notify window that
// records the progress reports, and sha256 sums made by the real tool.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "download/DownBase.h"
#include "download/NnSettings.h"
#include "platform/Message.h"
#include "platform/Thread.h"

namespace testdl {

// Delays shrunk so that retries and thread starts take milliseconds.
inline void ShortDelays() {
    NnSettings& s = NnTuning();
    s.probeTimeoutMs = 2000;
    s.rangeTimeoutMs = 2000;
    s.retryDelayMs = 50;
    s.ftpRetryDelayMs = 50;
    s.mirrorSwitchPauseMs = 10;
    s.threadStartGapMs = 5;
    s.connectDelayMs = 5;
    s.stopGraceMs = 5;
    // A test that shortens the allowance leaves it short for the next test of the same process.
    s.replyAllowanceMs = NnSettings{}.replyAllowanceMs;
}

inline std::string RandomBytes(std::size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::string bytes(n, '\0');
    for (auto& c : bytes) c = static_cast<char>(gen());
    return bytes;
}

inline std::string Sha256(const std::string& path) {
    std::string command = "sha256sum '" + path + "' 2>/dev/null";
    std::FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return "";
    char out[128] = "";
    std::fgets(out, sizeof out, pipe);
    pclose(pipe);
    return std::string(out).substr(0, 64);
}

// A message-only window on its own pumping thread that keeps a copy of every progress report.
class ProgressWindow {
public:
    ProgressWindow() : thread_([this] { Pump(); }) {
        std::unique_lock<std::mutex> lock(mutex_);
        cv_.wait(lock, [this] { return hwnd_ != 0; });
    }
    ~ProgressWindow() {
        platform::PostThreadMessage(queue_, kLeave, 0, 0);
        thread_.Join();
    }
    platform::HWND hwnd() const { return hwnd_; }
    std::vector<NnProgress> reports() {
        std::lock_guard<std::mutex> g(mutex_);
        return reports_;
    }
    int badTags() {
        std::lock_guard<std::mutex> g(mutex_);
        return badTags_;
    }
    // Waits, at most timeoutMs, until the window holds more than count reports; whether it does.
    bool WaitForMoreReportsThan(std::size_t count, std::uint32_t timeoutMs) {
        std::unique_lock<std::mutex> lock(mutex_);
        return cv_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return reports_.size() > count; });
    }

private:
    static constexpr platform::UINT kLeave = platform::WM_USER + 1;

    void Pump() {
        platform::MessageWindow window([this](platform::UINT msg, platform::WPARAM w, platform::LPARAM l) -> platform::LRESULT {
            if (msg != kNnProgressMessage) return 0;
            {
                std::lock_guard<std::mutex> g(mutex_);
                if (l != kNnProgressTag) ++badTags_;
                else reports_.push_back(*reinterpret_cast<const NnProgress*>(w));
            }
            cv_.notify_all();
            return 0;
        });
        {
            std::lock_guard<std::mutex> g(mutex_);
            queue_ = platform::GetCurrentQueueId();
            hwnd_ = window.hwnd();
        }
        cv_.notify_all();
        platform::MSG msg;
        while (platform::GetMessage(&msg) && msg.message != kLeave) platform::DispatchMessage(&msg);
    }

    std::mutex mutex_;
    std::condition_variable cv_;
    platform::HWND hwnd_ = 0;
    platform::QueueId queue_ = 0;
    std::vector<NnProgress> reports_;
    int badTags_ = 0;
    platform::Thread thread_;
};

}  // namespace testdl
