// Opening web addresses: only http and https, the address as one argument of a real opener.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <thread>

#include "platform/ShellExecute.h"
#include "tests/support/TempDir.h"

using namespace platform;
using testsupport::TempDir;

namespace {

// An opener that runs the shell commands given, the address its first argument.
std::string OpenerRunning(const TempDir& dir, const std::string& commands) {
    const auto opener = dir / "opener";
    testsupport::WriteFile(opener, "#!/bin/sh\n" + commands + "\n");
    ::chmod(opener.c_str(), 0755);
    return opener.string();
}

// The file an opener writes, once it is there (within five seconds) and written.
std::string RecordOnceWritten(const std::filesystem::path& record) {
    for (int i = 0; i < 500 && !std::filesystem::exists(record); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return std::filesystem::exists(record) ? testsupport::ReadFile(record) : std::string();
}

}  // namespace

TEST(ShellExecuteTest, OnlyAbsoluteHttpAndHttpsAddressesAreOpenable) {
    struct Case {
        const char* url;
        bool openable;
    } cases[] = {
        {"http://example.com/", true},        {"https://example.com/a?b=c#d", true},
        {"HTTPS://Example.com", true},        {"javascript:void(0)", false},
        {"file:///etc/passwd", false},        {"ftp://example.com/", false},
        {"http://", false},                   {"https:///path", false},
        {"https://a b.com/", false},          {"https://a.com/\nx", false},
        {"  https://a.com/", false},          {"about:blank", false},
        {"-https://a.com", false},            {"", false},
    };
    for (const Case& c : cases) EXPECT_EQ(IsOpenableUrl(c.url), c.openable) << c.url;
}

TEST(ShellExecuteTest, TheOpenerGetsTheAddressAsItsOneArgument) {
    TempDir dir;
    auto record = dir / "args";
    std::string previous = SetUrlOpener(OpenerRunning(dir, "printf '%s\\n' \"$#\" \"$@\" > '" + record.string() + "'"));
    EXPECT_FALSE(ShellOpenUrl("javascript:alert(1)"));
    EXPECT_FALSE(ShellOpenUrl("https://example.com/a b"));
    ASSERT_TRUE(ShellOpenUrl("https://example.com/a;b$(touch_x)&c='d'"));
    EXPECT_EQ(RecordOnceWritten(record), "1\nhttps://example.com/a;b$(touch_x)&c='d'\n");
    EXPECT_FALSE(std::filesystem::exists(dir / "touch_x"));
    SetUrlOpener(previous);
}

// The opener, and the browser it may start, may outlive the launcher: it leads a session of its own,
// which no hang-up of the launcher's terminal reaches. It writes its pid and its session (field 6 of
// its /proc entry).
TEST(ShellExecuteTest, TheOpenerLeadsASessionOfItsOwn) {
    TempDir dir;
    auto record = dir / "session";
    const std::string writeSession =
        "read -r _ _ _ _ _ session _ </proc/$$/stat; echo \"$$ $session\" > '" + record.string() + "'";
    std::string previous = SetUrlOpener(OpenerRunning(dir, writeSession));
    ASSERT_TRUE(ShellOpenUrl("https://example.com/"));
    std::istringstream written(RecordOnceWritten(record));
    int pid = 0, session = -1;
    EXPECT_TRUE(written >> pid >> session) << "the opener wrote its session";
    EXPECT_EQ(session, pid);
    SetUrlOpener(previous);
}
