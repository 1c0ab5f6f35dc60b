/*
 * Routes debug texts to one process-wide sink guarded by one mutex. The sink sends them to the
 * newest DebugOutputCapture, or else to standard error when that is enabled, or else nowhere.
 * Captures form a stack through previous_, and each one's saved_ holds the text of the capture
 * beneath it.
 */
#include "platform/DebugOutput.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/CodePage.h"

namespace platform {
namespace {

struct Sink {
    std::mutex lock;
    DebugOutputCapture* capture = nullptr;
    std::string captured;  // the buffer of the newest capture
    bool toStderr = false;
    bool envRead = false;
};

Sink& TheSink() {
    // A function-local static, so the sink is built on first use.
    static Sink sink;
    return sink;
}

// Called with sink.lock held. The environment is read only once, and SetDebugOutputToStderr sets
// envRead so the variable no longer decides.
bool StderrWanted(Sink& sink) {
    if (!sink.envRead) {
        sink.envRead = true;
        const char* value = std::getenv("VORN_DEBUG_STDERR");
        if (value != nullptr && std::strcmp(value, "1") == 0) sink.toStderr = true;
    }
    return sink.toStderr;
}

}  // namespace

void OutputDebugString(std::string_view text) {
    Sink& sink = TheSink();
    std::lock_guard guard(sink.lock);
    if (sink.capture != nullptr) {
        // Captured text keeps its raw bytes; it is not converted to UTF-8.
        sink.captured.append(text);
        return;
    }
    if (!StderrWanted(sink)) return;
    std::string utf8 = AnsiToUtf8(text);
    std::fwrite(utf8.data(), 1, utf8.size(), stderr);
    std::fflush(stderr);
}

void OutputDebugStringW(std::wstring_view text) { OutputDebugString(WideToAnsi(text)); }

void SetDebugOutputToStderr(bool enabled) {
    Sink& sink = TheSink();
    std::lock_guard guard(sink.lock);
    sink.envRead = true;
    sink.toStderr = enabled;
}

// Nested captures: the newest one collects; the older one's text is kept aside and restored.
DebugOutputCapture::DebugOutputCapture() {
    Sink& sink = TheSink();
    std::lock_guard guard(sink.lock);
    previous_ = sink.capture;
    saved_ = std::move(sink.captured);
    sink.captured.clear();
    sink.capture = this;
}

DebugOutputCapture::~DebugOutputCapture() {
    Sink& sink = TheSink();
    std::lock_guard guard(sink.lock);
    sink.capture = previous_;
    sink.captured = std::move(saved_);
}

std::string DebugOutputCapture::Text() const {
    Sink& sink = TheSink();
    std::lock_guard guard(sink.lock);
    // While a newer capture is collecting, this one's text sits in the newer one's saved_, so an
    // empty string is returned.
    return sink.capture == this ? sink.captured : std::string();
}

void DebugOutputCapture::Clear() {
    Sink& sink = TheSink();
    std::lock_guard guard(sink.lock);
    // Does nothing while a newer capture is collecting.
    if (sink.capture == this) sink.captured.clear();
}

}  // namespace platform
