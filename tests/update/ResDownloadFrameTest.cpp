// The resource-download module's frame: factory and manager, the task's Init and addresses, the
// message queue, and the shared library loaded by name.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "download/CurlCaBundle.h"
#include "download/CurlTransfer.h"
#include "platform/Module.h"
#include "report/DownInfo.h"
#include "report/LaunchEvent.h"
#include "tests/download/ScriptedPeer.h"
#include "tests/support/TempDir.h"
#include "tests/support/FreePort.h"
#include "update/PackDownloadManage.h"
#include "update/ResDownloadTask.h"

namespace {

using JxResDownloadTask::CResDownloadTask;

// CreateJxResDown returns a new manager on each call and keeps only the newest in
// g_pPackDownloadManage. Release, even when called through the older pointer, acts on that global,
// so the global is null afterwards and a second Release does nothing. The first manager therefore
// has to be deleted by hand.
TEST(ResDownloadManager, EveryCallMakesANewManagerAndReleaseActsOnTheLast) {
    IJxDownloadManage* first = CreateJxResDown();
    IJxDownloadManage* second = CreateJxResDown();
    EXPECT_NE(first, second);
    EXPECT_EQ(g_pPackDownloadManage, second);
    first->Release();  // deletes the second, the last one made
    EXPECT_EQ(g_pPackDownloadManage, nullptr);
    first->Release();  // nothing left to release
    delete first;
}

TEST(ResDownloadManager, ReleaseTasksDeletesEveryTask) {
    // ReleaseTasks on a manager that has no tasks leaves m_tasks empty. CreateTask appends each
    // task in creation order and points m_pLastTask at the newest. The second ReleaseTasks empties
    // the list again.
    auto* manager = static_cast<JxDownloadManage::CPackDownloadManage*>(CreateJxResDown());
    manager->ReleaseTasks();
    EXPECT_TRUE(manager->m_tasks.empty());
    IJxDownloadTask* a = manager->CreateTask();
    IJxDownloadTask* b = manager->CreateTask();
    EXPECT_NE(a, b);
    EXPECT_EQ(manager->m_pLastTask, b);
    EXPECT_EQ(manager->m_tasks, (std::vector<IJxDownloadTask*>{a, b}));
    manager->ReleaseTasks();
    EXPECT_TRUE(manager->m_tasks.empty());
    manager->Release();
}

TEST(ResDownloadTaskInit, NullArgumentsChangeNothing) {
    CResDownloadTask task;
    ASSERT_TRUE(task.Init("pem", "/games/vantaris", "https://a.example/x", "https://b.example/y/"));
    const char* pem = "other";
    EXPECT_FALSE(task.Init(nullptr, "/r", "u", "v"));
    EXPECT_FALSE(task.Init(pem, nullptr, "u", "v"));
    EXPECT_FALSE(task.Init(pem, "/r", nullptr, "v"));
    EXPECT_FALSE(task.Init(pem, "/r", "u", nullptr));
    // A first address of 1024 characters is refused like a null one, so the root, both addresses
    // and the CA bundle still read back as the first Init set them.
    EXPECT_FALSE(task.Init(pem, "/r", std::string(1024, 'u').c_str(), "v"));  // longer than an address may be
    EXPECT_STREQ(task.GetRootDir(), "/games/vantaris/");
    EXPECT_STREQ(task.GetUrl1(), "https://a.example/x/");
    EXPECT_STREQ(task.GetUrl2(), "https://b.example/y/");
    EXPECT_EQ(GetTrustedCaBundle(), "pem");
}

TEST(ResDownloadTaskInit, BundleIsCutAtItsBufferAndNoEarlierTextRemains) {
    CResDownloadTask task;
    // The bundle is cut at kCaBundlePemSize characters, so 400000 'a's come back as
    // kCaBundlePemSize of them. The next Init then reads back exactly "short", with no 'a's left
    // over after it.
    const std::string longPem(400000, 'a');
    ASSERT_TRUE(task.Init(longPem.c_str(), "/r", "u", "v"));
    EXPECT_EQ(GetTrustedCaBundle(), std::string(kCaBundlePemSize, 'a'));
    ASSERT_TRUE(task.Init("short", "/r", "u", "v"));
    EXPECT_EQ(GetTrustedCaBundle(), "short");
}

TEST(ResDownloadTaskInit, AddressesAreNormalisedOnce) {
    CResDownloadTask task;
    ASSERT_TRUE(task.Init("pem", "C:\\games\\vantaris", "https:\\\\cdn.example\\res", ""));
    std::string base;
    ASSERT_TRUE(task.GetBaseUrl(0, &base));
    EXPECT_EQ(base, "https://cdn.example/res/");
    // An empty second address makes GetUrl2 null, yet GetBaseUrl(1) still succeeds and gives an
    // empty string.
    EXPECT_EQ(task.GetUrl2(), nullptr);
    ASSERT_TRUE(task.GetBaseUrl(1, &base));
    EXPECT_EQ(base, "");
    const std::string root = task.GetRootDir();
    EXPECT_EQ(root.back(), '/');
    EXPECT_EQ(root.find('\\'), std::string::npos);
}

TEST(ResDownloadTaskStart, NoListenerStartsNothing) {
    CResDownloadTask task;
    // kResNoListener is returned for a null listener.
    EXPECT_EQ(task.Start(nullptr), kResNoListener);
}

class Recorder : public IJxResDownloadListen {
public:
    void OnProgress(int percent, double speed, const char* text, std::uint32_t downSize, std::uint32_t fileSize,
                    std::uint32_t kind) override {
        got.push_back({percent, speed, text, downSize, fileSize, kind});
    }
    std::vector<ResProgressMessage> got;
};

TEST(ResMessageQueueTest, DeliversInOrderWithTheSpeedInItsPlace) {
    ResMessageQueue queue;
    Recorder recorder;
    EXPECT_FALSE(queue.DeliverNext(&recorder));
    // Push takes the speed as its last argument, while OnProgress receives it second. DeliverNext
    // hands the oldest message to the listener and returns false once none is left.
    queue.Push(10, "a", 1, 2, 0, 1.5);
    queue.Push(20, "b", 3, 4, 2, 2.5);
    EXPECT_TRUE(queue.DeliverNext(&recorder));
    EXPECT_TRUE(queue.DeliverNext(&recorder));
    EXPECT_FALSE(queue.DeliverNext(&recorder));
    ASSERT_EQ(recorder.got.size(), 2u);
    EXPECT_EQ(recorder.got[0].percent, 10);
    EXPECT_EQ(recorder.got[0].speed, 1.5);
    EXPECT_EQ(recorder.got[0].text, "a");
    EXPECT_EQ(recorder.got[1].kind, 2u);
    EXPECT_EQ(recorder.got[1].fileSize, 4u);
}

TEST(ResDownloadTaskRun, NoGameFolderEndsAtOnceAndWritesNothing) {
    // Anything written with an empty game folder would land in the current folder.
    testsupport::TempDir current;
    const std::filesystem::path before = std::filesystem::current_path();
    // The working folder is switched to an empty temporary one, so any relative write would land
    // there. It is restored before the check, because the working folder is process-wide.
    std::filesystem::current_path(current.path());
    CResDownloadTask task;
    ASSERT_TRUE(task.Init("pem", "", "https://127.0.0.1:1/", "https://127.0.0.1:1/"));
    Recorder recorder;
    EXPECT_EQ(task.Start(&recorder), kResNoGameFolder);
    std::filesystem::current_path(before);
    EXPECT_TRUE(std::filesystem::is_empty(current.path()));
    EXPECT_EQ(GetDownInfoPath(), L"");  // downinfo.ini was not set up either
    EXPECT_TRUE(recorder.got.empty());
}

// Sums the user and system CPU time of the whole process, so threads that the task starts are
// counted too.
double CpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

TEST(ResDownloadTaskRun, ThreadsWaitWithoutSpinningWhileTheRunIsBlocked) {
    // A server that accepts and never answers: the version fetch waits for its time-out at both addresses.
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    // Binding to port 0 lets the system pick a free port, which getsockname then reads back into
    // addr.
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(listen(listener, 8), 0);
    getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
    const std::string silent = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/";
    LaunchEventSettings settings;  // events go to a loopback port where nothing listens
    settings.endpoint = "http://127.0.0.1:" + std::to_string(testsupport::FreePort()) + "/mobile/event";
    SetLaunchEventSettings(settings);
    // Each of the two addresses waits out this one-second time-out, so the run takes at least 1.5
    // s of wall time. Using less than half that time in CPU shows that the threads sleep rather
    // than poll.
    CurlTuning().textTimeoutSeconds = 1;
    testsupport::TempDir game;
    CResDownloadTask task;
    ASSERT_TRUE(task.Init("pem", game.str().c_str(), silent.c_str(), silent.c_str()));
    Recorder recorder;
    const double cpuBefore = CpuSeconds();
    const auto wallBefore = std::chrono::steady_clock::now();
    EXPECT_EQ(task.Start(&recorder), kResDownloadFailed);
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallBefore).count();
    EXPECT_GE(wall, 1.5);
    EXPECT_LT(CpuSeconds() - cpuBefore, wall * 0.5);
    // Tuning and event settings are process-wide, so they are reset to keep later tests on the
    // defaults.
    CurlTuning() = CurlSettings{};
    SetLaunchEventSettings(LaunchEventSettings{});
    close(listener);
}

