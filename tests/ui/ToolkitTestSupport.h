#pragma once
// Helpers of the toolkit's tests: display check, bounded polling, pictures kept as artefacts.
#include <cairo.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "platform/Message.h"
#include "platform/Window.h"

namespace guitest {

inline bool HaveDisplay() {
    const char* d = std::getenv("DISPLAY");
    return d != nullptr && *d != '\0';
}

// Calls step every 10 ms until it returns true or timeoutMs passed (real time: only for work
// that an outside process or the display server does).
inline bool PollUntil(const std::function<bool()>& step, int timeoutMs = 20000) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < end) {
        if (step()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return step();
}

// Holds the display for a test that moves the pointer or uses the clipboard: such tests of
// different programs take turns (ctest runs them in parallel on one X server).
class DisplayLock {
public:
    DisplayLock() {
        const char* d = std::getenv("DISPLAY");
        std::string name = std::string("/tmp/vorn-ui-display") + (d ? d : "") + ".lock";
        fd_ = ::open(name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        if (fd_ >= 0) ::flock(fd_, LOCK_EX);
    }
    ~DisplayLock() {
        if (fd_ >= 0) ::close(fd_);
    }
    DisplayLock(const DisplayLock&) = delete;
    DisplayLock& operator=(const DisplayLock&) = delete;

private:
    int fd_ = -1;
};

// Dispatches every message waiting for the calling thread.
inline void PumpAll() {
    platform::MSG msg;
    while (platform::PeekMessage(&msg)) platform::DispatchMessage(&msg);
}

// Runs a command (xdotool, import) while this thread keeps pumping its windows.
inline int RunPumping(const std::string& command) {
    auto done = std::async(std::launch::async, [command] { return std::system(command.c_str()); });
    while (done.wait_for(std::chrono::milliseconds(2)) != std::future_status::ready) PumpAll();
    return done.get();
}

// PollUntil that pumps the calling thread's windows between the checks.
inline bool PumpUntil(const std::function<bool()>& done, int timeoutMs = 20000) {
    return PollUntil([&] {
        PumpAll();
        return done();
    }, timeoutMs);
}

// The folder for pictures kept as artefacts: $VORN_UI_ARTEFACTS, else <build>/artefacts.
inline std::string ArtefactFolder() {
    const char* dir = std::getenv("VORN_UI_ARTEFACTS");
    if (dir != nullptr) return dir;
#ifdef VORN_BINARY_DIR
    return std::string(VORN_BINARY_DIR) + "/artefacts";
#else
    return {};
#endif
}

// Writes 32-bit pixels (premultiplied ARGB words, i.e. blue, green, red, alpha in memory, top row
// first) as <name>.png into the artefact folder.
inline void SaveBgra(const std::string& name, const void* pixels, int width, int height) {
    std::string dir = ArtefactFolder();
    if (dir.empty() || pixels == nullptr || width <= 0 || height <= 0) return;
    std::filesystem::create_directories(dir);
    std::vector<std::uint32_t> copy(static_cast<const std::uint32_t*>(pixels),
                                    static_cast<const std::uint32_t*>(pixels) + std::size_t(width) * height);
    cairo_surface_t* s = cairo_image_surface_create_for_data(reinterpret_cast<unsigned char*>(copy.data()),
                                                             CAIRO_FORMAT_ARGB32, width, height, width * 4);
    cairo_surface_write_to_png(s, (std::string(dir) + "/" + name + ".png").c_str());
    cairo_surface_destroy(s);
}

inline void SavePixels(const std::string& name, const platform::PixelBuffer& p) {
    SaveBgra(name, p.pixels.data(), p.width, p.height);
}

}  // namespace guitest
