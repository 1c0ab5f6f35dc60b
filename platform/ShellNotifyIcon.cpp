/*
 * Keeps the process's notification icons in one list guarded by one mutex, applies
 * Shell_NotifyIcon's add, modify and delete to it, and passes each change to the window back end
 * when one is installed. The back end answers through the Deliver functions, which record whether
 * the tray embedded or offered an icon, wake any waiting threads through IconsChanged, and post
 * the icon's callback message to its window. The query functions and WaitNotifyIconEmbedded read
 * those same flags under the lock.
 */
#include "platform/ShellNotifyIcon.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>

#include "platform/Clock.h"
#include "platform/Message.h"
#include "platform/Window.h"
#include "platform/WindowBackend.h"

namespace platform {

namespace {

std::mutex& IconsLock() {
    static std::mutex lock;
    return lock;
}

// Notified, under IconsLock(), whenever a tray's answer arrives or an icon goes.
std::condition_variable& IconsChanged() {
    static std::condition_variable changed;
    return changed;
}

std::vector<NotifyIconState>& Icons() {
    static std::vector<NotifyIconState> icons;
    return icons;
}

// Under IconsLock().
NotifyIconState* FindIconLocked(HWND hWnd, UINT uID) {
    auto& icons = Icons();
    auto it = std::find_if(icons.begin(), icons.end(),
                           [&](const NotifyIconState& i) { return i.data.hWnd == hWnd && i.data.uID == uID; });
    return it == icons.end() ? nullptr : &*it;
}

// Posts the icon's callback message, when it has one, with the notice as lParam.
void PostCallback(HWND hWnd, UINT uID, UINT notice) {
    // The callback number is copied under the lock and posted after it is released, so PostMessage
    // never runs with IconsLock held.
    UINT callback;
    {
        std::lock_guard<std::mutex> lock(IconsLock());
        NotifyIconState* icon = FindIconLocked(hWnd, uID);
        if (!icon || !(icon->data.uFlags & NIF_MESSAGE)) return;
        callback = icon->data.uCallbackMessage;
    }
    PostMessage(hWnd, callback, WPARAM(uID), LPARAM(notice));
}

// uFlags accumulate: an icon added with NIF_MESSAGE and later modified with NIF_TIP carries both
// flags, so its callback stays in effect.
void CopyNamedMembers(const NOTIFYICONDATA& from, NOTIFYICONDATA& to) {
    if (from.uFlags & NIF_MESSAGE) to.uCallbackMessage = from.uCallbackMessage;
    if (from.uFlags & NIF_ICON) to.hIcon = from.hIcon;
    if (from.uFlags & NIF_TIP) to.szTip = from.szTip;
    if (from.uFlags & NIF_INFO) {
        to.szInfo = from.szInfo;
        to.szInfoTitle = from.szInfoTitle;
        to.dwInfoFlags = from.dwInfoFlags;
    }
    to.uFlags |= from.uFlags;
}

}  // namespace

BOOL Shell_NotifyIcon(DWORD message, const NOTIFYICONDATA* data) {
    if (!data) return FALSE;
    NotifyIconState shown;
    {
        std::lock_guard<std::mutex> lock(IconsLock());
        NotifyIconState* icon = FindIconLocked(data->hWnd, data->uID);
        switch (message) {
        case NIM_ADD: {
            // A second icon with the same window and id is refused, as is one for a window that no
            // longer exists.
            if (icon || !IsWindow(data->hWnd)) return FALSE;
            NotifyIconState added;
            added.data.cbSize = data->cbSize;
            added.data.hWnd = data->hWnd;
            added.data.uID = data->uID;
            CopyNamedMembers(*data, added.data);
            // Without a back end there is no tray to ask, so the icon counts as offered at once.
            added.offered = GetWindowBackend() == nullptr;
            Icons().push_back(added);
            // shown is a copy, so the back end gets a stable value even after the list changes.
            shown = added;
            break;
        }
        case NIM_MODIFY:
            if (!icon) return FALSE;
            CopyNamedMembers(*data, icon->data);
            shown = *icon;
            break;
        case NIM_DELETE: {
            if (!icon) return FALSE;
            auto& icons = Icons();
            // The element's index is recovered from the pointer into the vector's storage.
            icons.erase(icons.begin() + (icon - icons.data()));
            // Waiters in WaitNotifyIconEmbedded wake and, finding the icon gone, return false.
            IconsChanged().notify_all();
            if (WindowBackend* backend = GetWindowBackend()) backend->NotifyIconRemoved(data->hWnd, data->uID);
            return TRUE;
        }
        default:
            return FALSE;
        }
        // Still under the lock, so that the back end sees the changes of one icon in their order.
        if (WindowBackend* backend = GetWindowBackend()) backend->NotifyIconChanged(shown);
    }
    return TRUE;
}

bool IsNotifyIconEmbedded(HWND hWnd, UINT uID) {
    std::lock_guard<std::mutex> lock(IconsLock());
    NotifyIconState* icon = FindIconLocked(hWnd, uID);
    return icon && icon->embedded;
}

bool IsNotifyIconOffered(HWND hWnd, UINT uID) {
    std::lock_guard<std::mutex> lock(IconsLock());
    NotifyIconState* icon = FindIconLocked(hWnd, uID);
    return icon && icon->offered;
}

bool IsNotifyIconRefused(HWND hWnd, UINT uID) {
    // Without a back end every icon counts as refused. With one, an icon counts as refused only
    // once the tray has answered without embedding it; an unknown icon is never refused.
    if (!GetWindowBackend()) return true;
    std::lock_guard<std::mutex> lock(IconsLock());
    NotifyIconState* icon = FindIconLocked(hWnd, uID);
    return icon && icon->answered && !icon->embedded;
}

bool WaitNotifyIconEmbedded(HWND hWnd, UINT uID, std::uint32_t timeoutMs) {
    std::unique_lock<std::mutex> lock(IconsLock());
    // Without a back end no answer can ever arrive, so the call returns false instead of waiting
    // until the deadline.
    if (!GetWindowBackend()) return false;
    WaitUntil(IconsChanged(), lock, DeadlineAfter(timeoutMs), [&] {
        NotifyIconState* icon = FindIconLocked(hWnd, uID);
        return !icon || icon->answered;
    });
    NotifyIconState* icon = FindIconLocked(hWnd, uID);
    return icon && icon->embedded;
}

// Returns a copy, so callers can read it without holding the lock.
std::vector<NotifyIconState> ListNotifyIcons() {
    std::lock_guard<std::mutex> lock(IconsLock());
    return Icons();
}

void DeliverNotifyIconEmbedded(HWND hWnd, UINT uID, bool embedded) {
    bool lost = false;
    {
        std::lock_guard<std::mutex> lock(IconsLock());
        NotifyIconState* icon = FindIconLocked(hWnd, uID);
        if (!icon) return;
        // Only a change from embedded to not embedded counts as lost; a first refusal posts
        // nothing.
        lost = icon->embedded && !embedded;
        icon->embedded = embedded;
        icon->answered = true;
        IconsChanged().notify_all();
    }
    // Posted after the lock is released, because PostCallback takes the same non-recursive mutex.
    if (lost) PostCallback(hWnd, uID, NIN_TRAYLOST);
}

void DeliverNotifyIconOffered(HWND hWnd, UINT uID) {
    std::lock_guard<std::mutex> lock(IconsLock());
    if (NotifyIconState* icon = FindIconLocked(hWnd, uID)) icon->offered = true;
}

// The mouse message goes to the window as lParam and the icon id as wParam, and only when the icon
// has NIF_MESSAGE.
void DeliverNotifyIconClick(HWND hWnd, UINT uID, UINT mouseMessage) { PostCallback(hWnd, uID, mouseMessage); }

}  // namespace platform
