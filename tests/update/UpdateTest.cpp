// The self-update hand-off with the updater stand-in as a real child, the P2P stand-in as the
// downloader to end, and the launcher's own end caught through the self-termination hook.
#include "update/Update.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

#include "platform/Module.h"
#include "platform/Process.h"
#include "platform/Sync.h"
#include "tests/support/TempDir.h"
#include "update/UpdateTimings.h"

namespace fs = std::filesystem;
using testsupport::TempDir;
using testsupport::WriteFile;

namespace {

class UpdateTest : public ::testing::Test {
protected:
    void SetUp() override {
        UpdateTuning().updaterReadPauseMs = 10;
        fs::copy_file(UPDATER_BIN, folder / "Update");
        fs::permissions(folder / "Update", fs::perms::owner_all);
        previousPath = platform::SetModuleFileName(self);
        previousHook = platform::SetTerminateSelfHook([this](int code) {
            exitCode = code;
            ended.Set();
        });
    }
    void TearDown() override {
        platform::SetModuleFileName(previousPath);
        platform::SetCommandLineArgs({});
        platform::SetTerminateSelfHook(previousHook);
        platform::SetProcessListRoot("");
    }
    void CommandLine(std::vector<std::string> args) { platform::SetCommandLineArgs(std::move(args)); }

    // The P2P stand-in, and a process list that shows only it (other tests may run their own).
    std::unique_ptr<platform::Process> StartP2P() {
        platform::ProcessStart start(P2P_BIN, {"--record", (folder / "p2p.record").string()});
        start.environment = std::vector<std::string>{"VORN_PIPE_DIR=" + folder.string()};
        auto p2p = platform::Process::Start(start);
        if (!p2p) return p2p;
        fs::path entry = folder / "proc" / std::to_string(p2p->Pid());
        fs::create_directories(entry);
        // /proc files report a size of 0, so they are read rather than copied.
        for (const char* file : {"status", "stat"})
            WriteFile(entry / file, testsupport::ReadFile("/proc/" + std::to_string(p2p->Pid()) + "/" + file));
        fs::create_symlink(fs::canonical(P2P_BIN), entry / "exe");
        platform::SetProcessListRoot((folder / "proc").string());
        return p2p;
    }

