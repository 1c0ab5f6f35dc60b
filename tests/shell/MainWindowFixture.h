#pragma once
// The launcher's main window as the program makes it, headless, in a temporary installation: the
// configuration, the skin pictures and the two-layer window, with the message boxes answered by the
// test.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include <unistd.h>

#include "common/GameLoadInfo.h"
#include "common/ScrambledFile.h"
#include "common/SkinSettings.h"
#include "platform/Clock.h"
#include "platform/Module.h"
#include "platform/Path.h"
#include "platform/Registry.h"
#include "shell/TranslucentDlg.h"
#include "shell/YwSafeLoginDlg.h"
#include "tests/support/TempDir.h"
#include "tests/update/VersionServerPeer.h"
#include "ui/AfxMessageBox.h"
#include "update/UpdateTimings.h"

namespace shelltest {

using testsupport::ReadFile;
using testsupport::WriteFile;


inline void Pump() {
    platform::MSG msg;
    for (int i = 0; i < 10000 && platform::PeekMessage(&msg); ++i)
        if (!platform::PreTranslateChain(&msg)) platform::DispatchMessage(&msg);
}

// Pumps until done() or timeoutMs of real time passed (work of other threads and processes).
inline bool PumpUntil(const std::function<bool()>& done, int timeoutMs = 20000) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < end) {
        Pump();
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return done();
}

// The version server's table and mode.
inline updatetest::VersionServerOptions Answers(std::vector<std::string> table, std::string mode = "answer") {
    updatetest::VersionServerOptions options;
    options.table = std::move(table);
    options.mode = std::move(mode);
    return options;
}

class MainWindow : public ::testing::Test {
protected:
    void SetUp() override {
        previousModule_ = platform::SetModuleFileName((game_ / "vorn").string());
        previousRoot_ = platform::SetRegistryRoot((game_ / "registry").string());
        previousFolder_ = platform::GetCurrentDirectory();
        platform::SetCurrentDirectory(game_.str());
        setenv("XDG_DESKTOP_DIR", (game_ / "Desktop").c_str(), 1);
        // The published window's socket: test programs running side by side publish the same value. A
        // socket folder is taken only while it is closed to others.
        std::filesystem::create_directories(game_ / "pipes");
        std::filesystem::permissions(game_ / "pipes", std::filesystem::perms::owner_all);
        setenv("VORN_PIPE_DIR", (game_ / "pipes").c_str(), 1);
        std::filesystem::create_directories(game_ / "Desktop");
        ASSERT_NO_FATAL_FAILURE(NameTheGameClient());
        UpdateTuning().replyWaitMs = 300;
        previousHandler_ = SetMessageBoxHandler([this](const std::string& text, platform::UINT type) {
            boxes_.push_back({text, type});
            return answer_;
        });
    }
    void TearDown() override {
        top_.reset();
        clock_.reset();
        SetMessageBoxHandler(previousHandler_);
        g_hMainWnd = 0;
        unsetenv("XDG_DESKTOP_DIR");
        unsetenv("VORN_PIPE_DIR");
        platform::SetCurrentDirectory(previousFolder_);
        platform::SetRegistryRoot(previousRoot_);
        platform::SetModuleFileName(previousModule_);
    }
    // The built-in game configuration in the installation, naming a game client of this test's own:
    // the update road closes every running program of its client's name, and no other test's may be one.
    void NameTheGameClient() {
        constexpr unsigned kBuiltinGameConfig = 7003;
        char* text = nullptr;
        ASSERT_TRUE(LoadBuiltinDocument(kBuiltinGameConfig, kDocumentWorkBuffer, &text));
        std::string plain(text);
        delete[] text;
        const std::string from = "<GameProcess>Vantaris.exe</GameProcess>";
        const std::size_t at = plain.find(from);
        ASSERT_NE(at, std::string::npos);
        plain.replace(at, from.size(), "<GameProcess>" + gameClient_ + ".exe</GameProcess>");
        std::filesystem::create_directories(game_ / "AutoPatch" / "playskin");
        WriteFile(game_ / "plain.tmp", plain);
        ASSERT_TRUE(WriteScrambledFile((game_ / "plain.tmp").string(),
                                       (game_ / "AutoPatch" / "playskin" / "GameLoadInfo.dat").string()));
        std::filesystem::remove(game_ / "plain.tmp");
    }
    // An installed client (the launcher's folder holds version.dat, the client and the launcher).
    void Installed(int version) {
        WriteFile(game_ / "version.dat", std::to_string(version) + "\r\n");
        WriteFile(game_ / gameClient_, "client");
        WriteFile(game_ / "vorn", "launcher");
    }
    void Servers(const std::vector<std::pair<std::string, int>>& servers) {
        updatetest::WriteSocketConfig(game_.path(), servers);
    }
    // The program's start: configuration, pictures and the top window with its control layer; the
    // first check has ended when it returns.
    void Open() {
        ASSERT_NO_FATAL_FAILURE(OpenWhileChecking());
        WaitForWorker();
    }
    // The same start, returning while the first check may still run.
    void OpenWhileChecking() {
        LoadSkinImages();
        ASSERT_TRUE(g_GameLoadInfo.Load());
        ASSERT_TRUE(g_GameLoadInfo.LoadAutoUpdateConfig());
        top_ = std::make_unique<CTranslucentDlg>();
        ASSERT_TRUE(top_->Create(CTranslucentDlg::IDD, nullptr));
        top_->ShowWindow(platform::SW_SHOW);
        dlg_ = static_cast<CYwSafeLoginDlg*>(top_->GetStandardDialog());
        ASSERT_NE(dlg_, nullptr);
    }
    // An installed client whose one version server (silentServer_) takes the query and never answers;
    // a check waits up to replyWaitMs for the reply.
    void KeepTheVersionServerSilent(int replyWaitMs) {
        silentServer_.emplace(Answers({}, "silent"));
        Installed(1001);
        Servers({{"127.0.0.1", silentServer_->port()}});
        UpdateTuning().replyWaitMs = replyWaitMs;
    }
    // KeepTheVersionServerSilent, then returns with the start's check waiting for the reply.
    void OpenWhileTheVersionServerKeepsSilent(int replyWaitMs) {
        KeepTheVersionServerSilent(replyWaitMs);
        ASSERT_NO_FATAL_FAILURE(OpenWhileChecking());
    }
    // With the fake clock, the worker's waits pass at once.
    void WaitForWorker() {
        ASSERT_TRUE(PumpUntil([&] {
            if (clock_ && dlg_->WorkerRunning()) clock_->AdvanceToNextDeadline();
            return !dlg_->WorkerRunning();
        }));
    }
    bool Visible(platform::CWnd& w) { return (w.GetStyle() & platform::WS_VISIBLE) != 0; }
    platform::LRESULT Send(platform::UINT m, platform::WPARAM w, platform::LPARAM l) { return dlg_->SendMessage(m, w, l); }

    struct Box {
        std::string text;
        platform::UINT type;
    };
    testsupport::TempDir game_;
    const std::string gameClient_ = "Vantaris-" + std::to_string(getpid());
    std::optional<updatetest::VersionServerPeer> silentServer_;
    std::unique_ptr<platform::FakeClock> clock_;  // before the window: its timers run on it
    std::unique_ptr<CTranslucentDlg> top_;
    CYwSafeLoginDlg* dlg_ = nullptr;
    std::vector<Box> boxes_;
    int answer_ = platform::IDOK;
    std::string previousModule_, previousRoot_, previousFolder_;
    MessageBoxHandler previousHandler_;
};

}  // namespace shelltest
