#include "platform/NamedPipe.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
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
    TempDir runtime;
    setenv("XDG_RUNTIME_DIR", runtime.str().c_str(), 1);
    EXPECT_EQ(platform::NamedPipePath("P"), runtime.str() + "/P.pipe");
    unsetenv("XDG_RUNTIME_DIR");
    std::string own = "/tmp/vorn-" + std::to_string(::getuid());
    EXPECT_EQ(platform::NamedPipePath("P"), own + "/P.pipe");
    struct stat st {};
    ASSERT_EQ(::lstat(own.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

// A folder named by a setting is taken only as the folder under /tmp is: the user's own and closed to
// others. Where another user may write, a stranger could put anything at a socket's path; such a
// setting is passed over for the folder under /tmp, and is never made or changed.
TEST_F(NamedPipe, ASettingNamingAFolderOpenToOthersIsPassedOver) {
    const std::string own = "/tmp/vorn-" + std::to_string(::getuid()) + "/P.pipe";
    const std::string setting = (dir / "setting").string();
    const std::string target = (dir / "private").string();
    ASSERT_EQ(::mkdir(target.c_str(), 0700), 0);
    struct Case {
        const char* what;
        std::function<void()> make;  // makes the setting's folder
        mode_t mode;                 // the folder's mode after the look-up (0: none there)
    } cases[] = {
        {"open to everyone", [&] { ::mkdir(setting.c_str(), 0); ::chmod(setting.c_str(), 0777); }, 0777},
        {"open to everyone, sticky", [&] { ::mkdir(setting.c_str(), 0); ::chmod(setting.c_str(), 01777); }, 01777},
        {"open to the group", [&] { ::mkdir(setting.c_str(), 0); ::chmod(setting.c_str(), 0770); }, 0770},
        {"readable by others", [&] { ::mkdir(setting.c_str(), 0); ::chmod(setting.c_str(), 0755); }, 0755},
        {"a link to a private folder", [&] { ::symlink(target.c_str(), setting.c_str()); }, 0},
        {"missing", [] {}, 0},
    };
    for (const char* name : {"VORN_PIPE_DIR", "XDG_RUNTIME_DIR"}) {
        unsetenv("VORN_PIPE_DIR");
        setenv(name, setting.c_str(), 1);
        for (const Case& c : cases) {
            c.make();
            EXPECT_EQ(platform::NamedPipePath("P"), own) << name << ": " << c.what;
            struct stat st {};
            if (c.mode != 0) {
                ASSERT_EQ(::lstat(setting.c_str(), &st), 0);
                EXPECT_EQ(st.st_mode & 07777, c.mode) << name << ": " << c.what;
            } else if (::lstat(setting.c_str(), &st) == 0) {
                EXPECT_TRUE(S_ISLNK(st.st_mode)) << name << ": " << c.what << " was made";
            }
            std::filesystem::remove(setting);
        }
        unsetenv(name);
    }
}

// The folder under /tmp must be the user's own and closed: anything else there may be another
// user's trap.
TEST_F(NamedPipe, OnlyAFolderOfTheOwnUserClosedToOthersServesAsThePrivateFolder) {
    std::string fresh = (dir / "fresh").string();
    EXPECT_TRUE(platform::EnsurePrivateFolder(fresh));
    struct stat st {};
    ASSERT_EQ(::lstat(fresh.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_TRUE(platform::EnsurePrivateFolder(fresh)) << "again, as it is";

    ASSERT_EQ(::chmod(fresh.c_str(), 0755), 0);
    EXPECT_FALSE(platform::EnsurePrivateFolder(fresh)) << "open to others";
    ASSERT_EQ(::chmod(fresh.c_str(), 0700), 0);
    std::string link = (dir / "link").string();
    ASSERT_EQ(::symlink(fresh.c_str(), link.c_str()), 0);
    EXPECT_FALSE(platform::EnsurePrivateFolder(link)) << "a link";
    std::string file = (dir / "file").string();
    testsupport::WriteFile(file, "");
    EXPECT_FALSE(platform::EnsurePrivateFolder(file)) << "not a folder";
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown(fresh.c_str(), 65534, 65534), 0);
        EXPECT_FALSE(platform::EnsurePrivateFolder(fresh)) << "another user's";
    }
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

// Whatever else stands at the socket's path stays as it is, a link and what it points to included.
TEST_F(NamedPipe, ServerRefusesToReplaceAFileThatIsNotASocket) {
    const std::string path = platform::NamedPipePath(kPipe);
    testsupport::WriteFile(path, "data");
    EXPECT_FALSE(platform::NamedPipeServer::Create(kPipe));
    EXPECT_EQ(testsupport::ReadFile(path), "data");
    ASSERT_EQ(::unlink(path.c_str()), 0);

    const std::string projects = (dir / "projects").string();
    ASSERT_EQ(::mkdir(projects.c_str(), 0755), 0);
    ASSERT_EQ(::chmod(projects.c_str(), 0755), 0);
    ASSERT_EQ(::symlink(projects.c_str(), path.c_str()), 0);
    EXPECT_FALSE(platform::NamedPipeServer::Create(kPipe));
    struct stat st {};
    ASSERT_EQ(::stat(projects.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u);
}

// The socket file is made with the server's mode, whatever the umask: nothing is changed by its path
// afterwards, where a stranger who can write into the folder may have put a link by then. The
// stranger's move is made in this program's chmod, which comes before the C library's: it swaps the
// socket file for a link to a folder of the user's right before any change by the socket's path.
std::function<void(const char*)> g_beforeChmod;

TEST_F(NamedPipe, TheSocketIsMadeClosedAndNothingIsChangedThroughItsPath) {
    const std::string path = platform::NamedPipePath(kPipe);
    const std::string projects = (dir / "projects").string();
    ASSERT_EQ(::mkdir(projects.c_str(), 0755), 0);
    ASSERT_EQ(::chmod(projects.c_str(), 0755), 0);
    g_beforeChmod = [&](const char* changed) {
        if (changed != path) return;
        ::unlink(path.c_str());
        ::symlink(projects.c_str(), path.c_str());
    };
    const mode_t previous = ::umask(0);
    auto server = platform::NamedPipeServer::Create(kPipe);
    ::umask(previous);
    g_beforeChmod = nullptr;
    struct stat st {};
    ASSERT_EQ(::stat(projects.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u) << "the user's folder was changed through a link";
    ASSERT_TRUE(server);
    ASSERT_EQ(::lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0600u);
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
    // Another user's server on the pipe: a child that binds the socket file, hands it to nobody, listens
    // as nobody and waits for the test to close its end of a pipe.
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
        bool ok = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                  lchown(address.sun_path, 65534, 65534) == 0 && setgid(65534) == 0 && setuid(65534) == 0 &&
                  listen(fd, 8) == 0;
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

extern "C" int chmod(const char* path, mode_t mode) {
    if (g_beforeChmod) g_beforeChmod(path);
    static const auto real = reinterpret_cast<int (*)(const char*, mode_t)>(::dlsym(RTLD_NEXT, "chmod"));
    return real(path, mode);
}
