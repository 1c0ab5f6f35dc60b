#pragma once
// The tray icon, in place of Shell_NotifyIcon. The layer keeps the icons that the program added; the
// back end shows them in the desktop's tray (the GTK back end: any XEmbed tray) and reports whether a
// tray really holds each one and the clicks on it. Without a back end the icons are only records.
//
// A click on an icon posts its uCallbackMessage to its hWnd with wParam = uID and lParam = the mouse
// message (WM_LBUTTONDOWN, WM_RBUTTONDOWN, ...), as the shell does; a tray that drops an icon it held
// posts NIN_TRAYLOST the same way.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/Message.h"

namespace platform {

constexpr DWORD NIM_ADD = 0, NIM_MODIFY = 1, NIM_DELETE = 2;
constexpr UINT NIF_MESSAGE = 0x1, NIF_ICON = 0x2, NIF_TIP = 0x4, NIF_INFO = 0x10;
constexpr DWORD NIIF_INFO = 0x1;
// The lParam of an icon's callback message when the tray that held the icon let it go (its host
// quit): the icon shows nowhere until a tray takes it again. This layer's own notice, beside the
// mouse messages.
constexpr UINT NIN_TRAYLOST = WM_USER + 0x20;

struct NOTIFYICONDATA {
    DWORD cbSize = 0;
    HWND hWnd = 0;
    UINT uID = 0;
    UINT uFlags = 0;
    UINT uCallbackMessage = 0;
    HICON hIcon = 0;
    std::string szTip, szInfo, szInfoTitle;  // GBK
    DWORD dwInfoFlags = 0;
};

// NIM_ADD (FALSE when hWnd is not a window or the icon (hWnd, uID) is there already), NIM_MODIFY
// (the members that uFlags names; FALSE when the icon is not there) and NIM_DELETE (FALSE when it
// is not there).
BOOL Shell_NotifyIcon(DWORD message, const NOTIFYICONDATA* data);
// True only while a tray really holds the icon (the back end reports it).
bool IsNotifyIconEmbedded(HWND hWnd, UINT uID);
// True once the icon is up for a tray to take: the back end has offered it to the desktop's tray, or
// there was no back end to show it. A tray's time to answer counts from then.
bool IsNotifyIconOffered(HWND hWnd, UINT uID);
// True once it is known that no tray takes the icon now: there is no back end to show it, or the back
// end found no tray host on the desktop.
bool IsNotifyIconRefused(HWND hWnd, UINT uID);
// A tray takes an icon a moment after NIM_ADD: waits until one holds it (true), or until it is known
// that none will (no back end, no tray host, the icon deleted) or timeoutMs passed on the layer's
// clock (false). The caller's thread does not pump meanwhile.
bool WaitNotifyIconEmbedded(HWND hWnd, UINT uID, std::uint32_t timeoutMs);

// What the back end shows of one icon: the members last set, and whether a tray holds it.
struct NotifyIconState {
    NOTIFYICONDATA data;
    bool embedded = false;
    bool answered = false;  // the back end has told whether a tray holds it
    bool offered = false;   // up for a tray to take (IsNotifyIconOffered)
};
std::vector<NotifyIconState> ListNotifyIcons();

// From the back end (or tests, which stand in for a tray): a tray took or dropped the icon (a drop
// of a held icon posts NIN_TRAYLOST), or no tray can take it (embedded false right after the icon
// was added); the user clicked it (mouseMessage WM_LBUTTONDOWN, WM_RBUTTONDOWN, ...). Unknown
// icons are ignored.
void DeliverNotifyIconEmbedded(HWND hWnd, UINT uID, bool embedded);
// From the back end: the icon is up for the desktop's tray to take.
void DeliverNotifyIconOffered(HWND hWnd, UINT uID);
void DeliverNotifyIconClick(HWND hWnd, UINT uID, UINT mouseMessage);

}  // namespace platform
