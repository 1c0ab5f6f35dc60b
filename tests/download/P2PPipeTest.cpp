#include "download/P2PPipe.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <future>
#include <thread>
#include <vector>

#include "platform/Clock.h"
#include "platform/NamedPipe.h"
#include "platform/Process.h"
#include "tests/support/TempDir.h"

namespace {

namespace fs = std::filesystem;
using testsupport::TempDir;

// The pipe lives in a folder of this test's own, so that tests never meet each other's pipes.
class P2PPipeTest : public ::testing::Test {
protected:
    P2PPipeTest() { setenv("VORN_PIPE_DIR", pipes_.str().c_str(), 1); }
    ~P2PPipeTest() override { unsetenv("VORN_PIPE_DIR"); }

    std::unique_ptr<platform::Process> StartP2P(const std::string& replyBytes) {
        platform::ProcessStart start(VORN_BINARY_DIR "/peers/p2p/p2p",
                                     {"--record", record(), "--reply-bytes", replyBytes, "--ready", ready()});
        auto p2p = platform::Process::Start(start);
        for (int i = 0; i < 500 && !fs::exists(ready()); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return p2p;
    }
    std::string record() const { return (pipes_ / "record.txt").string(); }
    std::string ready() const { return (pipes_ / "ready.txt").string(); }

    TempDir pipes_;
};

TEST_F(P2PPipeTest, StopWithoutP2PDownloaderReturnsOneAtOnce) {
    EXPECT_EQ(StopP2P(), 1);
    std::vector<std::uint8_t> buffer(kP2PBufferSize, 0);
    EXPECT_FALSE(SendP2PCommand(buffer.data(), 4));
}

TEST_F(P2PPipeTest, StopCommandReachesTheP2PDownloader) {
    auto p2p = StartP2P("4");
    ASSERT_TRUE(p2p);
    EXPECT_EQ(StopP2P(), 1);
    ASSERT_TRUE(p2p->Wait(5000));
    EXPECT_EQ(p2p->ExitCode(), 0);
    EXPECT_EQ(testsupport::ReadFile(record()), "stop\n");
}

// A P2P downloader that takes the command and never answers costs the command's time-out, on the
// layer's clock, and no more.
TEST_F(P2PPipeTest, SilentP2PDownloaderCostsTheTimeOutOnly) {
    auto silent = platform::NamedPipeServer::Create(kP2PPipeName);  // listens, never answers
    ASSERT_TRUE(silent);
    platform::FakeClock clock;
    const platform::Tick64 start = clock.Now();
    auto call = std::async(std::launch::async, [&] {
        return platform::RunAdvancing(clock, [] {
            std::vector<std::uint8_t> buffer(kP2PBufferSize, 0);
            std::memcpy(buffer.data(), &kP2PStopCommand, sizeof kP2PStopCommand);
            return SendP2PCommand(buffer.data(), 4);
        });
    });
    const bool returned = call.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    silent.reset();  // ends a wait without time-out, so that the test ends either way
    EXPECT_TRUE(returned);
    EXPECT_FALSE(call.get());
    EXPECT_GE(clock.Now() - start, kP2PReplyTimeoutMs);
}

// A reply longer than the buffer (unix message sockets carry at most about 208 KiB per message).
TEST_F(P2PPipeTest, LongReplyIsCutAtTheBuffer) {
    auto p2p = StartP2P("210000");
    ASSERT_TRUE(p2p);
    std::vector<std::uint8_t> buffer(kP2PBufferSize + 64, 0xEE);
    std::uint32_t code = 7;
    std::memcpy(buffer.data(), &code, sizeof code);
    EXPECT_TRUE(SendP2PCommand(buffer.data(), 4));
    EXPECT_EQ(buffer[0], 'r');
    EXPECT_EQ(buffer[kP2PBufferSize - 1], 'r');
    for (std::size_t i = kP2PBufferSize; i < buffer.size(); ++i) ASSERT_EQ(buffer[i], 0xEE) << i;
    EXPECT_EQ(StopP2P(), 1);
    ASSERT_TRUE(p2p->Wait(5000));
    EXPECT_EQ(testsupport::ReadFile(record()), "command 7\nstop\n");
}

}  // namespace
