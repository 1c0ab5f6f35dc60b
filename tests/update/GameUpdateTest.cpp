// The version check against version-server stand-ins on 127.0.0.1: the chain of answers, the
// candidate search, the forced minimum and the query's bounds. The selector loads its list once per
// process, so the cases of one test share a server and differ by their local version.
#include "update/GameUpdate.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "common/GameLoadInfo.h"
#include "platform/Socket.h"
#include "tests/download/ScriptedPeer.h"
#include "tests/support/FreePort.h"
#include "tests/support/TempDir.h"
#include "tests/update/VersionServerPeer.h"
#include "update/FastServerSelector.h"
#include "update/UpdateTimings.h"

using testsupport::WriteFile;
using updatetest::VersionServerOptions;
using updatetest::VersionServerPeer;
using updatetest::WriteSocketConfig;

namespace {

std::string Update(int from, int to) {
    return std::to_string(from) + " UPDATE 127.0.0.1:1 patch " + std::to_string(to) + ".zip";
}
std::string PatchUrl(int version) { return "http://127.0.0.1:1/patch/" + std::to_string(version) + ".zip"; }

class GameUpdateTest : public ::testing::Test {
protected:
    void SetUp() override {
        UpdateTuning().probeCycleWaitMs = 2000;
        UpdateTuning().afterProbeSleepMs = 10;
        UpdateTuning().replyWaitMs = 300;
        UpdateTuning().replyQuietMs = 30;
        g_nFocusVersion = 0;
    }
    void Serve(const VersionServerOptions& options) {
        server = std::make_unique<VersionServerPeer>(options);
        WriteSocketConfig(game.path(), {{"127.0.0.1", server->port()}});
        CFastServerSelector::GetInstance()->Load(game.str());
    }
    void LocalVersion(int version) { WriteFile(game / "version.dat", std::to_string(version) + "\r\n"); }
    testsupport::TempDir game;
    std::unique_ptr<VersionServerPeer> server;
};

TEST_F(GameUpdateTest, ChainsOfAnswers) {
    Serve({{"2001 READY",
            Update(3001, 3002), Update(3002, 3003), "3003 READY",
            Update(5001, 5002), Update(5002, 5003), Update(5003, 5005), Update(5005, 5006), Update(5006, 5007),
            "5007 READY",
            Update(6001, 6002), "6002 READY",
            "7001 FAIL",
            "7101 READY UPDATE 127.0.0.1:1 patch 7102.zip", "7102 READY",
            "7201 WHAT"}});
    struct Case {
        int local;
        int singleQuery;
        int result;
        std::vector<std::string> urls;
        int target;
    };
    const Case cases[] = {
        {2001, 0, kUpdateReady, {}, 2001},
        {3001, 0, kUpdateReady, {PatchUrl(3002), PatchUrl(3003)}, 3003},
        {5001, 0, kUpdateManyPatches,
         {PatchUrl(5002), PatchUrl(5003), PatchUrl(5005), PatchUrl(5006), PatchUrl(5007)}, 5007},
        {6001, 1, kUpdateAvailable, {PatchUrl(6002)}, 0},
        {7001, 0, kUpdateFail, {}, 1000},
        {7101, 0, kUpdateReady, {"READY/" + PatchUrl(7102)}, 7102},  // UPDATE counts; blanks become '/' 
        {7201, 0, kUpdateNoServer, {}, 1000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.local);
        LocalVersion(c.local);
        CGameUpdate update;
        EXPECT_EQ(update.CheckUpdate(game.str(), c.singleQuery), c.result);
        EXPECT_EQ(update.m_patchUrls, c.urls);
        EXPECT_EQ(update.m_localVersion, c.local);
        EXPECT_EQ(update.m_targetVersion, c.target);
    }
}

// Six UPDATE answers start the search over the candidates from 1008: 1736 (index 511) fails,
// 1321 (index 255) is the newest.
TEST_F(GameUpdateTest, CandidateSearchFindsTheNewest) {
    Serve({{Update(1001, 1002), Update(1002, 1003), Update(1003, 1005), Update(1005, 1006), Update(1006, 1007),
            Update(1007, 1008), "1321 READY"}});
    LocalVersion(1001);
    CGameUpdate update;
    EXPECT_EQ(update.CheckUpdate(game.str(), 0), kUpdateManyPatches);
    EXPECT_EQ(update.m_patchUrls.size(), 6u);
    EXPECT_EQ(update.m_targetVersion, 1321);
    EXPECT_EQ(server->Log().find("1008\n"), std::string::npos);  // the sixth answer's version is not asked
    EXPECT_NE(server->Log().find("1736\n"), std::string::npos);
}

// A server that answers UPDATE to everything: the target is the candidate at index 1022.
TEST_F(GameUpdateTest, EndlessUpdatesStopAtTheLastButOneCandidate) {
    Serve({{"* UPDATE 127.0.0.1:1 patch 9998.zip"}});
    LocalVersion(1001);
    CGameUpdate update;
    EXPECT_EQ(update.CheckUpdate(game.str(), 0), kUpdateManyPatches);
    EXPECT_EQ(update.m_targetVersion, 11363);
}

TEST_F(GameUpdateTest, ForcedMinimumAndMissingVersionFile) {
    Serve({{"* READY"}});
    CGameUpdate update;
    EXPECT_EQ(update.CheckUpdate(game.str(), 0), kUpdateNoVersionFile);
    EXPECT_EQ(update.RecheckUpdate(game.str()), kUpdateNoServer);
    EXPECT_EQ(update.ReadLocalVersion(game.str()), 1000);
    LocalVersion(1001);
    g_nFocusVersion = 5000;
    EXPECT_EQ(update.CheckUpdate(game.str(), 0), kUpdateBelowForced);
    g_nFocusVersion = 0;
    EXPECT_EQ(update.RecheckUpdate(game.str()), kUpdateReady);
}

// Silent, closing and refused servers: the query gives up with -1 after its bounded rounds.
TEST_F(GameUpdateTest, UnansweredQueriesEndWithNoServer) {
    VersionServerPeer silent({{"* READY"}, "silent"}), closing({{"* READY"}, "close"});
    WriteSocketConfig(game.path(), {{"127.0.0.1", silent.port()}, {"127.0.0.1", closing.port()},
                                    {"127.0.0.1", testsupport::FreePort()}});
    LocalVersion(1001);
    CGameUpdate update;
    EXPECT_EQ(update.CheckUpdate(game.str(), 0), kUpdateNoServer);
    EXPECT_EQ(update.m_targetVersion, 1000);
}

// A slow first server: after the reply wait the request goes to the next connected server.
TEST_F(GameUpdateTest, SlowServerIsPassedOver) {
    VersionServerPeer slow({{"* FAIL"}, "answer", 1500}), quick({{"* READY"}});
    WriteSocketConfig(game.path(), {{"127.0.0.1", slow.port()}, {"127.0.0.1", quick.port()}});
    LocalVersion(1001);
    CGameUpdate update;
    EXPECT_EQ(update.CheckUpdate(game.str(), 0), kUpdateReady);
}

// A reply that arrives after its query was answered must not pass for the next query's reply.
TEST_F(GameUpdateTest, LateBytesAreNotTakenForTheNextReply) {
    Serve({{"* FAIL"}, "answer", 0, "READY", 50});
    LocalVersion(1001);
    CGameUpdate update;
    std::string reply;
    EXPECT_EQ(update.QueryVersionServer(1001, &reply), kUpdateFail);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(update.QueryVersionServer(1001, &reply), kUpdateFail);
    EXPECT_EQ(reply, "FAIL");
}

// Two threads asking over the one connection each get the answer to their own request.
TEST_F(GameUpdateTest, ConcurrentQueriesGetTheirOwnReplies) {
    Serve({{Update(1001, 1002), "2001 FAIL"}, "answer", 5});
    LocalVersion(1001);
    CGameUpdate first, second;
    int wrong = 0;
    std::thread other([&] {
        std::string reply;
        for (int i = 0; i < 20; ++i)
            if (second.QueryVersionServer(2001, &reply) != kUpdateFail) ++wrong;
    });
    std::string reply;
    for (int i = 0; i < 20; ++i)
        if (first.QueryVersionServer(1001, &reply) != kUpdateAvailable) ++wrong;
    other.join();
    EXPECT_EQ(wrong, 0);
}

// A server whose replies end in a line end and blanks: the patch URL, and so the file name the patch
// is saved under, carries neither.
TEST_F(GameUpdateTest, UpdateReplyLosesItsTrailingLineEndAndBlanks) {
    testpeer::ScriptedPeer server([](platform::SocketHandle s, int) {
        char request[64];
        for (int i = 0; i < 20 && platform::WaitReadable(s, 2000) > 0; ++i) {
            const int n = platform::Recv(s, request, sizeof request - 1);
            if (n <= 0) return;
            const std::string reply = std::string(request, n) == "8001"
                                          ? "UPDATE 127.0.0.1:1 patch 8002.zip \t \r\n"
                                          : "READY\r\n";
            testpeer::ScriptedPeer::Send(s, reply);
        }
    });
    WriteSocketConfig(game.path(), {{"127.0.0.1", server.port()}});
    LocalVersion(8001);
    CGameUpdate update;
    EXPECT_EQ(update.CheckUpdate(game.str(), 0), kUpdateReady);
    EXPECT_EQ(update.m_patchUrls, std::vector<std::string>{PatchUrl(8002)});
    EXPECT_EQ(update.m_targetVersion, 8002);
}

// The only listed server drops its first connection after a request, and its second one falls silent
// after one answer: each time the query reconnects and asks again, although the new connection
// usually gets the old one's descriptor number.
TEST_F(GameUpdateTest, SingleServerThatDropsOrFallsSilentOnceIsAskedAgain) {
    testpeer::ScriptedPeer server([](platform::SocketHandle s, int index) {
        char request[64];
        for (int i = 0; i < 20 && platform::WaitReadable(s, 5000) > 0; ++i) {
            if (platform::Recv(s, request, sizeof request) <= 0) return;  // the launcher closed it
            if (index == 0) return;                                       // drops: closes unanswered
            if (index == 1 && i > 0) continue;                            // silent after one answer
            testpeer::ScriptedPeer::Send(s, "READY");
        }
    });
    WriteSocketConfig(game.path(), {{"127.0.0.1", server.port()}});
    LocalVersion(8101);
    CGameUpdate update;
    EXPECT_EQ(update.CheckUpdate(game.str(), 0), kUpdateReady);  // after the drop
    EXPECT_EQ(update.CheckUpdate(game.str(), 0), kUpdateReady);  // after the silence
    EXPECT_EQ(update.m_targetVersion, 8101);
    EXPECT_EQ(server.connections(), 3);
}

// Replies that the network delivers in pieces of three bytes, 20 ms apart, ended by a line end, a zero
// byte or nothing: each is read whole before it is classified.
TEST_F(GameUpdateTest, RepliesInPiecesAreReadWhole) {
    UpdateTuning().replyWaitMs = 5000;
    UpdateTuning().replyQuietMs = 200;
    struct Case {
        std::string request;
        std::string sent;
        int result;
        std::string reply;
    };
    const std::vector<Case> cases = {
        {"8201", "UPDATE 127.0.0.1:1 patch 8202.zip\r\n", kUpdateAvailable, PatchUrl(8202)},
        {"8301", "UPDATE 127.0.0.1:1 patch 8302.zip\n", kUpdateAvailable, PatchUrl(8302)},
        {"8501", "UPDATE 127.0.0.1:1 patch 8502.zip", kUpdateAvailable, PatchUrl(8502)},
        {"8601", "READY\r\n", kUpdateReady, "READY\r\n"},
        {"8701", "READY", kUpdateReady, "READY"},
        {"8801", "FAIL", kUpdateFail, "FAIL"},
        // A text sent with its terminator ends at the zero byte.
        {"8901", std::string("UPDATE 127.0.0.1:1 patch 8902.zip") + '\0', kUpdateAvailable, PatchUrl(8902)},
        {"9001", std::string("READY\0", 6), kUpdateReady, "READY"},
    };
    testpeer::ScriptedPeer server([&cases](platform::SocketHandle s, int) {
        char request[64];
        for (std::size_t i = 0; i < cases.size() && platform::WaitReadable(s, 5000) > 0; ++i) {
            const int n = platform::Recv(s, request, sizeof request);
            if (n <= 0) return;
            for (const Case& c : cases) {
                if (c.request != std::string(request, n)) continue;
                for (std::size_t at = 0; at < c.sent.size(); at += 3) {
                    if (at > 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
                    testpeer::ScriptedPeer::Send(s, c.sent.substr(at, 3));
                }
            }
        }
    });
    WriteSocketConfig(game.path(), {{"127.0.0.1", server.port()}});
    CFastServerSelector::GetInstance()->Load(game.str());
    CGameUpdate update;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.request);
        std::string reply;
        EXPECT_EQ(update.QueryVersionServer(std::stoi(c.request), &reply), c.result);
        EXPECT_EQ(reply, c.reply);
    }
}

