// The running-client check against real programs: a copy of sleep named like the game client or
// the sender, asked about, ended or left alone; the waits run on the fake clock.
#include "shell/RunningClientCheck.h"

#include <gtest/gtest.h>

#include <filesystem>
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
    EXPECT_EQ(Check("vornclienta.exe", "VORNSENDERA.EXE", {UpdateQuestion::kOk}), ClientCheckResult::kClear);
    EXPECT_EQ(asked_, std::vector<int>{UpdateQuestion::kClientRunning});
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

TEST_F(RunningClient, TheLauncherItselfIsNeverEnded) {
    // The client's name is this very program's: it is asked about, but never ended.
    std::string own = std::filesystem::read_symlink("/proc/self/exe").filename().string();
    EXPECT_EQ(Check(own, "", {UpdateQuestion::kOk, UpdateQuestion::kOk}), ClientCheckResult::kClear);
    EXPECT_EQ(asked_, (std::vector<int>{UpdateQuestion::kClientRunning, UpdateQuestion::kCloseFailed}));
}

TEST_F(RunningClient, ASurvivorIsReportedAndDecliningStopsTheUpdate) {
    std::string own = std::filesystem::read_symlink("/proc/self/exe").filename().string();
    EXPECT_EQ(Check(own, "", {UpdateQuestion::kOk, UpdateQuestion::kDeclined}), ClientCheckResult::kDeclined);
}

}  // namespace
