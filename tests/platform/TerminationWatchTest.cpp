// A termination signal, noted by its handler, becomes an event that any wait can include and runs the
// watch's action, and only while a watch runs.
#include <gtest/gtest.h>
#include <signal.h>

#include "platform/Sync.h"
#include "platform/Termination.h"

namespace {

constexpr std::uint32_t kSeenMs = 5000;

extern "C" void NoteSignal(int) { platform::NoteTerminationSignal(); }

// Notes SIGTERM for its lifetime, as the program's handler does.
class NotedSigterm {
public:
    NotedSigterm() {
        struct sigaction noting {};
        noting.sa_handler = NoteSignal;
        sigemptyset(&noting.sa_mask);
        sigaction(SIGTERM, &noting, &previous_);
    }
    ~NotedSigterm() { sigaction(SIGTERM, &previous_, nullptr); }

private:
    struct sigaction previous_ {};
};

TEST(TerminationWatchTest, ASignalNotedWhileAWatchRunsEndsAWaitForTheRequest) {
    NotedSigterm noted;
    platform::NoteTerminationSignal();
    EXPECT_FALSE(platform::IsSignaled(platform::TerminationRequested())) << "no watch, nothing noted";

    platform::TerminationWatch watch;
    ASSERT_EQ(raise(SIGTERM), 0);
    EXPECT_EQ(platform::WaitForSingleObject(platform::TerminationRequested(), kSeenMs), platform::WAIT_OBJECT_0);
}

// The action is what ends the program's waits wherever its thread is; a watch that follows an ended
// one is handed the signals the same way.
TEST(TerminationWatchTest, EachWatchInTurnRunsItsActionForASignalNotedWhileItRuns) {
    NotedSigterm noted;
    for (int turn = 0; turn < 2; ++turn) {
        platform::Event acted(true);
        platform::TerminationWatch watch([&] { acted.Set(); });
        ASSERT_EQ(raise(SIGTERM), 0);
        EXPECT_EQ(platform::WaitForSingleObject(acted, kSeenMs), platform::WAIT_OBJECT_0) << "watch " << turn;
    }
}

}  // namespace