// A stop ends the wait for a server that accepts the request and never answers, long before the
// reply wait would.
TEST_F(GameUpdateTest, StopEndsTheWaitForASilentServer) {
    UpdateTuning().replyWaitMs = 10000;
    Serve({{"* READY"}, "silent"});
    LocalVersion(1001);
    std::atomic<int> stop{0};
    CGameUpdate update(&stop);
    auto check = std::async(std::launch::async, [&] { return update.CheckUpdate(game.str(), 1); });
    for (int i = 0; i < 500 && server->Log().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(server->Log(), "1001\n");
    stop = 1;
    ASSERT_EQ(check.wait_for(std::chrono::seconds(3)), std::future_status::ready);
    EXPECT_EQ(check.get(), kUpdateNoServer);
    EXPECT_EQ(server->Log(), "1001\n");  // asked no other server and no second time
}

// A stop also ends the wait for a probe cycle whose only server never accepts (its backlog is full),
// long before the cycle wait would.
TEST_F(GameUpdateTest, StopEndsTheWaitForAServerThatNeverAccepts) {
    UpdateTuning().probeCycleWaitMs = 10000;
    VersionServerPeer never({{}, "noaccept"});
    const std::vector<platform::Socket> fillers = updatetest::FillBacklog(never.port());
    WriteSocketConfig(game.path(), {{"127.0.0.1", never.port()}});
    CFastServerSelector::GetInstance()->Load(game.str());
    std::atomic<int> stop{0};
    CGameUpdate update(&stop);
    std::string reply;
    auto query = std::async(std::launch::async, [&] { return update.QueryVersionServer(1001, &reply); });
    EXPECT_EQ(query.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout) << "the cycle waits";
    stop = 1;
    ASSERT_EQ(query.wait_for(std::chrono::seconds(3)), std::future_status::ready);
    EXPECT_EQ(query.get(), kUpdateNoServer);
}

}  // namespace
