/*
 * Shows a login message through the installed hook when there is one, otherwise as a modal skinned
 * box with OK; the hook is read and swapped under one mutex.
 */
#include "login/LoginMessageBox.h"

#include <mutex>

#include "platform/WindowDialog.h"
#include "ui/DlgMessageBox.h"

namespace {
std::mutex g_hookMutex;
std::function<void(const std::string&)> g_hook;
}  // namespace

void ShowLoginMessage(const std::string& text) {
    std::function<void(const std::string&)> hook;
    {
        std::lock_guard<std::mutex> lock(g_hookMutex);
        // The hook is copied and then called outside the lock, so a hook that installs another
        // hook cannot deadlock on g_hookMutex.
        hook = g_hook;
    }
    if (hook) {
        hook(text);
        return;
    }
    CDlgMessageBox box(nullptr);
    box.m_nType = platform::MB_OK;
    box.m_strText = text;
    box.DoModal();
}

std::function<void(const std::string&)> SetLoginMessageHook(std::function<void(const std::string&)> replacement) {
    std::lock_guard<std::mutex> lock(g_hookMutex);
    std::swap(g_hook, replacement);
    return replacement;
}
