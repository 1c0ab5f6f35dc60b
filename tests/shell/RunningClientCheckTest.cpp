// The running-client check against real programs: a copy of sleep named like the game client or
// the sender, asked about, ended or left alone; the waits run on the fake clock.
#include "shell/RunningClientCheck.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <filesystem>
#include <future>
#include <optional>
#include <thread>
#include <vector>

#include "platform/Clock.h"
#include "platform/Process.h"
#include "platform/Termination.h"
#include "shell/LauncherMsg.h"
#include "tests/support/Rerun.h"
#include "tests/support/TempDir.h"

namespace {

// A name of this test run's own, so that no program of a test running beside it matches.
std::string Unique(const std::string& base) { return base + std::to_string(::getpid()); }

// Waits in real time, up to timeoutMs, for the program to end (the check's fake clock does not move
// outside the check).
bool EndsWithin(const platform::Process& program, int timeoutMs) {
    for (int waited = 0; waited < timeoutMs && !program.ExitCode(); waited += 10)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return program.ExitCode().has_value();
}

class RunningClient : public ::testing::Test {
protected:
    // Starts a copy of sleep under name; it runs until ended.
    std::unique_ptr<platform::Process> StartProgram(const std::string& name) {
        std::filesystem::path copy = folder_ / name;
        std::filesystem::copy_file("/bin/sleep", copy, std::filesystem::copy_options::overwrite_existing);
        return platform::Process::Start(platform::ProcessStart(copy.string(), {"300"}));
    }
    ClientCheckResult Check(const std::string& client, const std::string& sender, std::vector<int> answers) {
        return CheckAnswering(client, sender, [&](int) {
            int answer = answers.empty() ? UpdateQuestion::kDeclined : answers.front();
            if (!answers.empty()) answers.erase(answers.begin());
            return answer;
        });
    }
    ClientCheckResult CheckAnswering(const std::string& client, const std::string& sender, const ClientQuestion& answer) {
        return platform::RunAdvancing(clock_, [&] {
            return RunningClientCheck(client, sender, [&](int code) {
                asked_.push_back(code);
                return answer(code);
            }, &stop_);
        });
    }
    // The check on a thread of its own, with the clock moved only by the test. Its waits come in slices,
    // so it is clock-driven: an Advance steps through each slice instead of leaping past the wait while
    // the thread is between two slices (its next slice would then end after the advanced time).
    std::future<ClientCheckResult> CheckInBackground(const std::string& client, const ClientQuestion& answer) {
        return std::async(std::launch::async, [this, client, answer] {
            platform::ClockDrivenThread driven;
            return RunningClientCheck(client, "", [&](int code) {
                asked_.push_back(code);
                return answer(code);
            }, &stop_);
        });
    }
    // Whether the check has returned within a few seconds of real time; if not, the clock is moved on
    // until it does, so that the test ends either way.
    bool ReturnsUnaided(std::future<ClientCheckResult>& check) {
        bool unaided = check.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
        for (int i = 0; i < 100 && check.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready; ++i)
            clock_.Advance(1000);
        return unaided;
    }
    testsupport::TempDir folder_;
    platform::FakeClock clock_;
    platform::StopFlag stop_{0};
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

// Another user's program with the client's name is not the player's game: the player is not asked to
// close it (they could not), and only the player's own program of that name is ended.
TEST_F(RunningClient, AnotherUsersProgramWithTheClientsNameIsNeitherCountedNorEnded) {
    if (::geteuid() != 0) GTEST_SKIP() << "starting a program as another user needs root";
    const std::string name = Unique("VornStranger");
    std::filesystem::path strangers = folder_ / "strangers";
    std::filesystem::create_directory(strangers);
    std::filesystem::copy_file("/bin/sleep", strangers / name);
    ASSERT_EQ(::chmod(folder_.str().c_str(), 0755), 0);
    ASSERT_EQ(::chmod(strangers.c_str(), 0755), 0);
    auto stranger = platform::Process::Start(platform::ProcessStart(
        "/usr/bin/setpriv", {"--reuid=65534", "--regid=65534", "--clear-groups", (strangers / name).string(), "300"}));
    ASSERT_TRUE(stranger);
    // Until setpriv has become the program.
    const std::filesystem::path exe = "/proc/" + std::to_string(stranger->Pid()) + "/exe";
    auto runsAsStranger = [&] {
        std::error_code error;
        return std::filesystem::read_symlink(exe, error).filename() == name;
    };
    for (int i = 0; i < 1000 && !runsAsStranger(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(runsAsStranger());

    EXPECT_EQ(Check(name + ".exe", "", {}), ClientCheckResult::kClear);
    EXPECT_TRUE(asked_.empty()) << "nothing of the player's own runs";

    auto own = StartProgram(name);
    ASSERT_TRUE(own);
    EXPECT_EQ(Check(name + ".exe", "", std::vector<int>(3, UpdateQuestion::kOk)), ClientCheckResult::kClear);
    ASSERT_FALSE(asked_.empty());
    EXPECT_EQ(asked_.front(), UpdateQuestion::kClientRunning);
    EXPECT_TRUE(EndsWithin(*own, 10000));
    EXPECT_FALSE(EndsWithin(*stranger, 300)) << "another user's program is left alone";
    stranger->Terminate();
}

// The process list as the check reads it: a program whose executable cannot be read is not known by the
// argv[0] it gave itself, and another user's program is not counted whatever its name.
TEST_F(RunningClient, OnlyTheOwnUsersProgramsAreKnownByTheirExecutable) {
    const std::string name = Unique("VornListed");
    const std::string own = std::to_string(platform::CurrentUserId());
    const std::string other = std::to_string(platform::CurrentUserId() + 1);
    struct Case {
        const char* what;
        std::string uid;
        bool exeLink;  // an exe link to a file of the client's name; else only argv[0] names it
        bool counted;
    } cases[] = {
        {"own, argv[0] only", own, false, false},
        {"another user's", other, true, false},
        {"own", own, true, true},
    };
    for (const Case& c : cases) {
        testsupport::TempDir root;
        // A pid no system hands out, so that nothing real is ever ended.
        const std::filesystem::path entry = root / "4999999";
        testsupport::WriteFile(entry / "status", "Uid:\t" + c.uid + "\t" + c.uid + "\t" + c.uid + "\t" + c.uid + "\n");
        testsupport::WriteFile(entry / "cmdline", "/opt/games/" + name + std::string(1, '\0'));
        testsupport::WriteFile(entry / "comm", "sleep\n");
        if (c.exeLink) std::filesystem::create_symlink("/opt/games/" + name, entry / "exe");
        const std::string previous = platform::SetProcessListRoot(root.str());
        asked_.clear();
        ClientCheckResult result = Check(name + ".exe", "", {});
        platform::SetProcessListRoot(previous);
        EXPECT_EQ(result, c.counted ? ClientCheckResult::kDeclined : ClientCheckResult::kClear) << c.what;
        EXPECT_EQ(asked_.size(), c.counted ? 1u : 0u) << c.what;
    }
}

// A stop while the check waits, before the question or after ending the programs, ends the wait at once
// (within a slice of the stop-aware wait) and no question follows.
TEST_F(RunningClient, AStopEndsEitherWaitAndNothingIsAskedAfterIt) {
    struct Case {
        const char* when;
        bool beforeTheQuestion;
    } cases[] = {{"before the question", true}, {"after ending the programs", false}};
    for (const Case& c : cases) {
        const std::string name = Unique(c.beforeTheQuestion ? "VornStopA" : "VornStopB");
        auto client = StartProgram(name);
        ASSERT_TRUE(client);
        stop_ = 0;
        asked_.clear();
        auto check = CheckInBackground(name, [&](int) {
            stop_ = 1;  // the player's Stop, given while the question was open
            return UpdateQuestion::kOk;
        });
        ASSERT_TRUE(clock_.WaitForWaiters(1));
        if (c.beforeTheQuestion) {
            stop_ = 1;
            clock_.Advance(platform::kStopSliceMs);
        } else {
            clock_.Advance(5000);  // the wait before the question
        }
        EXPECT_TRUE(ReturnsUnaided(check)) << c.when;
        EXPECT_EQ(check.get(), ClientCheckResult::kDeclined) << c.when;
        const std::vector<int> expected =
            c.beforeTheQuestion ? std::vector<int>{} : std::vector<int>{UpdateQuestion::kClientRunning};
        EXPECT_EQ(asked_, expected) << c.when;
        if (c.beforeTheQuestion) EXPECT_FALSE(client->Wait(0)) << "the game is left running";
        else EXPECT_TRUE(EndsWithin(*client, 10000)) << "the game ended on OK";
        client->Terminate();
    }
}

// SIGTERM while the check waits before the question: the check ends at once, asks nothing and leaves
// the game running. In a child process, as a termination request stays for the process's life.
TEST_F(RunningClient, ATerminationRequestEndsTheWaitAtOnce) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            platform::TerminationWatch watch;
            const std::string name = Unique("VornLeaving");
            auto client = StartProgram(name);
            if (!client) _exit(10);
            auto check = CheckInBackground(name, [](int) { return UpdateQuestion::kOk; });
            if (!clock_.WaitForWaiters(1)) _exit(11);
            platform::NoteTerminationSignal();
            const bool returned = check.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
            const bool running = !client->Wait(0);
            client->Terminate();
            if (!returned) _exit(12);
            if (check.get() != ClientCheckResult::kDeclined || !asked_.empty() || !running) _exit(13);
            _exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

// Starts a copy of sleep under name that gets pid (as a program started after another one ended may);
// null when the system does not let this process choose the next pid.
std::unique_ptr<platform::Process> StartWithPid(const std::filesystem::path& folder, const std::string& name, int pid) {
    std::filesystem::path copy = folder / name;
    std::filesystem::copy_file("/bin/sleep", copy, std::filesystem::copy_options::overwrite_existing);
    // Other programs on the machine may take the pid first: a few tries.
    for (int attempt = 0; attempt < 50; ++attempt) {
        std::ofstream(std::filesystem::path("/proc/sys/kernel/ns_last_pid")) << pid - 1 << std::flush;
        auto program = platform::Process::Start(platform::ProcessStart(copy.string(), {"300"}));
        if (!program || program->Pid() == pid) return program;
        program->Terminate();
        EndsWithin(*program, 10000);
    }
    return nullptr;
}

// The client ends while the question is open and its pid goes to another program of the player's:
// the OK that follows must not end that program.
TEST_F(RunningClient, AClientThatEndsDuringTheQuestionTakesNoProgramWithItsPidAlong) {
    const std::string name = Unique("VornEnding");
    auto client = StartProgram(name);
    ASSERT_TRUE(client);
    const int pid = client->Pid();
    std::unique_ptr<platform::Process> successor;
    ClientCheckResult result = CheckAnswering(name, "", [&](int code) {
        if (code == UpdateQuestion::kClientRunning) {
            client->Terminate();
            if (EndsWithin(*client, 10000)) successor = StartWithPid(folder_.path(), Unique("VornSuccessor"), pid);
        }
        return UpdateQuestion::kOk;
    });
    if (!successor) GTEST_SKIP() << "the pid could not be given out again (needs a writable ns_last_pid)";
    EXPECT_EQ(result, ClientCheckResult::kClear);
    EXPECT_EQ(asked_, std::vector<int>{UpdateQuestion::kClientRunning});
    EXPECT_FALSE(EndsWithin(*successor, 300)) << "the program now holding the pid keeps running";
    successor->Terminate();
}

// The game ends while the question is open and is started again, by the same file, on the same pid:
// OK must not end the new game, which the second look then finds running.
TEST_F(RunningClient, AGameStartedAgainOnItsPidDuringTheQuestionIsNotEnded) {
    const std::string name = Unique("VornRestarted");
    auto client = StartProgram(name);
    ASSERT_TRUE(client);
    const int pid = client->Pid();
    std::unique_ptr<platform::Process> again;
    ClientCheckResult result = CheckAnswering(name, "", [&](int code) {
        if (code != UpdateQuestion::kClientRunning) return UpdateQuestion::kDeclined;
        client->Terminate();
        if (EndsWithin(*client, 10000)) again = StartWithPid(folder_.path(), name, pid);
        return UpdateQuestion::kOk;
    });
    if (!again) GTEST_SKIP() << "the pid could not be given out again (needs a writable ns_last_pid)";
    EXPECT_EQ(result, ClientCheckResult::kDeclined);
    EXPECT_EQ(asked_, (std::vector<int>{UpdateQuestion::kClientRunning, UpdateQuestion::kCloseFailed}));
    EXPECT_FALSE(EndsWithin(*again, 300)) << "the game started again keeps running";
    again->Terminate();
}

// Where pidfd_open is refused: OK still ends the listed programs, and only them.
TEST(RunningClientChecks, WithoutPidfdsOkEndsTheListedProgramsOnly) {
    EXPECT_EQ(testsupport::RerunTests("RunningClient.OkEndsTheClientAndTheSender:"
                                      "RunningClient.AClientThatEndsDuringTheQuestionTakesNoProgramWithItsPidAlong:"
                                      "RunningClient.AGameStartedAgainOnItsPidDuringTheQuestionIsNotEnded",
                                      testsupport::RerunSetting::kPidfdRefused),
              0);
}

// Programs of the player's that made themselves undumpable (their exe link unreadable): one whose name
// only starts with the game's is neither asked about nor ended, and a game whose name is longer than
// the kernel's command name is found and ended. Run as an unprivileged user (root reads every link).
TEST(RunningClientChecks, UndumpableProgramsCountOnlyByTheirWholeName) {
    EXPECT_EQ(testsupport::RerunTests("RunningClientUndumpable.*", testsupport::RerunSetting::kUnprivilegedUser), 0);
}

class RunningClientUndumpable : public RunningClient {
protected:
    std::unique_ptr<platform::Process> StartUndumpable(const std::string& name) {
        return platform::Process::Start(platform::ProcessStart(
            testsupport::ExecuteOnlyCopy("/bin/sleep", folder_.path(), name).string(), {"300"}));
    }
    // The same, but the program's title is its path and arguments joined into one string that ends
    // in folder; null when the title was not in place within a few seconds.
    std::unique_ptr<platform::Process> StartUndumpableTitled(const std::string& name, const std::string& folder) {
        const std::string path = testsupport::ExecuteOnlyCopy("/bin/sleep", folder_.path(), name).string();
        const std::string title = path + " --game-dir " + folder;
        auto program = platform::Process::Start(
            platform::ProcessStart("/bin/bash", {"-c", "exec -a \"$0\" \"$1\" 300", title, path}));
        const std::string cmdline = "/proc/" + std::to_string(program ? program->Pid() : 0) + "/cmdline";
        for (int i = 0; program && i < 1000; ++i) {  // until bash has become the program
            if (testsupport::ReadFile(cmdline) == title + '\0' + "300" + '\0') return program;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        if (program) program->Terminate();
        return nullptr;
    }
};

TEST_F(RunningClientUndumpable, OnlyTheWholeNameIsTheGame) {
    char game[16];
    std::snprintf(game, sizeof game, "VornG%010d", static_cast<int>(::getpid()));  // 15 bytes, all of a comm
    const std::string longGame = Unique("VornLongNamedClient");
    auto voice = StartUndumpable(std::string(game) + "-voice");
    auto titled = StartUndumpableTitled(std::string(game) + "-titled", std::string("/home/p/Games/") + game);
    auto client = StartUndumpable(longGame);
    ASSERT_TRUE(voice && titled && client);
    std::error_code unreadable;
    if (!std::filesystem::read_symlink("/proc/" + std::to_string(client->Pid()) + "/exe", unreadable).empty()) {
        voice->Terminate();
        titled->Terminate();
        client->Terminate();
        GTEST_SKIP() << "this user reads the exe links of its undumpable programs";
    }
    const std::vector<int> ok(3, UpdateQuestion::kOk);
    EXPECT_EQ(Check(std::string(game) + ".exe", "", ok), ClientCheckResult::kClear);
    EXPECT_EQ(Check("VornAbsentClient.exe", std::string(game) + ".exe", ok), ClientCheckResult::kClear);
    EXPECT_TRUE(asked_.empty()) << "the voice programs are neither the game nor the sender";

    EXPECT_EQ(Check(longGame + ".exe", "", ok), ClientCheckResult::kClear);
    ASSERT_FALSE(asked_.empty());
    EXPECT_EQ(asked_.front(), UpdateQuestion::kClientRunning);
    EXPECT_TRUE(EndsWithin(*client, 10000)) << "the game is ended on OK";
    EXPECT_FALSE(EndsWithin(*voice, 300)) << "the voice program keeps running";
    EXPECT_FALSE(titled->ExitCode()) << "the voice program with a title keeps running";
    voice->Terminate();
    titled->Terminate();
    client->Terminate();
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
        }, nullptr);
    });
    EXPECT_EQ(asked, (std::vector<int>{UpdateQuestion::kClientRunning, UpdateQuestion::kCloseFailed}));
    EXPECT_EQ(result, given[1] == UpdateQuestion::kOk ? ClientCheckResult::kClear : ClientCheckResult::kDeclined);
}

}  // namespace
