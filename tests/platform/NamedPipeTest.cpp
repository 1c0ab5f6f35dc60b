#include "platform/NamedPipe.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <future>
#include <vector>

#include "platform/Clock.h"
#include "tests/support/TempDir.h"

namespace {

using platform::PipeConnection;
using platform::PipeOpen;
using testsupport::TempDir;

constexpr std::uint32_t kWaitMs = 10'000;
const std::string kPipe = "\\\\.\\pipe\\P2PDownPipe";

// Every test gets its own pipe folder.
class NamedPipe : public testing::Test {
protected:
    void SetUp() override { setenv("VORN_PIPE_DIR", dir.str().c_str(), 1); }
    void TearDown() override { unsetenv("VORN_PIPE_DIR"); }

    // Serves one client: answers each request message with reply(request) until the client closes.
    std::future<std::vector<std::string>> ServeOne(platform::NamedPipeServer& server,
                                                   std::function<std::string(const std::string&)> reply) {
        return std::async(std::launch::async, [&server, reply] {
            std::vector<std::string> requests;
            auto client = server.Accept(kWaitMs);
            if (!client) return requests;
            while (auto request = client->ReadMessage(1024, kWaitMs)) {
                requests.push_back(*request);
                client->WriteMessage(reply(*request));
            }
            return requests;
        });
    }

