/*
 * One process-wide handler sits behind a mutex. AfxMessageBox copies it under the lock and calls
 * it outside the lock, falling back to an ownerless skinned box when none is set.
 */
#include "ui/AfxMessageBox.h"

#include <mutex>

#include "ui/DlgMessageBox.h"

namespace {

std::mutex g_handlerLock;
MessageBoxHandler g_handler;

int ShowSkinnedBox(const std::string& text, platform::UINT type) {
    CDlgMessageBox box(nullptr);
    box.m_nType = type;
    box.m_strText = text;
    return static_cast<int>(box.DoModal());
}

}  // namespace

MessageBoxHandler SetMessageBoxHandler(MessageBoxHandler handler) {
    std::lock_guard<std::mutex> guard(g_handlerLock);
    // The swap leaves the previous handler in the argument, which is returned.
    std::swap(g_handler, handler);
    return handler;
}

int AfxMessageBox(const std::string& text, platform::UINT type) {
    MessageBoxHandler handler;
    {
        std::lock_guard<std::mutex> guard(g_handlerLock);
        handler = g_handler;
    }
    // The handler runs unlocked, so it may itself call SetMessageBoxHandler.
    return handler ? handler(text, type) : ShowSkinnedBox(text, type);
}
