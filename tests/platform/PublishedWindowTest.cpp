// The published window handle, reached from other processes through vorn-send.
#include "platform/PublishedWindow.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <thread>

#include "platform/NamedPipe.h"
#include "platform/Process.h"
#include "platform/Registry.h"
#include "platform/Window.h"
#include "tests/support/TempDir.h"

extern char** environ;

using namespace platform;

namespace {

constexpr DWORD kPublished = 0x1234 * 2 + 6;
constexpr std::uint32_t kWaitMs = 20'000;
const std::vector<UINT> kPublic = {WM_USER + 98, WM_USER + 99, WM_USER + 103, WM_USER + 105, WM_USER + 118};

class Recorder : public CWnd {
public:
    LRESULT WindowProc(UINT m, WPARAM w, LPARAM l) override {
        if (m >= WM_USER) received.push_back({m, w, l});
        return CWnd::WindowProc(m, w, l);
    }
    struct Call {
        UINT message;
        WPARAM wParam;
        LPARAM lParam;
        friend bool operator==(const Call&, const Call&) = default;
    };
    std::vector<Call> received;
};

class PublishedWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(pipes / "");
        setenv("VORN_PIPE_DIR", (pipes / "").c_str(), 1);
        previousRoot_ = SetRegistryRoot(registry.str());
        RegKey key;
        ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, "SOFTWARE\\Brennic", KEY_ALL_ACCESS, &key), 0);
        ASSERT_EQ(RegSetDword(key, "PellLoginHandle", kPublished), 0);
        ASSERT_TRUE(window.CreateEx(0, "Main", "", WS_POPUP, RECT{0, 0, 10, 10}, nullptr, 0));
    }
    void TearDown() override {
        SetRegistryRoot(previousRoot_);
        unsetenv("VORN_PIPE_DIR");
    }

    // Runs vorn-send with args and returns its exit code.
    int Send(const std::vector<std::string>& args) {
        ProcessStart start(VORN_SEND, args);
        start.environment = std::vector<std::string>{"VORN_REGISTRY_ROOT=" + registry.str(),
                                                     "VORN_PIPE_DIR=" + (pipes / "").string()};
        auto child = Process::Start(start);
        if (!child || !child->Wait(kWaitMs)) return -1;
        return *child->ExitCode();
    }
    std::vector<Recorder::Call> Received() {
        MSG msg;
        for (int i = 0; i < 100 && PeekMessage(&msg); ++i) DispatchMessage(&msg);
        return window.received;
    }

    testsupport::TempDir registry, pipes;
    Recorder window;
    std::string previousRoot_;
};

