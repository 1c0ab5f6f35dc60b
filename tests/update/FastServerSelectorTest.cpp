// The server selector against version-server stand-ins on 127.0.0.1. Every test runs in a process
// of its own, so each starts with a fresh, unloaded selector.
#include "update/FastServerSelector.h"

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>

#include "platform/Module.h"
#include "platform/Profile.h"
#include "tests/support/FreePort.h"
#include "tests/support/TempDir.h"
#include "tests/update/VersionServerPeer.h"
#include "update/UpdateTimings.h"

using updatetest::VersionServerPeer;
using updatetest::WriteSocketConfig;

namespace {

class FastServerSelectorTest : public ::testing::Test {
protected:
    void SetUp() override {
        UpdateTuning().probeCycleWaitMs = 3000;
        UpdateTuning().afterProbeSleepMs = 10;
    }
    // Every call reaches the one process-wide selector; each test runs in a process of its own, so
    // no test sees another's loaded list.
    CFastServerSelector& selector() { return *CFastServerSelector::GetInstance(); }
    // Asks for a port that is free, so nothing listens on it and a connect there is refused.
    int Refused() { return testsupport::FreePort(); }
    testsupport::TempDir game;
};

// The first two entries refuse and only the third accepts; GetServer answers 1 and gives the third
// entry's port with a non-zero socket.
TEST_F(FastServerSelectorTest, OnlyTheAcceptingServerIsHandedOut) {
    VersionServerPeer answering({{"* READY"}});
    // Refused connects make the socket writable too; they must not count as connected.
    WriteSocketConfig(game.path(), {{"127.0.0.1", Refused()}, {"127.0.0.1", Refused()}, {"127.0.0.1", answering.port()}});
    ASSERT_EQ(selector().Load(game.str()), 1);
    ServerProbe io;
    ASSERT_EQ(selector().GetServer(&io), 1);
    EXPECT_EQ(io.port, answering.port());
    EXPECT_NE(io.socket, 0);
}

TEST_F(FastServerSelectorTest, RefusedServersOnlyGiveNoSocket) {
    WriteSocketConfig(game.path(), {{"127.0.0.1", Refused()}, {"127.0.0.1", Refused()}});
    ASSERT_EQ(selector().Load(game.str()), 1);
    // GetServer accepts a null probe and still answers 1; with a probe, a socket of 0 is how "no
    // server connected" shows.
    EXPECT_EQ(selector().GetServer(nullptr), 1);
    ServerProbe io;
    EXPECT_EQ(selector().GetServer(&io), 1);
    EXPECT_EQ(io.socket, 0);
}

TEST_F(FastServerSelectorTest, FirstListedWinsAndTheNextOneFollows) {
    VersionServerPeer first({{"* READY"}}), second({{"* READY"}});
    WriteSocketConfig(game.path(), {{"127.0.0.1", first.port()}, {"127.0.0.1", second.port()}});
    ASSERT_EQ(selector().Load(game.str()), 1);
    ServerProbe io;
    ASSERT_EQ(selector().GetServer(&io), 1);
    EXPECT_EQ(io.port, first.port());
    platform::SocketHandle firstSocket = io.socket;
    // A second call on the same probe skips the server handed out before and gives the next listed
    // one that connected, with its own socket.
    ASSERT_EQ(selector().GetServer(&io), 1);  // the caller's server failed: the next connected one
    EXPECT_EQ(io.port, second.port());
    EXPECT_NE(io.socket, firstSocket);
}

TEST_F(FastServerSelectorTest, InvalidEntriesAreNeverProbed) {
    VersionServerPeer answering({{"* READY"}});
    std::string longHost = "127.0.0.0000000000000000000000001";  // 33 characters, still 127.0.0.1
    // Each entry is unusable in its own way: a three-part address, port 0, port 70000 above 65535,
    // and a 33-character host. Load still answers 1, yet no socket comes back.
    WriteSocketConfig(game.path(), {{"1.2.34", answering.port()},
                                    {"127.0.0.1", 0},
                                    {"127.0.0.1", 70000},
                                    {longHost, answering.port()}});
    ASSERT_EQ(selector().Load(game.str()), 1);
    ServerProbe io;
    EXPECT_EQ(selector().GetServer(&io), 1);
    EXPECT_EQ(io.socket, 0);
}

TEST_F(FastServerSelectorTest, EmptyOrMissingListAndSecondLoad) {
    // A missing file and a count of 0 both answer 0 and leave the selector unloaded, so the load
    // from the other folder still succeeds. After that, a later Load answers 0 and keeps the first
    // list.
    EXPECT_EQ(selector().Load(game.str()), 0);  // no file
    ServerProbe io;
    EXPECT_EQ(selector().GetServer(&io), 0);
    WriteSocketConfig(game.path(), {});
    EXPECT_EQ(selector().Load(game.str()), 0);  // count 0
    testsupport::TempDir other;
    WriteSocketConfig(other.path(), {{"127.0.0.1", 1}});
    EXPECT_EQ(selector().Load(other.str()), 1);
    WriteSocketConfig(game.path(), {{"127.0.0.1", 2}});
    EXPECT_EQ(selector().Load(game.str()), 0);  // loaded once: kept
}

TEST_F(FastServerSelectorTest, DamagedCountReadsOnlyTheFirstEntries) {
    VersionServerPeer answering({{"* READY"}});
    WriteSocketConfig(game.path(), {{"127.0.0.1", answering.port()}});
    // Overwrites only the count in the [Server] section of AutoPatch/SocketConfig.ini, leaving a
    // single real entry behind it. Load still finds that entry.
    platform::WritePrivateProfileString("Server", "count", "2000000000",
                                        (game.path() / "AutoPatch/SocketConfig.ini").string());
    ASSERT_EQ(selector().Load(game.str()), 1);
    ServerProbe io;
    ASSERT_EQ(selector().GetServer(&io), 1);
    EXPECT_EQ(io.port, answering.port());
}

TEST_F(FastServerSelectorTest, EmptyFolderMeansTheLaunchersFolder) {
    WriteSocketConfig(game.path(), {{"127.0.0.1", 1}});
    // Points the module path at a file inside the game folder, so an empty folder passed to Load
    // resolves to that folder. The old path is put back afterwards.
    std::string previous = platform::SetModuleFileName((game.path() / "vorn").string());
    EXPECT_EQ(selector().Load(""), 1);
    platform::SetModuleFileName(previous);
}

TEST_F(FastServerSelectorTest, ResetNeverHandsOutAClosedSocket) {
    VersionServerPeer server({{"* READY"}});
    WriteSocketConfig(game.path(), {{"127.0.0.1", server.port()}});
    ASSERT_EQ(selector().Load(game.str()), 1);
    ServerProbe io;
    ASSERT_EQ(selector().GetServer(&io), 1);
    ASSERT_NE(io.socket, 0);
    server.Stop();
    // The stopped server's socket must not come back after Reset; a fresh probe gets socket 0.
    selector().Reset();
    ServerProbe fresh;
    EXPECT_EQ(selector().GetServer(&fresh), 1);
    EXPECT_EQ(fresh.socket, 0);
}

// A server that never accepts (backlog 0) keeps later connects pending: the cycle wait ends them,
// and the next cycle's Reset cancels the pending connect threads without hanging.
TEST_F(FastServerSelectorTest, NeverAcceptingServersEndWithinTheCycleWait) {
    // Shortens the cycle wait so the four pending connects end within 300 ms instead of the 3000
    // ms set in SetUp.
    UpdateTuning().probeCycleWaitMs = 300;
    VersionServerPeer never({{}, "noaccept"});
    WriteSocketConfig(game.path(), {{"127.0.0.1", never.port()}, {"127.0.0.1", never.port()},
                                    {"127.0.0.1", never.port()}, {"127.0.0.1", never.port()}});
    ASSERT_EQ(selector().Load(game.str()), 1);
    ServerProbe io;
    EXPECT_EQ(selector().GetServer(&io), 1);
    EXPECT_EQ(selector().Reset(), 1);
    EXPECT_EQ(selector().GetServer(nullptr), 1);
}

// While a connect is pending and nothing has connected, the prober sleeps instead of rescanning.
TEST_F(FastServerSelectorTest, WaitingCycleDoesNotSpin) {
    UpdateTuning().probeCycleWaitMs = 600;
    VersionServerPeer never({{}, "noaccept"});
    // Kept alive for the whole test, these filler connections fill the listen queue, so the
    // selector's connect to this port stays pending rather than being refused.
    const std::vector<platform::Socket> fillers = updatetest::FillBacklog(never.port());
    WriteSocketConfig(game.path(), {{"127.0.0.1", Refused()}, {"127.0.0.1", never.port()}});
    ASSERT_EQ(selector().Load(game.str()), 1);
    std::clock_t cpuBefore = std::clock();
    auto wallBefore = std::chrono::steady_clock::now();
    ServerProbe io;
    EXPECT_EQ(selector().GetServer(&io), 1);
    // std::clock measures this process's CPU time, while steady_clock measures elapsed time.
    double cpuMs = 1000.0 * static_cast<double>(std::clock() - cpuBefore) / CLOCKS_PER_SEC;
    double wallMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - wallBefore).count();
    EXPECT_EQ(io.socket, 0);
    // The wait must last most of the 600 ms cycle, and CPU time must stay under 40% of the elapsed
    // time. For example, 600 ms elapsed allows less than 240 ms of CPU.
    EXPECT_GE(wallMs, 500.0);
    EXPECT_LT(cpuMs, wallMs * 0.4);
}

}  // namespace