// Serves version.dat and the check list over plain HTTP; a request for a pack is accepted and never
// answered, its connection held until the test ends.
class PackHoldingServer {
public:
    PackHoldingServer()
        : peer([this](platform::SocketHandle s, int) {
              const std::string request = testpeer::ScriptedPeer::ReadRequest(s);
              // Keeps the request line up to " HTTP/", method included; only its end is compared.
              const std::string path = request.substr(0, request.find(" HTTP/"));
              std::string body;
              if (path.ends_with("/version.dat")) body = "1234\r\n";
              if (path.ends_with("/checkdownloadlist.dat"))
                  body = "mirel.7z[n][1000][0000ABCD][1]\r\nvx.tpd[n][1000][0000ABCD][2]\r\n"
                         "data.tpd[n][1000][0000ABCD][2]\r\n";
              if (!body.empty()) {
                  // A HEAD request gets the headers, with the body's Content-Length, but no body.
                  const bool head = request.rfind("HEAD", 0) == 0;
                  testpeer::ScriptedPeer::Send(s, "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
                                                      "\r\nConnection: close\r\n\r\n" + (head ? "" : body));
                  return;
              }
              // Tells the test that a pack request has arrived. The connection is then held for up
              // to 600 × 50 ms = 30 s, or until released is set.
              holding = true;
              for (int i = 0; i < 600 && !released; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
          }) {}
    // peer is declared after the flags, so it is destroyed before them while its handler may still
    // read released.
    ~PackHoldingServer() { released = true; }

    std::atomic<bool> holding{false}, released{false};
    testpeer::ScriptedPeer peer;
};

TEST(ResDownloadTaskRun, ReleasingATaskThatASilentServerHoldsReturnsAtOnce) {
    // Long time-outs, so that within the 5 s bound only the release can end the held pack
    // download.
    CurlTuning().connectTimeoutSeconds = 60;
    CurlTuning().lowSpeedTime = 60;
    LaunchEventSettings settings;  // events go to a loopback port where nothing listens
    settings.endpoint = "http://127.0.0.1:" + std::to_string(testsupport::FreePort()) + "/mobile/event";
    SetLaunchEventSettings(settings);
    PackHoldingServer server;
    const std::string base = server.peer.url("/cdn/");
    testsupport::TempDir game;
    IJxDownloadManage* manager = CreateJxResDown();
    IJxDownloadTask* task = manager->CreateTask();
    ASSERT_TRUE(task->Init("pem", game.str().c_str(), base.c_str(), base.c_str()));
    Recorder recorder;
    int result = 0;
    std::thread run([&] { result = task->Start(&recorder); });
    // Waits up to 1000 × 10 ms for the server to hold a pack request, so the release below hits a
    // transfer that is blocked.
    for (int i = 0; i < 1000 && !server.holding; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(server.holding);
    const auto before = std::chrono::steady_clock::now();
    // ReleaseTasks runs while Start is blocked on the held connection. Start must then return
    // kResStopped in under 5 s.
    manager->ReleaseTasks();
    run.join();
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(5));
    EXPECT_EQ(result, kResStopped);
    manager->Release();
    CurlTuning() = CurlSettings{};
    SetLaunchEventSettings(LaunchEventSettings{});
}

TEST(ResDownloadLibrary, FactoryIsCallableThroughTheLoader) {
    // Kept loaded for the rest of the process, as a program keeps the module: its process-wide
    // state lives until the end.
    static platform::Module& module = *new platform::Module(platform::LoadLibrary(JXRESDOWN_SO));
    ASSERT_TRUE(module) << platform::LastLoadError();
    // Looks up the factory by its exported name and calls it through a plain function pointer, not
    // through a link-time symbol.
    auto create = module.GetProc<IJxDownloadManage* (*)()>("CreateJxResDown");
    ASSERT_NE(create, nullptr);
    IJxDownloadManage* manager = create();
    ASSERT_NE(manager, nullptr);
    IJxDownloadTask* task = manager->CreateTask();
    ASSERT_NE(task, nullptr);
    // With an empty game folder, Start through the loaded module returns kResNoGameFolder, the
    // same as the linked task does in the test above.
    ASSERT_TRUE(task->Init("pem", "", "https://127.0.0.1:1/", "https://127.0.0.1:1/"));
    Recorder recorder;
    EXPECT_EQ(task->Start(&recorder), kResNoGameFolder);
    // Tasks are released before the manager.
    manager->ReleaseTasks();
    manager->Release();
}

}  // namespace