// A client of the own user that connects and never sends; closed with the connection. A full backlog
// refuses a connection for now (busy): a few more tries, then none (null).
std::unique_ptr<PipeConnection> ConnectSilently(const std::string& pipeName) {
    std::unique_ptr<PipeConnection> peer;
    for (int i = 0; i < 100 && OpenNamedPipe(pipeName, &peer) == PipeOpen::Busy; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return peer;
}

double ProcessCpuMs() {
    timespec t{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1000.0 + double(t.tv_nsec) / 1e6;
}

// The process's descriptors used up (under a lowered limit) while it lives; all given back after.
class DescriptorsUsedUp {
public:
    DescriptorsUsedUp() {
        ::getrlimit(RLIMIT_NOFILE, &previous_);
        rlimit lowered = previous_;
        lowered.rlim_cur = std::min<rlim_t>(previous_.rlim_cur, 1024);
        ::setrlimit(RLIMIT_NOFILE, &lowered);
        for (int fd; held_.size() < lowered.rlim_cur && (fd = ::dup(STDERR_FILENO)) >= 0;) held_.push_back(fd);
        usedUp_ = errno == EMFILE;
    }
    ~DescriptorsUsedUp() {
        for (int fd : held_) ::close(fd);
        ::setrlimit(RLIMIT_NOFILE, &previous_);
    }
    bool UsedUp() const { return usedUp_; }
    // Gives back one descriptor, for the next one to be made.
    void Free() {
        ::close(held_.back());
        held_.pop_back();
    }

private:
    rlimit previous_{};
    std::vector<int> held_;
    bool usedUp_ = false;
};

}  // namespace

TEST_F(PublishedWindowTest, AnotherProcessPostsOnlyTheAcceptedCodesWithTheirNumbers) {
    CPublishedWindow published;
    ASSERT_TRUE(published.Start(window.m_hWnd, kPublished, kPublic));
    struct Case {
        std::vector<std::string> args;
        int exit;
    };
    const Case cases[] = {
        {{"WM_USER+99"}, 0},
        {{"1122"}, 0},                  // WM_USER+98 as a number
        {{"WM_USER+105", "0", "777"}, 0},
        {{"0x476", "0", "2"}, 0},       // WM_USER+118
        {{"WM_USER+116", "5", "6"}, 1}, // carries a pointer inside the program: refused
        {{"WM_USER+300"}, 1},
        {{"WM_CLOSE"}, 2},
        {{"WM_USER+x"}, 2},
        {{}, 2},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Send(c.args), c.exit) << (c.args.empty() ? "" : c.args[0]);
    }
    using Call = Recorder::Call;
    EXPECT_EQ(Received(), (std::vector<Call>{{WM_USER + 99, 0, 0},
                                             {WM_USER + 98, 0, 0},
                                             {WM_USER + 105, 0, 777},
                                             {WM_USER + 118, 0, 2}}));
}

TEST_F(PublishedWindowTest, StoppingRemovesTheSocketAndAStartAfterwardsServesAgain) {
    {
        CPublishedWindow published;
        ASSERT_TRUE(published.Start(window.m_hWnd, kPublished, kPublic));
        CPublishedWindow second;
        EXPECT_FALSE(second.Start(window.m_hWnd, kPublished, kPublic)) << "one launcher per value";
        EXPECT_TRUE(SendToPublishedWindow(kPublished, WM_USER + 103, 0, 0));
        published.Stop();
        EXPECT_FALSE(SendToPublishedWindow(kPublished, WM_USER + 103, 0, 0));
        published.Stop();
        ASSERT_TRUE(published.Start(window.m_hWnd, kPublished, kPublic));
        EXPECT_TRUE(SendToPublishedWindow(kPublished, WM_USER + 103, 1, 2));
    }  // the destructor stops and joins
    EXPECT_TRUE(std::filesystem::is_empty(pipes.path()));
    EXPECT_EQ(Send({"WM_USER+103"}), 1) << "no launcher listens";
    EXPECT_EQ(Received().size(), 2u);
}

TEST_F(PublishedWindowTest, AnotherUserIsRefusedEvenWhenItReachesTheSocket) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    CPublishedWindow published;
    ASSERT_TRUE(published.Start(window.m_hWnd, kPublished, kPublic));
    // Open the way on purpose, so that only the listener's peer check stands between the two users.
    std::string path = NamedPipePath(PublishedWindowPipeName(kPublished));
    ::chmod(pipes.str().c_str(), 0777);
    ::chmod(path.c_str(), 0666);
    // A raw client (it does not check the listener's user, as vorn-send would) running as nobody.
    std::string request(20, '\0');
    request[0] = char((WM_USER + 99) & 0xFF);
    request[1] = char((WM_USER + 99) >> 8);
    pid_t pid = ::fork();
    if (pid == 0) {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
        int fd = ::socket(AF_UNIX, SOCK_SEQPACKET, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, path.c_str(), path.size());
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) ::_exit(4);
        // The listener may drop it before its request is even sent: that is a refusal too.
        if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != ssize_t(request.size())) ::_exit(1);
        char reply = 0;
        ::_exit(::recv(fd, &reply, 1, 0) == 1 && reply == 1 ? 0 : 1);
    }
    ASSERT_GT(pid, 0);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1) << "connected, then dropped without an answer";
    EXPECT_TRUE(Received().empty());
    // Closed again: the own user's senders look only in folders closed to others.
    ::chmod(pipes.str().c_str(), 0700);
    EXPECT_EQ(Send({"WM_USER+99"}), 0) << "the own user still gets through";
}

