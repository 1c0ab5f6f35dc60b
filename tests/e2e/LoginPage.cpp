#include "tests/e2e/LoginPage.h"

#include <filesystem>

namespace fs = std::filesystem;

namespace e2e {

namespace {

// A text in a box (its hint, a typed name) changes more pixels than the blinking caret does.
constexpr int kTextPixels = 100;
constexpr int kTypedMs = 20000;

}  // namespace

bool ClickAndType(const Desktop& desktop, const Rect& box, const std::string& text) {
    const Picture unfocused = desktop.Screenshot("login_focus");
    if (!desktop.Click(box.x + box.width / 2, box.y + box.height / 2)) return false;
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
