#pragma once
// The toolkit's notification codes: what its controls send or post to their notify window, and
// what the translucent window handles.
#include "platform/Message.h"

namespace UiNotifyMsg {
using platform::UINT;
constexpr UINT kBrowserPageText = platform::WM_USER + 128;  // sent; lParam: const char*, valid during the call
constexpr UINT kPageLoaded = platform::WM_USER + 129;       // browser: sent to the owner; HTML view: posted to the main window
constexpr UINT kEditIdleHint = platform::WM_USER + 201;     // sent; lParam: the edit box's HWND
constexpr UINT kEditChanged = platform::WM_USER + 202;      // sent; lParam: the edit box's HWND
constexpr UINT kAccountHover = platform::WM_USER + 203;     // posted; lParam: the item's index
constexpr UINT kAccountLeave = platform::WM_USER + 204;     // posted; lParam: the item's index
constexpr UINT kAccountClick = platform::WM_USER + 205;     // posted; lParam: the item's index
constexpr UINT kTipHover = platform::WM_USER + 206;         // posted; wParam: normal image id, lParam: index
constexpr UINT kTipLeave = platform::WM_USER + 207;         // posted; wParam: normal image id, lParam: index
constexpr UINT kRedraw = platform::WM_USER + 444;           // wParam 1: ignored, else redraw the layered window
constexpr UINT kMinimize = platform::WM_USER + 445;         // minimise the two-layer window
constexpr UINT kRestore = platform::WM_USER + 446;          // restore the two-layer window and bring it to front
}  // namespace UiNotifyMsg
