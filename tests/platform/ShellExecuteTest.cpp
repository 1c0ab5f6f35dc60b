// Opening web addresses: only http and https, the address as one argument of a real opener.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "platform/ShellExecute.h"
#include "tests/support/TempDir.h"

using namespace platform;
using testsupport::TempDir;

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
    auto opener = dir / "opener";
    testsupport::WriteFile(opener, "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > '" + record.string() + "'\n");
    ::chmod(opener.c_str(), 0755);
    std::string previous = SetUrlOpener(opener.string());
    EXPECT_FALSE(ShellOpenUrl("javascript:alert(1)"));
    EXPECT_FALSE(ShellOpenUrl("https://example.com/a b"));
    ASSERT_TRUE(ShellOpenUrl("https://example.com/a;b$(touch_x)&c='d'"));
    for (int i = 0; i < 500 && !std::filesystem::exists(record); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(testsupport::ReadFile(record), "1\nhttps://example.com/a;b$(touch_x)&c='d'\n");
    EXPECT_FALSE(std::filesystem::exists(dir / "touch_x"));
    SetUrlOpener(previous);
}
