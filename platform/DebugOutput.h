#pragma once
// OutputDebugString's stand-in. Texts go to the debug-output sink:
// - to standard error (converted from GBK to UTF-8) when $VORN_DEBUG_STDERR is "1" at the first call,
//   or after SetDebugOutputToStderr(true);
// - into a DebugOutputCapture's buffer while one exists (tests), instead of standard error;
// - nowhere otherwise.
// Every call is whole: texts from several threads never interleave.
#include <string>
#include <string_view>

namespace platform {

void OutputDebugString(std::string_view text);
void OutputDebugStringW(std::wstring_view text);  // converted to GBK

void SetDebugOutputToStderr(bool enabled);

// Collects every debug text while it lives. Captures nest: while a newer one lives, it alone
// collects, and the older one reads its own text again once the newer one is gone. Destroy them in
// the reverse order of their creation.
class DebugOutputCapture {
public:
    DebugOutputCapture();
    ~DebugOutputCapture();
    DebugOutputCapture(const DebugOutputCapture&) = delete;
    DebugOutputCapture& operator=(const DebugOutputCapture&) = delete;

    std::string Text() const;  // everything captured so far, in order
    void Clear();

private:
    DebugOutputCapture* previous_;
    std::string saved_;  // the older capture's text while this one collects
};

}  // namespace platform
