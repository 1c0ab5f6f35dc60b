/*
 * Tests the debug-output sink that OutputDebugString and OutputDebugStringW write into. While a
 * DebugOutputCapture exists, it collects the texts, and wide text arrives as GBK bytes. When
 * captures nest, the innermost one takes the text. Copying to standard error can be switched by a
 * call or by an environment variable read at the first output, and such copies are written as
 * UTF-8.
 */
#include "platform/DebugOutput.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "tests/support/TempDir.h"

namespace {

using namespace platform;

TEST(DebugOutput, CaptureCollectsTextsInOrder) {
    DebugOutputCapture capture;
    OutputDebugString("first\n");
    OutputDebugStringW(L"\u4E2D\n");
    // The wide character is stored as its two GBK bytes.
    EXPECT_EQ(capture.Text(), "first\n\xD6\xD0\n");
    capture.Clear();
    EXPECT_EQ(capture.Text(), "");
}

TEST(DebugOutput, CapturesNest) {
    DebugOutputCapture outer;
    OutputDebugString("a");
    {
        DebugOutputCapture inner;
        OutputDebugString("b");
        EXPECT_EQ(inner.Text(), "b");
    }
    OutputDebugString("c");
    // The outer capture missed "b", which went only to the inner capture while that existed.
    EXPECT_EQ(outer.Text(), "ac");
}

TEST(DebugOutput, TextsFromThreadsStayWhole) {
    DebugOutputCapture capture;
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < 50; ++i) OutputDebugString("thread " + std::to_string(t) + " line " + std::to_string(i) + "\n");
        });
    }
    for (auto& thread : threads) thread.join();
    std::istringstream lines(capture.Text());
    std::set<std::string> seen;
    for (std::string line; std::getline(lines, line);) seen.insert(line);
    // 6 threads × 50 lines gives 300 distinct lines; a torn or merged line would change the set.
    EXPECT_EQ(seen.size(), 300u);
    for (int t = 0; t < 6; ++t) EXPECT_EQ(seen.count("thread " + std::to_string(t) + " line 49"), 1u);
}

TEST(DebugOutput, StandardErrorGetsUtf8WhenAsked) {
    SetDebugOutputToStderr(false);
    testing::internal::CaptureStderr();
    OutputDebugString("silent\n");
    SetDebugOutputToStderr(true);
    OutputDebugString("\xD6\xD0\xCE\xC4 shown\n");
    SetDebugOutputToStderr(false);
    // Only the text written while the switch was on appears on standard error, converted from GBK
    // to UTF-8.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "\xE4\xB8\xAD\xE6\x96\x87 shown\n");
}

// The switch is read at the first call, so it is tried in a fresh run of this program.
TEST(DebugOutput, EnvironmentSwitchesStandardErrorOn) {
    // The child run, started below with this variable set, only writes one line.
    if (std::getenv("VORN_DEBUG_OUTPUT_CHILD") != nullptr) {
        OutputDebugString("from the child\n");
        return;
    }
    testsupport::TempDir dir;
    const std::string command = "VORN_DEBUG_OUTPUT_CHILD=1 VORN_DEBUG_STDERR=" ;
    for (const char* value : {"1", "0"}) {
        const std::string errors = (dir / (std::string("stderr") + value)).string();
        // Reruns this same executable through /proc/<pid>/exe, filtered to this one test, and
        // sends its standard error to a file.
        const std::string line = command + value + " /proc/" + std::to_string(getpid()) +
                                 "/exe --gtest_filter=DebugOutput.EnvironmentSwitchesStandardErrorOn >/dev/null 2>" +
                                 errors;
        ASSERT_EQ(std::system(line.c_str()), 0) << line;
        const std::string text = testsupport::ReadFile(errors);
        // The child's line appears only when VORN_DEBUG_STDERR is 1.
        EXPECT_EQ(text.find("from the child") != std::string::npos, std::string(value) == "1") << text;
    }
}

}  // namespace