// Peers of the own user that connect and never send hold up no one: the sender still gets through,
// within its own five seconds.
TEST_F(PublishedWindowTest, SilentPeersDelayNoSender) {
    CPublishedWindow published;
    ASSERT_TRUE(published.Start(window.m_hWnd, kPublished, kPublic));
    std::vector<std::unique_ptr<PipeConnection>> silent;
    for (int i = 0; i < 20; ++i) silent.push_back(ConnectSilently(PublishedWindowPipeName(kPublished)));
    EXPECT_EQ(Send({"WM_USER+99"}), 0);
    EXPECT_EQ(Received(), (std::vector<Recorder::Call>{{WM_USER + 99, 0, 0}}));
}

// A sender that connected while the launcher had no descriptor left waits in the listener's backlog,
// and the listener, whose socket stays readable, rests instead of trying again at once; once
// descriptors are free the sender is served. (Under the fake clock every wait needs a descriptor of
// its own: this one runs on the real clock, its measure bounded.)
TEST_F(PublishedWindowTest, WithNoDescriptorLeftTheListenerRestsAndServesOnceOneIsFree) {
    constexpr auto kMeasure = std::chrono::milliseconds(500);
    CPublishedWindow published;
    ASSERT_TRUE(published.Start(window.m_hWnd, kPublished, kPublic));
    std::unique_ptr<PipeConnection> sender;
    double cpuMs = 0;
    {
        DescriptorsUsedUp usedUp;
        ASSERT_TRUE(usedUp.UsedUp());
        usedUp.Free();
        ASSERT_EQ(OpenNamedPipe(PublishedWindowPipeName(kPublished), &sender), PipeOpen::Ok);
        std::string request(20, '\0');
        request[0] = char((WM_USER + 99) & 0xFF);
        request[1] = char((WM_USER + 99) >> 8);
        ASSERT_TRUE(sender->WriteMessage(request));
        const double before = ProcessCpuMs();
        std::this_thread::sleep_for(kMeasure);
        cpuMs = ProcessCpuMs() - before;
    }
    EXPECT_LT(cpuMs, 50.0) << "the listener spun while accept failed";
    EXPECT_EQ(sender->ReadMessage(1, kWaitMs), std::string(1, '\1'));
    EXPECT_EQ(Received(), (std::vector<Recorder::Call>{{WM_USER + 99, 0, 0}}));
}

