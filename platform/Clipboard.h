#pragma once
// The clipboard, text only (CF_TEXT: GBK bytes). A window opens it, reads or replaces its text and
// closes it again; only one window has it open at a time. With the GTK back end the text is the
// desktop's clipboard (converted between GBK and UTF-8); without one it lives in the process.
#include <optional>
#include <string>

#include "platform/WinTypes.h"

namespace platform {

enum : UINT { CF_TEXT = 1 };

// FALSE while another thread has it open.
BOOL OpenClipboard(HWND owner);
BOOL CloseClipboard();
// Removes the text; needs the clipboard open by the calling thread.
BOOL EmptyClipboard();
// The CF_TEXT data (GBK), nullopt when there is none or the clipboard is not open by this thread.
std::optional<std::string> GetClipboardText();
// Replaces the text; needs the clipboard open by the calling thread.
BOOL SetClipboardText(const std::string& gbk);

}  // namespace platform
