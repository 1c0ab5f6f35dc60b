#pragma once
// The main window's message vocabulary and its two countdown timers.
#include <cstdint>

#include "platform/Message.h"

namespace LauncherMsg {
using platform::UINT;
using platform::WM_USER;

inline constexpr UINT kTrayNotify = WM_USER + 1;       // wParam icon id, lParam mouse message
inline constexpr UINT kCentre = WM_USER + 98;          // from outside
inline constexpr UINT kHideToTray = WM_USER + 99;      // from outside
inline constexpr UINT kShow = WM_USER + 100;
inline constexpr UINT kLeave = WM_USER + 101;
inline constexpr UINT kShowPage = WM_USER + 102;       // wParam kShowPageTag, lParam page (non-zero)
inline constexpr UINT kMinimise = WM_USER + 103;       // from outside
inline constexpr UINT kShowGame = WM_USER + 105;       // from outside: wParam game index, lParam kShowGameTag
inline constexpr UINT kRetry = WM_USER + 110;
inline constexpr UINT kProgressBase = WM_USER + 112;   // wParam game index, lParam base
inline constexpr UINT kProgressWeight = WM_USER + 113; // wParam game index, lParam weight
inline constexpr UINT kStopped = WM_USER + 114;
inline constexpr UINT kReady = WM_USER + 115;
inline constexpr UINT kQuestion = WM_USER + 116;       // sent: wParam UpdateQuestion*
inline constexpr UINT kWebPage = WM_USER + 118;        // from outside: lParam 1 or 2
inline constexpr UINT kUpdateStarted = WM_USER + 119;
inline constexpr UINT kTileLogin = WM_USER + 121;
inline constexpr UINT kResProgress = WM_USER + 122;    // sent: wParam ResProgressMessage*, lParam kResProgressTag
inline constexpr UINT kClientInstalled = WM_USER + 123;
inline constexpr UINT kCheckFailed = WM_USER + 125;
inline constexpr UINT kDownloadStarts = WM_USER + 127;
inline constexpr UINT kPageLoaded = WM_USER + 129;
inline constexpr UINT kNnProgress = WM_USER + 300;     // sent: wParam NnProgress*, lParam 999
inline constexpr UINT kUnpackProgress = WM_USER + 301; // sent: wParam UnpackProgressRecord*, lParam 888

// Inside the process only: a worker hands the user-interface thread a piece of its work (sent,
// wParam a std::function<void()>*, lParam kWorkerCallTag), and a worker's road continues on the
// user-interface thread once the worker has ended (posted, wParam a Continuation).
inline constexpr UINT kWorkerCall = WM_USER + 401;
inline constexpr UINT kContinue = WM_USER + 402;
// Posted when a worker (wParam its serial, from 1) or the client download (wParam 0) has ended.
inline constexpr UINT kWorkerEnded = WM_USER + 405;
// Posted by the main window to itself as it starts: its first frame goes to the screen, then the
// rest of the start (hidden pages, news view, version check) follows.
inline constexpr UINT kFinishStart = WM_USER + 404;

inline constexpr platform::WPARAM kShowPageTag = 888;
inline constexpr platform::LPARAM kShowGameTag = 777;
inline constexpr platform::LPARAM kResProgressTag = 5556;
inline constexpr platform::LPARAM kNnProgressTag = 999;
inline constexpr platform::LPARAM kUnpackProgressTag = 888;
inline constexpr platform::LPARAM kWorkerCallTag = 4242;
// kRetry's wParam when the client download failed because the disk is full.
inline constexpr platform::WPARAM kRetryDiskFull = 1;

// The codes that outside programs may send through the published window.
inline constexpr UINT kOutsideCodes[] = {kCentre, kHideToTray, kMinimise, kShowGame, kWebPage};
}  // namespace LauncherMsg

namespace LauncherTimer {
inline constexpr platform::UINT_PTR kRetryCountdown = 10999;  // 1 s, counts 10 down to 1, then retries
inline constexpr platform::UINT_PTR kWebCountdown = 11999;    // 1 s, returns to the start page after 3
inline constexpr platform::UINT kPeriodMs = 1000;
// Watches for a termination request (a termination signal) so that the window closes in order.
inline constexpr platform::UINT_PTR kTerminationWatch = 12999;
inline constexpr platform::UINT kTerminationWatchMs = 200;
// Waits for a tray to take the icon before the window hides in it: 30 s from when the desktop side
// put the icon up (a loaded desktop's tray can take seconds), and at most 30 s for it to get there.
inline constexpr platform::UINT_PTR kTrayWait = 12998;
inline constexpr platform::UINT kTrayWaitMs = 100;
inline constexpr int kTrayWaitTicks = 300;
inline constexpr int kTrayOfferTicks = 300;
inline constexpr int kRetrySeconds = 10;
inline constexpr int kWebSeconds = 3;
}  // namespace LauncherTimer

// The question an update thread asks with kQuestion; the sender waits for the answer.
struct UpdateQuestion {
    enum Code : std::uint16_t { kClientRunning = 0, kCloseFailed = 1, kUnpackFailed = 2 };
    enum Answer : std::uint16_t { kNone = 0, kOk = 3, kDeclined = 4 };
    std::uint16_t code = 0;
    std::uint16_t answer = kNone;
};
