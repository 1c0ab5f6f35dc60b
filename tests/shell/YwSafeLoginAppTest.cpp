// The application: the start-up road's failures, the UpdateRes.ini switch and the message boxes of
// the process, also two at once from two threads.
#include "shell/YwSafeLoginApp.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>
#include <vector>

#include "common/GameLoadInfo.h"
#include "common/SkinSettings.h"
#include "platform/Module.h"
#include "platform/Path.h"
#include "platform/Profile.h"
#include "platform/Resource.h"
#include "platform/WindowBackend.h"
#include "platform/WindowDialog.h"
#include "tests/shell/MainWindowFixture.h"
#include "ui/AfxMessageBox.h"

namespace {

namespace fs = std::filesystem;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

// Holds every system message box as "caption: text". SetUp empties it.
std::vector<std::string> g_systemBoxes;

// Answers OK at once, so no box blocks a test.
int RecordSystemBox(const std::string& text, const std::string& caption, platform::UINT) {
    g_systemBoxes.push_back(caption + ": " + text);
    return platform::IDOK;
}

// Only visible top-level windows count. The closer thread relies on front() being the newest,
// topmost one.
std::vector<platform::TopLevelState> Shown() {
    std::vector<platform::TopLevelState> shown;
    for (const platform::TopLevelState& s : platform::ListTopLevels())
        if (s.visible) shown.push_back(s);
    return shown;
}

class Application : public ::testing::Test {
protected:
    // Setting the module file name to folder_/vorn makes folder_ the program's folder. The earlier
    // values are kept so that TearDown can put them back.
    void SetUp() override {
        previousFolder_ = platform::GetCurrentDirectory();
        previousModule_ = platform::SetModuleFileName((folder_ / "vorn").string());
        platform::SetMessageBoxAnswerer(RecordSystemBox);
        g_systemBoxes.clear();
    }
    void TearDown() override {
        platform::SetMessageBoxAnswerer(nullptr);
        platform::SetModuleFileName(previousModule_);
        platform::SetCurrentDirectory(previousFolder_);
    }
    TempDir folder_;
    std::string previousFolder_, previousModule_;
};

TEST_F(Application, WithoutTheSkinPictureItSaysSoAndEndsBeforeAnyWindow) {
    std::vector<platform::ResourceEntry> table;
    // SetResourceTable returns the table it replaces. Passing an empty one here only fetches the
    // built-in table, which is then reinstalled without PNG 6001.
    std::span<const platform::ResourceEntry> builtin = platform::SetResourceTable({});
    for (const platform::ResourceEntry& e : builtin)
        if (!(std::string(e.type) == "PNG" && e.id == 6001)) table.push_back(e);
    platform::SetResourceTable(table);
    {
        // The app lives in its own scope, so it is destroyed before the full table returns.
        CYwSafeLoginApp app;
        EXPECT_FALSE(app.InitInstance());
    }
    // The built-in table is restored so that later tests see every resource.
    platform::SetResourceTable(builtin);
    EXPECT_EQ(g_systemBoxes, std::vector<std::string>{"tip: Load resource fail"});
    // InitInstance has already moved the current folder to the program's folder before it fails on
    // the picture.
    EXPECT_EQ(platform::GetCurrentDirectory(), folder_.str()) << "the program's folder became the current one";
    EXPECT_EQ(g_hMainWnd, 0u);
}

TEST_F(Application, TheUpdateResSwitchDeletesThePicturesOnlyForOne) {
    // The switch reads the relative path ./ini/UpdateRes.ini, so the current folder must be
    // folder_.
    platform::SetCurrentDirectory(folder_.str());
    ASSERT_TRUE(g_GameLoadInfo.Load());
    fs::create_directories(folder_ / "AutoPatch/playskin");
    fs::create_directories(folder_ / "ini");
    struct Case {
        std::string value, after;
        bool deleted;
    } cases[] = {{"1", "0", true}, {"2", "2", false}, {"yes", "yes", false}};
    for (const Case& c : cases) {
        // The pictures are rewritten each round, so every case starts with them present.
        WriteFile(folder_ / "AutoPatch/playskin/LoginBack1.jpg", "a");
        WriteFile(folder_ / "AutoPatch/playskin/LoginBack2.jpg", "b");
        WriteFile(folder_ / "ini/UpdateRes.ini", "[UpdateRes]\nupdate=" + c.value + "\n");
        ApplyUpdateResSwitch();
        EXPECT_EQ(!fs::exists(folder_ / "AutoPatch/playskin/LoginBack1.jpg"), c.deleted) << c.value;
        EXPECT_EQ(platform::GetPrivateProfileString("UpdateRes", "update", "", 260, "./ini/UpdateRes.ini"), c.after);
    }
    fs::remove(folder_ / "ini/UpdateRes.ini");
    WriteFile(folder_ / "AutoPatch/playskin/LoginBack1.jpg", "a");
    ApplyUpdateResSwitch();
    EXPECT_TRUE(fs::exists(folder_ / "AutoPatch/playskin/LoginBack1.jpg"));
    EXPECT_FALSE(fs::exists(folder_ / "ini/UpdateRes.ini")) << "nothing is written without the file";
}

TEST_F(Application, ClosingTheNewerOfTwoBoxesClosesTheOlderToo) {
    LoadSkinImages();
    LoadMsgBoxImage();
    g_bMsgBoxSkinned = true;
    CYwSafeLoginApp app;
    // -1 marks that the worker's box has not returned yet.
    std::atomic<int> olderResult{-1};
    std::thread worker([&] { olderResult = AfxMessageBox("older", platform::MB_OKCANCEL); });
    // Once the worker's box is up, this thread raises a second one, which is closed from outside.
    ASSERT_TRUE(shelltest::PumpUntil([] { return Shown().size() == 1; }));
    std::thread closer([] {
        if (shelltest::PumpUntil([] { return Shown().size() == 2; }))
            platform::PostMessage(Shown().front().hwnd, platform::WM_CLOSE, 0, 0);  // the newer, topmost
    });
    // This call blocks on this thread until the closer's WM_CLOSE ends it.
    int newer = AfxMessageBox("newer", platform::MB_OK);
    closer.join();
    worker.join();
    // Closing with WM_CLOSE yields IDCANCEL, even for an MB_OK box.
    EXPECT_EQ(newer, platform::IDCANCEL);
    EXPECT_EQ(olderResult, platform::IDCANCEL) << "closed with the newer box";
    EXPECT_TRUE(Shown().empty());
}

}  // namespace