    TempDir tmp;
    fs::path folder = tmp.path();
    std::string self = (folder / "vorn").string();
    std::string previousPath;
    std::function<void(int)> previousHook;
    platform::Event ended{true};
    int exitCode = -1;
};

TEST_F(UpdateTest, StartedAsItselfHandsNothingOver) {
    CommandLine({self});
    CUpdate update;
    EXPECT_FALSE(update.Started());
}

// Started through a link (to the program, or to a folder on its path) is started as itself; a link
// to another file, a relative start or an argument still hands over.
TEST_F(UpdateTest, StartedThroughALinkHandsNothingOver) {
    WriteFile(self, "program");
    WriteFile(folder / "other", "another program");
    fs::create_directories(folder / "menu");
    fs::create_symlink(self, folder / "menu" / "vorn");
    fs::create_directory_symlink(folder, folder / "install");
    fs::create_symlink(folder / "other", folder / "menu" / "other");
    const std::string viaFolder = (folder / "install" / "vorn").string();
    const std::string viaFile = (folder / "menu" / "vorn").string();
    EXPECT_TRUE(CUpdate::StartedAsItself({viaFile}, self));
    EXPECT_TRUE(CUpdate::StartedAsItself({viaFolder}, self));
    EXPECT_TRUE(CUpdate::StartedAsItself({self}, viaFile));
    EXPECT_FALSE(CUpdate::StartedAsItself({(folder / "menu" / "other").string()}, self));
    EXPECT_FALSE(CUpdate::StartedAsItself({viaFile, "-x"}, self));
    const fs::path before = fs::current_path();
    fs::current_path(folder / "menu");
    EXPECT_FALSE(CUpdate::StartedAsItself({"./vorn"}, self));
    fs::current_path(before);
    CommandLine({viaFile});
    CUpdate update;
    EXPECT_FALSE(update.Started());
}

TEST_F(UpdateTest, CommandLineRule) {
    EXPECT_TRUE(CUpdate::StartedAsItself({"/games/vorn"}, "/games/vorn"));
    EXPECT_FALSE(CUpdate::StartedAsItself({"/games/vorn", "-x"}, "/games/vorn"));
    EXPECT_FALSE(CUpdate::StartedAsItself({"/games/Vorn"}, "/games/vorn"));
    EXPECT_FALSE(CUpdate::StartedAsItself({"./vorn"}, "/games/vorn"));
    EXPECT_FALSE(CUpdate::StartedAsItself({}, "/games/vorn"));
}

// The pid of a child of this process named name, waited for up to 5 s; 0 when none shows.
pid_t ChildNamed(const std::string& name) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        for (const auto& entry : fs::directory_iterator("/proc")) {
            const std::string pid = entry.path().filename().string();
            if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
            std::ifstream stat(entry.path() / "stat");
            std::string text((std::istreambuf_iterator<char>(stat)), {});
            const std::size_t open = text.find('('), close = text.rfind(')');
            if (open == std::string::npos || close == std::string::npos || text.substr(open + 1, close - open - 1) != name)
                continue;
            char state = 0;
            int parent = 0;
            if (std::sscanf(text.c_str() + close + 1, " %c %d", &state, &parent) == 2 && parent == ::getpid())
                return static_cast<pid_t>(std::stoi(pid));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return 0;
}

// The updater runs on once the launcher has left (it replaces the launcher's files): it leads a session
// of its own, so that no hang-up of the launcher's terminal or session reaches it.
TEST_F(UpdateTest, TheUpdaterLeadsASessionOfItsOwn) {
    WriteFile(folder / "Update.wait-ms", "3000");
    CommandLine({self, "--from-shortcut"});
    CUpdate update;
    ASSERT_TRUE(update.Started());
    const pid_t updater = ChildNamed("Update");
    ASSERT_GT(updater, 0);
    EXPECT_EQ(::getsid(updater), updater);
}

TEST_F(UpdateTest, QuitEndsTheP2PDownloaderAndTheLauncher) {
    auto p2p = StartP2P();
    ASSERT_TRUE(p2p);
    CommandLine({self, "--from-shortcut"});
    CUpdate update;
    EXPECT_TRUE(update.Started());
    ASSERT_EQ(platform::WaitForSingleObject(ended, 10000), platform::WAIT_OBJECT_0);
    EXPECT_EQ(exitCode, 0);
    EXPECT_TRUE(p2p->Wait(5000));
}

// Only the four letters followed by a zero byte end the launcher.
TEST_F(UpdateTest, OtherOutputIsIgnored) {
    for (std::string said : {std::string("Quit\n"), std::string("QuitX"), std::string("quit\0", 5)}) {
        SCOPED_TRACE(said);
        WriteFile(folder / "Update.say", said);
        CommandLine({self + "X"});
        CUpdate update;
        EXPECT_TRUE(update.Started());
        EXPECT_EQ(platform::WaitForSingleObject(ended, 600), platform::WAIT_TIMEOUT);
    }
}

// The updater is looked for beside the launcher only: with none there, a working one in the current
// folder or on the search path is not started, and neither the launcher nor the P2P downloader ends.
TEST_F(UpdateTest, MissingUpdaterLeavesTheLauncherRunning) {
    auto p2p = StartP2P();
    ASSERT_TRUE(p2p);
    fs::remove(folder / "Update");
    const fs::path elsewhere = folder / "elsewhere";
    fs::create_directories(elsewhere);
    fs::copy_file(UPDATER_BIN, elsewhere / "Update");
    fs::permissions(elsewhere / "Update", fs::perms::owner_all);
    const fs::path before = fs::current_path();
    const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
    fs::current_path(elsewhere);
    setenv("PATH", (elsewhere.string() + ":" + path).c_str(), 1);
    CommandLine({self, "arg"});
    {
        CUpdate update;
        EXPECT_TRUE(update.Started());
        // A working updater says "Quit" at once: a second is ample time for a wrong one to be heard.
        EXPECT_EQ(platform::WaitForSingleObject(ended, 1000), platform::WAIT_TIMEOUT);
    }
    setenv("PATH", path.c_str(), 1);
    fs::current_path(before);
    EXPECT_FALSE(p2p->Wait(0));  // the P2P downloader still runs
    // Left to itself it would run its minute on, holding the test's output open.
    p2p->Terminate();
}

}  // namespace
