#include "tests/e2e/LoginPage.h"

#include <filesystem>

namespace fs = std::filesystem;

namespace e2e {

namespace {

// A text in a box (its hint, a typed name) changes more pixels than the blinking caret does.
constexpr int kTextPixels = 100;
constexpr int kTypedMs = 20000;
// A box the page shows late, on a loaded machine.
constexpr int kBoxShowsMs = 60000;

// The skin's buttons are warm brown on a dark blue page.
int WarmPixels(const Picture& picture, const Rect& area) {
    return picture.Count(area, [](std::uint32_t c) { return int((c >> 16) & 0xFF) > int(c & 0xFF) + 30; });
}

// A box's hint and a name in it are light grey on the box's dark blue.
int LightPixels(const Picture& picture, const Rect& area) {
    return picture.Count(area, [](std::uint32_t c) { return ((c >> 16) & 0xFF) > 96 && ((c >> 8) & 0xFF) > 96 && (c & 0xFF) > 96; });
}

}  // namespace

bool LoginPageShows(const Picture& now, const Rect& startButton) {
    return WarmPixels(now, startButton) > startButton.width * startButton.height / 2;
}

Picture WaitForLoginPage(const Desktop& desktop, const Rect& startButton, const std::string& shot, int timeoutMs) {
    return desktop.WaitForScreen(shot, [&](const Picture& now) { return LoginPageShows(now, startButton); }, timeoutMs);
}

// A click before the box is on the screen reaches no box, and what is typed then is lost.
bool ClickAndType(const Desktop& desktop, const Rect& box, const std::string& text) {
    const auto boxShows = [&](const Picture& now) { return LightPixels(now, box) > kTextPixels; };
    const Picture unfocused = desktop.WaitForScreen("login_focus", boxShows, kBoxShowsMs);
    if (!boxShows(unfocused) || !desktop.Click(box.x + box.width / 2, box.y + box.height / 2)) return false;
    const Picture focused = desktop.WaitForScreen(
        "login_focus", [&](const Picture& now) { return now.Differences(unfocused, box) > kTextPixels; }, kTypedMs);
    return desktop.X({"/usr/bin/xdotool", "type", "--delay", "60", text}).code == 0 &&
           WaitUntil([&] { return desktop.Screenshot("login_focus").Differences(focused, box) > kTextPixels; },
                     kTypedMs);
}

bool PressEnter(const Desktop& desktop, const Rect& passwordBox) {
    return desktop.Click(passwordBox.x + passwordBox.width / 2, passwordBox.y + passwordBox.height / 2) &&
           desktop.X({"/usr/bin/xdotool", "sleep", "0.3", "key", "Return"}).code == 0;
}

std::string RememberedAccounts(const Installation& installation) {
    const fs::path plain = installation.home() / "rememberaccount.xml";
    const Output run = Run({VORN_TOOL_BIN, "unscramble",
                            (installation.folder() / "AutoPatch" / "rememberaccount.dat").string(), plain.string()},
                           EnvironmentWith({}));
    return run.code == 0 ? testsupport::ReadFile(plain) : "vorn-tool failed: " + run.text;
}

}  // namespace e2e
