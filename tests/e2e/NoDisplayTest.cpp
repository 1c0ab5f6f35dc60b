// The real `vorn` started from an installation where no display can be opened: an unset, empty or
// unserved DISPLAY, or a Wayland socket that is not there. Each time the player reads one clear line
// and the launcher ends with code 1, never with an abort.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tests/e2e/E2eSupport.h"

namespace fs = std::filesystem;

namespace {

constexpr int kEndMs = 30000;
constexpr const char* kNoDisplayLine = "vorn: no display can be opened\n";

// A display number that no X server on this machine serves: neither its socket nor its lock is there.
std::string UnservedDisplay() {
    for (int number = 987; number < 1087; ++number) {
        const std::string n = std::to_string(number);
        if (!fs::exists("/tmp/.X11-unix/X" + n) && !fs::exists("/tmp/.X" + n + "-lock")) return ":" + n;
    }
    return ":987";
}

struct NoDisplay {
    const char* name;
    e2e::Environment settings;  // added to an environment without DISPLAY and WAYLAND_DISPLAY
};

class NoDisplayTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!VORN_LAUNCHER_BUILT) GTEST_SKIP() << "the launcher program is not part of the build yet";
        install_ = std::make_unique<e2e::Installation>(e2e::InstallOptions{.patches = 0, .versionServer = false});
    }
    e2e::Output StartWith(const e2e::Environment& settings) const {
        e2e::Environment environment = e2e::EnvironmentWith(install_->LauncherEnv());
        std::erase_if(environment, [](const std::string& entry) {
            return entry.starts_with("DISPLAY=") || entry.starts_with("WAYLAND_DISPLAY=");
        });
        environment.insert(environment.end(), settings.begin(), settings.end());
        return e2e::Run({(install_->folder() / "vorn").string()}, environment, kEndMs);
    }
    std::unique_ptr<e2e::Installation> install_;
};

}  // namespace

TEST_F(NoDisplayTest, EveryDisplayThatCannotBeOpenedIsNamedInOneLineAndEndsWithCodeOne) {
    const std::vector<NoDisplay> cases = {
        {"no DISPLAY", {}},
        {"an empty DISPLAY", {"DISPLAY="}},
        {"a DISPLAY no server serves", {"DISPLAY=" + UnservedDisplay()}},
        {"a Wayland socket that is not there", {"WAYLAND_DISPLAY=vorn-no-compositor"}},
        {"both unusable", {"DISPLAY=" + UnservedDisplay(), "WAYLAND_DISPLAY=vorn-no-compositor"}},
    };
    for (const NoDisplay& c : cases) {
        SCOPED_TRACE(c.name);
        const e2e::Output run = StartWith(c.settings);
        EXPECT_EQ(run.code, 1) << "not an abort (134) nor a hang (-1)";
        EXPECT_EQ(run.text, kNoDisplayLine) << "the one line and nothing else";
    }
}