    TempDir dir;
};

TEST_F(NamedPipe, PathComesFromThePipesName) {
    EXPECT_EQ(platform::NamedPipePath(kPipe), dir.str() + "/P2PDownPipe.pipe");
    EXPECT_EQ(platform::NamedPipePath("P2PDownPipe"), dir.str() + "/P2PDownPipe.pipe");
    for (const char* bad : {"", "\\\\.\\pipe\\", "..", "a/b", "\\\\.\\pipe\\a b", "\\\\.\\pipe\\x\n"}) {
        EXPECT_EQ(platform::NamedPipePath(bad), "") << bad;
    }
    EXPECT_EQ(platform::NamedPipePath(std::string(200, 'a')), "");
}

TEST_F(NamedPipe, PathFallsBackToTheRuntimeFolderThenTmp) {
    unsetenv("VORN_PIPE_DIR");
    setenv("XDG_RUNTIME_DIR", "/run/user/77", 1);
    EXPECT_EQ(platform::NamedPipePath("P"), "/run/user/77/P.pipe");
    unsetenv("XDG_RUNTIME_DIR");
    std::string own = "/tmp/vorn-" + std::to_string(::getuid());
    EXPECT_EQ(platform::NamedPipePath("P"), own + "/P.pipe");
    struct stat st {};
    ASSERT_EQ(::lstat(own.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(NamedPipe, CallSendsOneMessageAndReadsOneReply) {
    auto server = platform::NamedPipeServer::Create(kPipe);
    ASSERT_TRUE(server);
    auto served = ServeOne(*server, [](const std::string& r) { return "ok:" + std::to_string(r.size()); });
    const unsigned char stop[4] = {0x3C, 0x05, 0, 0};  // 1340, little-endian
    auto reply = platform::CallNamedPipe(kPipe, std::string(reinterpret_cast<const char*>(stop), 4), 204'800, kWaitMs);
    ASSERT_TRUE(reply);
    EXPECT_EQ(*reply, "ok:4");
    auto requests = served.get();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0], std::string("\x3C\x05\0\0", 4));
}

TEST_F(NamedPipe, MessagesKeepTheirBoundariesAndLongOnesAreCut) {
    auto server = platform::NamedPipeServer::Create(kPipe);
    ASSERT_TRUE(server);
    auto served = ServeOne(*server, [](const std::string& r) { return r + r; });
    std::unique_ptr<PipeConnection> client;
    ASSERT_EQ(platform::OpenNamedPipe(kPipe, &client), PipeOpen::Ok);
    ASSERT_TRUE(client->WriteMessage("abc"));
    ASSERT_TRUE(client->WriteMessage("defg"));
    bool truncated = true;
    EXPECT_EQ(client->ReadMessage(100, kWaitMs, &truncated), "abcabc");
    EXPECT_FALSE(truncated);
    EXPECT_EQ(client->ReadMessage(5, kWaitMs, &truncated), "defgd");  // the rest of that reply is dropped
    EXPECT_TRUE(truncated);
    ASSERT_TRUE(client->WriteMessage("h"));
    EXPECT_EQ(client->ReadMessage(100, kWaitMs), "hh");
    client.reset();
    EXPECT_EQ(served.get(), (std::vector<std::string>{"abc", "defg", "h"}));
}

TEST_F(NamedPipe, NoServerMeansNotFound) {
    std::unique_ptr<PipeConnection> client;
    EXPECT_EQ(platform::OpenNamedPipe(kPipe, &client), PipeOpen::NotFound);
    EXPECT_FALSE(platform::CallNamedPipe(kPipe, "x", 16, kWaitMs));
    EXPECT_FALSE(platform::WaitNamedPipe(kPipe, kWaitMs));
    EXPECT_EQ(platform::OpenNamedPipe("bad/name", &client), PipeOpen::Failed);
}

TEST_F(NamedPipe, AStaleSocketFileIsNotAServerAndIsReplaced) {
    // A server that died without removing its socket file.
    std::string path = platform::NamedPipePath(kPipe);
    int fd = socket(AF_UNIX, SOCK_SEQPACKET, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, path.c_str());
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    close(fd);
    std::unique_ptr<PipeConnection> client;
    EXPECT_EQ(platform::OpenNamedPipe(kPipe, &client), PipeOpen::NotFound);
    auto server = platform::NamedPipeServer::Create(kPipe);
    ASSERT_TRUE(server);
    EXPECT_FALSE(platform::NamedPipeServer::Create(kPipe)) << "a live server keeps its pipe";
    EXPECT_TRUE(platform::WaitNamedPipe(kPipe, kWaitMs));
    server.reset();
    struct stat st;
    EXPECT_NE(lstat(path.c_str(), &st), 0) << "the server removes its socket file";
}

TEST_F(NamedPipe, ServerRefusesToReplaceAFileThatIsNotASocket) {
    testsupport::WriteFile(platform::NamedPipePath(kPipe), "data");
    EXPECT_FALSE(platform::NamedPipeServer::Create(kPipe));
    EXPECT_EQ(testsupport::ReadFile(platform::NamedPipePath(kPipe)), "data");
}

TEST_F(NamedPipe, AFullPipeIsBusyUntilTheServerTakesAClient) {
    auto server = platform::NamedPipeServer::Create(kPipe);
    ASSERT_TRUE(server);
    std::vector<std::unique_ptr<PipeConnection>> waiting;
    PipeOpen r = PipeOpen::Ok;
    for (int i = 0; i < 64 && r == PipeOpen::Ok; ++i) {
        std::unique_ptr<PipeConnection> c;
        r = platform::OpenNamedPipe(kPipe, &c);
        if (c) waiting.push_back(std::move(c));
    }
    ASSERT_EQ(r, PipeOpen::Busy);
    {
        platform::FakeClock clock;
        auto wait = std::async(std::launch::async, [] { return platform::WaitNamedPipe(kPipe, 1000); });
        for (int i = 0; i < 100 && wait.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready; ++i) {
            ASSERT_TRUE(clock.WaitForWaiters(1));
            clock.Advance(10);
        }
        EXPECT_FALSE(wait.get());
    }
    // A call made while the pipe is busy goes through once the server has taken the clients before it.
    auto call = std::async(std::launch::async, [] { return platform::CallNamedPipe(kPipe, "late", 16, kWaitMs); });
    std::vector<std::unique_ptr<PipeConnection>> taken;
    for (std::size_t i = 0; i <= waiting.size(); ++i) {
        taken.push_back(server->Accept(kWaitMs));
        ASSERT_TRUE(taken.back());
    }
    EXPECT_EQ(taken.back()->ReadMessage(16, kWaitMs), "late");
    taken.back()->WriteMessage("served");
    EXPECT_EQ(call.get(), "served");
}

TEST_F(NamedPipe, NeitherSideTalksToAnotherUser) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run a server as another user";
    ASSERT_EQ(chmod(dir.str().c_str(), 0777), 0);
    // Another user's server on the pipe: a child that binds the socket file as nobody and waits for the
    // test to close its end of a pipe.
    std::string path = platform::NamedPipePath(kPipe);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, path.c_str());
    int up[2], done[2];
    ASSERT_EQ(pipe(up), 0);
    ASSERT_EQ(pipe(done), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(done[1]);
        int fd = socket(AF_UNIX, SOCK_SEQPACKET, 0);
        bool ok = setgid(65534) == 0 && setuid(65534) == 0 &&
                  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && listen(fd, 8) == 0;
        char c = ok ? 'u' : 'x';
        if (write(up[1], &c, 1) != 1) _exit(1);
        [[maybe_unused]] ssize_t n = read(done[0], &c, 1);
        _exit(0);
    }
    close(up[1]);
    close(done[0]);
    char state = 0;
    ASSERT_EQ(read(up[0], &state, 1), 1);
    ASSERT_EQ(state, 'u');
    std::unique_ptr<PipeConnection> client;
    EXPECT_EQ(platform::OpenNamedPipe(kPipe, &client), PipeOpen::Denied);
    EXPECT_FALSE(client);
    EXPECT_FALSE(platform::NamedPipeServer::Create(kPipe)) << "another user's socket is left alone";
    close(done[1]);
    close(up[0]);
    int status = 0;
    waitpid(child, &status, 0);
}

}  // namespace
