#pragma once
// Waiting for a window manager that a test started: one that has taken the screen (its selection
// WM_S<n>) is still starting until its event loop runs, and a window mapped meanwhile may never be
// shown. Every test that starts one waits here before it makes windows.
#include <chrono>
#include <functional>
#include <string>

namespace testsupport {

// What a wait does between two looks, for the time given: sleep, or serve the test thread's windows.
// False gives the wait up (the window manager awaited has ended).
using WaitStep = std::function<bool(std::chrono::milliseconds)>;

// Sleeps for the time given; never gives up.
bool SleepStep(std::chrono::milliseconds pause);

// Returns once a window manager has taken the screen of display (empty: $DISPLAY) and has handled,
// from its event loop, every request made to the server before the call (a caller that made windows
// synchronises its own connection first): it answers a change of the number of desktops, made and
// taken back here on a connection of our own. One that is still starting drops the request, so it is
// made again until answered. False when no answer came within limit or step gave up.
bool WindowManagerCaughtUp(const std::string& display, std::chrono::milliseconds limit,
                           const WaitStep& step = SleepStep);

}  // namespace testsupport
