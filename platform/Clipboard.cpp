// The clipboard: the back end's desktop clipboard, or a process-wide text without one.
#include "platform/Clipboard.h"

#include <mutex>

#include "platform/CodePage.h"
#include "platform/Message.h"
#include "platform/WindowBackend.h"

namespace platform {
namespace {

// One clipboard for the whole process, guarded by one mutex. It is owned by a thread's message
// queue, not by the HWND passed to OpenClipboard, which is ignored.
struct ClipboardState {
    std::mutex mutex;
    // Zero means closed.
    QueueId openBy = 0;
    std::optional<std::string> text;  // GBK, used when no back end keeps the text
};

ClipboardState& State() {
    static ClipboardState state;
    return state;
}

bool OpenHere(ClipboardState& s) { return s.openBy != 0 && s.openBy == GetCurrentQueueId(); }

}  // namespace

BOOL OpenClipboard(HWND) {
    QueueId me = GetCurrentQueueId();
    ClipboardState& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    // The owning thread can open it again without nesting, so a single CloseClipboard closes it.
    if (s.openBy != 0 && s.openBy != me) return FALSE;
    s.openBy = me;
    return TRUE;
}

BOOL CloseClipboard() {
    ClipboardState& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (!OpenHere(s)) return FALSE;
    s.openBy = 0;
    return TRUE;
}

BOOL EmptyClipboard() {
    ClipboardState& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (!OpenHere(s)) return FALSE;
    s.text.reset();
    // The back end is emptied by writing an empty string, which is why an empty back-end read
    // below counts as no text.
    if (WindowBackend* b = GetWindowBackend()) b->WriteClipboardUtf8("");
    return TRUE;
}

std::optional<std::string> GetClipboardText() {
    ClipboardState& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (!OpenHere(s)) return std::nullopt;
    if (WindowBackend* b = GetWindowBackend()) {
        // A back end that reads nullopt falls through to the text kept in the process.
        if (auto utf8 = b->ReadClipboardUtf8()) {
            if (utf8->empty()) return std::nullopt;
            return Utf8ToAnsi(*utf8);
        }
    }
    return s.text;
}

BOOL SetClipboardText(const std::string& gbk) {
    ClipboardState& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (!OpenHere(s)) return FALSE;
    // The process copy is kept even when a back end exists, for when its read yields nothing.
    s.text = gbk;
    if (WindowBackend* b = GetWindowBackend()) b->WriteClipboardUtf8(AnsiToUtf8(gbk));
    return TRUE;
}

}  // namespace platform
