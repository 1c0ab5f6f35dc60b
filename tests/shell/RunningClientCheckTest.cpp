// The running-client check against real programs: a copy of sleep named like the game client or
// the sender, asked about, ended or left alone; the waits run on the fake clock.
#include "shell/RunningClientCheck.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <vector>

#include "platform/Clock.h"
#include "platform/Process.h"
#include "shell/LauncherMsg.h"
#include "tests/support/TempDir.h"

namespace {

class RunningClient : public ::testing::Test {
protected:
    // Starts a copy of sleep under name; it runs until ended.
    std::unique_ptr<platform::Process> StartProgram(const std::string& name) {
        std::filesystem::path copy = folder_ / name;
        std::filesystem::copy_file("/bin/sleep", copy, std::filesystem::copy_options::overwrite_existing);
        return platform::Process::Start(platform::ProcessStart(copy.string(), {"300"}));
    }
    ClientCheckResult Check(const std::string& client, const std::string& sender, std::vector<int> answers) {
        return platform::RunAdvancing(clock_, [&] {
            return RunningClientCheck(client, sender, [&](int code) {
                asked_.push_back(code);
                int answer = answers.empty() ? UpdateQuestion::kDeclined : answers.front();
                if (!answers.empty()) answers.erase(answers.begin());
                return answer;
            });
        });
    }
    testsupport::TempDir folder_;
    platform::FakeClock clock_;
    std::vector<int> asked_;
};

TEST_F(RunningClient, NothingRunningAsksNothing) {
    EXPECT_EQ(Check("VornAbsentClient.exe", "VornAbsentSender.exe", {}), ClientCheckResult::kClear);
    EXPECT_TRUE(asked_.empty());
}

TEST_F(RunningClient, OkEndsTheClientAndTheSender) {
    auto client = StartProgram("VornClientA");
    auto sender = StartProgram("VornSenderA");
    ASSERT_TRUE(client && sender);
    // The check looks again after a wait that the fake clock makes instant, so a program may still be
    // dying then: it is asked about once more, and OK goes on.
    const std::vector<int> answers(3, UpdateQuestion::kOk);
    EXPECT_EQ(Check("vornclienta.exe", "VORNSENDERA.EXE", answers), ClientCheckResult::kClear);
    ASSERT_FALSE(asked_.empty());
    EXPECT_EQ(asked_.front(), UpdateQuestion::kClientRunning);
    for (std::size_t i = 1; i < asked_.size(); ++i) EXPECT_EQ(asked_[i], UpdateQuestion::kCloseFailed);
    EXPECT_TRUE(client->Wait(5000));
    EXPECT_TRUE(sender->Wait(5000));
}

TEST_F(RunningClient, ClosingTheQuestionLeavesTheClientRunning) {
    auto client = StartProgram("VornClientB");
    ASSERT_TRUE(client);
    EXPECT_EQ(Check("VornClientB.exe", "", {UpdateQuestion::kDeclined}), ClientCheckResult::kDeclined);
    EXPECT_FALSE(client->Wait(0));
    client->Terminate();
}

TEST_F(RunningClient, AnEmptySenderNameMatchesNothing) {
    auto other = StartProgram("VornSomethingElse");
    ASSERT_TRUE(other);
    EXPECT_EQ(Check("VornAbsentClient.exe", "", {}), ClientCheckResult::kClear);
    EXPECT_TRUE(asked_.empty()) << "a program with any name is not the sender";
    EXPECT_FALSE(other->Wait(0));
    other->Terminate();
}

// The launcher itself, named like the client: asked about, never ended; its survival is reported.
// The check runs in a copy of this program under a name of its own, so that no other test program
// running meanwhile carries that name.
TEST_F(RunningClient, TheLauncherItselfIsNeverEndedAndItsSurvivalIsReported) {
    struct Case {
        const char* answers;
        int exitCode;
    } cases[] = {{"3,3", 0}, {"3,4", 0}};
    std::filesystem::path self = folder_ / ("VornSelfCheck" + std::to_string(platform::CurrentUserId()) + "x");
    std::filesystem::copy_file("/proc/self/exe", self);
    for (const Case& c : cases) {
        platform::ProcessStart start(self.string(), {"--gtest_filter=SelfCheck.*"});
        start.environment = std::vector<std::string>{std::string("VORN_SELF_CHECK=") + c.answers};
        auto child = platform::Process::Start(start);
        ASSERT_TRUE(child);
        ASSERT_TRUE(child->Wait(60000));
        EXPECT_EQ(child->ExitCode(), std::optional<int>(c.exitCode)) << c.answers;
    }
}

// Runs only in the copy started above: the check with this program's own name.
TEST(SelfCheck, OwnNameIsAskedAboutButNotEnded) {
    const char* answers = std::getenv("VORN_SELF_CHECK");
    if (answers == nullptr) GTEST_SKIP() << "runs in the copy of RunningClient.TheLauncherItself...";
    std::vector<int> given = {answers[0] - '0', answers[2] - '0'};
    std::string own = std::filesystem::read_symlink("/proc/self/exe").filename().string();
    platform::FakeClock clock;
    std::vector<int> asked;
    ClientCheckResult result = platform::RunAdvancing(clock, [&] {
        return RunningClientCheck(own, "", [&](int code) {
            asked.push_back(code);
            return given[asked.size() - 1];
        });
    });
    EXPECT_EQ(asked, (std::vector<int>{UpdateQuestion::kClientRunning, UpdateQuestion::kCloseFailed}));
    EXPECT_EQ(result, given[1] == UpdateQuestion::kOk ? ClientCheckResult::kClear : ClientCheckResult::kDeclined);
}

}  // namespace