// Runs only in the copy of this program that the test below starts as a user of its own, without a
// socket folder setting: publishes, and vorn-send (run as the same user) reaches the launcher or not,
// as VORN_TEST_PUBLISHES says. With VORN_TEST_TAKEN_GONE, the sender runs once that folder is gone.
TEST(PublishedWindowOfItsUser, PublishesWithoutAFolderSetting) {
    const char* publishes = std::getenv("VORN_TEST_PUBLISHES");
    if (publishes == nullptr) GTEST_SKIP() << "runs in the copy that PublishedWindowTest.ASocketFolder... starts";
    const bool expected = publishes[0] == '1';
    Recorder window;
    ASSERT_TRUE(window.CreateEx(0, "Main", "", WS_POPUP, RECT{0, 0, 10, 10}, nullptr, 0));
    CPublishedWindow published;
    EXPECT_EQ(published.Start(window.m_hWnd, kPublished, kPublic), expected);
    const char* gone = std::getenv("VORN_TEST_TAKEN_GONE");
    for (int i = 0; gone && i < 2000 && std::filesystem::exists(gone); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (gone) {
        ASSERT_FALSE(std::filesystem::exists(gone));
    }
    auto sender = Process::Start(ProcessStart(VORN_SEND, {"WM_USER+99"}));
    ASSERT_TRUE(sender && sender->Wait(kWaitMs));
    EXPECT_EQ(sender->ExitCode(), std::optional<int>(expected ? 0 : 1));
    if (gone) {
        EXPECT_FALSE(std::filesystem::exists(gone)) << "the sender made a socket folder";
    }
}

// Another user created /tmp/vorn-<uid> first: the launcher publishes from a private folder under the
// user's home instead; where the home's path leaves no room for a socket's, both sides say why. A sender
// finds the launcher in the home's folder even once the folder under /tmp is gone again.
TEST_F(PublishedWindowTest, ASocketFolderTakenUnderTmpLeavesTheWindowPublishedOrSaysWhy) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as users";
    // A user id of this run's own, whose /tmp folder another user (nobody) has taken.
    uid_t user = 200000 + uid_t(::getpid() % 100000);
    while (std::filesystem::exists("/tmp/vorn-" + std::to_string(user))) ++user;
    const std::string taken = "/tmp/vorn-" + std::to_string(user);
    ASSERT_EQ(::mkdir(taken.c_str(), 0700), 0);
    ASSERT_EQ(::chown(taken.c_str(), 65534, 65534), 0);
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    ASSERT_EQ(::chown(registry.str().c_str(), user, user), 0);
    for (const auto& entry : std::filesystem::recursive_directory_iterator(registry.path()))
        ASSERT_EQ(::lchown(entry.path().c_str(), user, user), 0);
    testsupport::TempDir homes;
    ASSERT_EQ(::chmod(homes.str().c_str(), 0755), 0);
    struct Case {
        std::filesystem::path home;
        bool publishes;
        bool takenGoneBeforeSending;
    } cases[] = {{homes / "home", true, false},
                 {homes / std::string(96, 'h'), false, false},
                 {homes / "home-2", true, true}};
    for (const Case& c : cases) {
        std::filesystem::create_directory(c.home);
        ASSERT_EQ(::chown(c.home.c_str(), user, user), 0);
        const std::string id = std::to_string(user);
        ProcessStart start("/usr/bin/setpriv", {"--reuid=" + id, "--regid=" + id, "--clear-groups", self,
                                                "--gtest_filter=PublishedWindowOfItsUser.*"});
        std::vector<std::string> environment = {"HOME=" + c.home.string(), "VORN_REGISTRY_ROOT=" + registry.str(),
                                                std::string("VORN_TEST_PUBLISHES=") + (c.publishes ? "1" : "0")};
        if (c.takenGoneBeforeSending) environment.push_back("VORN_TEST_TAKEN_GONE=" + taken);
        for (char** e = environ; *e != nullptr; ++e) {
            const std::string entry = *e;
            const std::string name = entry.substr(0, entry.find('='));
            if (name != "HOME" && name != "VORN_PIPE_DIR" && name != "XDG_RUNTIME_DIR") environment.push_back(entry);
        }
        start.environment = environment;
        start.pipeStdout = true;
        auto copy = Process::Start(start);
        ASSERT_TRUE(copy);
        if (c.takenGoneBeforeSending) {
            // The stranger removes the folder once the launcher has published.
            const auto socket = c.home / ".vorn-sockets" / (PublishedWindowPipeName(kPublished) + ".pipe");
            for (int i = 0; i < 2000 && !std::filesystem::exists(socket); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            EXPECT_TRUE(std::filesystem::exists(socket));
            std::filesystem::remove(taken);
        }
        std::string output;
        char buffer[4096];
        for (int n; (n = copy->Stdout().Read(buffer, sizeof buffer)) > 0;) output.append(buffer, std::size_t(n));
        ASSERT_TRUE(copy->Wait(kWaitMs));
        EXPECT_EQ(copy->ExitCode(), std::optional<int>(0)) << output;
        EXPECT_EQ(output.find("[  SKIPPED ]"), std::string::npos) << output;
        const bool saysWhy = output.find("no private folder for the user's sockets") != std::string::npos;
        EXPECT_EQ(saysWhy, !c.publishes) << output;
    }
    std::filesystem::remove(taken);
}
