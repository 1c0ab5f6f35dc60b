#pragma once
// What a player does on the launcher's login page, and what the launcher remembers of it.
#include <string>

#include "tests/e2e/E2eSupport.h"

namespace e2e {

// Whether the login page shows: its Start button (its place on the screen) warm brown on the page.
bool LoginPageShows(const Picture& now, const Rect& startButton);
// Waits until the login page shows, at most timeoutMs; the screen last shot.
Picture WaitForLoginPage(const Desktop& desktop, const Rect& startButton, const std::string& shot, int timeoutMs);
// Once a box of the page (its place on the screen) shows its hint or a name, clicks into it and, once
// it shows the caret in place of its hint, types text there, as a player does.
bool ClickAndType(const Desktop& desktop, const Rect& box, const std::string& text);
// Clicks into the password box and presses Enter.
bool PressEnter(const Desktop& desktop, const Rect& passwordBox);
// The installation's remembered-accounts file, unscrambled.
std::string RememberedAccounts(const Installation& installation);

}  // namespace e2e
