// The update road of the real main window against real peers: the version-server stand-in names
// the patches, nginx serves them, the game update downloads and applies them and lets the user in.
#include "tests/shell/MainWindowFixture.h"

#include "shell/ProgressDisplay.h"
#include "tests/support/Nginx.h"

namespace {

namespace fs = std::filesystem;
using shelltest::MainWindow;
using shelltest::PumpUntil;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

// Builds the archive by running zip inside a fresh temporary folder, so the archive holds only the
// bare file name at its root. A nonzero shell result fails the test, but ASSERT_EQ returns only
// from this helper, so the caller goes on.
void MakeZip(const fs::path& archive, const std::string& file, const std::string& contents) {
    TempDir src;
    WriteFile(src / file, contents);
    std::string command = "cd " + src.str() + " && zip -q " + archive.string() + " " + file;
    ASSERT_EQ(std::system(command.c_str()), 0);
}

class UpdateRoad : public MainWindow {
protected:
    void SetUp() override {
        MainWindow::SetUp();
        // The tuning is set after the base SetUp and before Open, so the worker that Open starts
        // uses these shortened waits.
        UpdateTuning().probeCycleWaitMs = 3000;
        UpdateTuning().afterProbeSleepMs = 10;
        UpdateTuning().unpackNoticePauseMs = 0;
        // nginx serves this folder's files under /patch/, and MakeZip writes its archives here.
        fs::create_directories(web_ / "patch");
    }
    // Patches first+1 .. last, each from the version before it, and READY at last.
    void Serve(int first, int last) {
        // nginx starts first because every UPDATE line in the table names its port.
        nginx_ = std::make_unique<testsupport::Nginx>(web_.path());
        std::string host = "127.0.0.1:" + std::to_string(nginx_->port());
        std::vector<std::string> table;
        for (int v = first; v < last; ++v) {
            MakeZip(web_ / "patch" / (std::to_string(v + 1) + ".zip"), "file" + std::to_string(v + 1) + ".txt",
                    "client " + std::to_string(v + 1));
            table.push_back(std::to_string(v) + " UPDATE " + host + " patch " + std::to_string(v + 1) + ".zip");
        }
        // The last version answers READY, which ends the chain of updates.
        table.push_back(std::to_string(last) + " READY");
        server_ = std::make_unique<updatetest::VersionServerPeer>(shelltest::Answers(table));
        Servers({{"127.0.0.1", server_->port()}});
    }
    // The login panel alone is not enough: the update worker must also have ended.
    bool LoggedIn() { return Visible(dlg_->m_dlgStartGame) && !dlg_->WorkerRunning(); }

    TempDir web_;
    std::unique_ptr<testsupport::Nginx> nginx_;
    std::unique_ptr<updatetest::VersionServerPeer> server_;
};

TEST_F(UpdateRoad, FewPatchesComeInOneGoAndTheLoginPanelFollows) {
    Installed(1001);
    Serve(1001, 1003);
    Open();
    ASSERT_TRUE(PumpUntil([&] { return LoggedIn(); }, 60000));
    EXPECT_EQ(ReadFile(game_ / "version.dat"), "1003");
    EXPECT_EQ(ReadFile(game_ / "file1002.txt"), "client 1002");
    EXPECT_EQ(ReadFile(game_ / "file1003.txt"), "client 1003");
    // The status keeps the title for the whole range, from 1001 to 1003.
    EXPECT_EQ(dlg_->m_dlgDownInfo.m_stStatus.GetText(), FormatUiText(VersionTitleText, 1001, 1003));
    EXPECT_EQ(g_nProgressBase, 100);
    EXPECT_EQ(dlg_->m_dlgStartGame.m_bCheckedOk, 1);
    EXPECT_EQ(dlg_->m_dlgDownInfo.m_bDownloadBusy, 0);
    EXPECT_EQ(dlg_->m_bPageBusy, 0) << "no game without a login";
}

TEST_F(UpdateRoad, ManyPatchesGoVersionByVersion) {
    Installed(1001);
    Serve(1001, 1008);
    Open();
    ASSERT_TRUE(PumpUntil([&] { return LoggedIn(); }, 90000));
    EXPECT_EQ(ReadFile(game_ / "version.dat"), "1008");
    for (int v = 1002; v <= 1008; ++v) EXPECT_TRUE(fs::exists(game_ / ("file" + std::to_string(v) + ".txt"))) << v;
    // Seven patches (1002 to 1008) share the bar, so each weighs 100 / 7 = 14 by integer division.
    // The base still ends at 100.
    EXPECT_EQ(g_nProgressWeight, 100 / 7);
    EXPECT_EQ(g_nProgressBase, 100);
}

TEST_F(UpdateRoad, APatchThatLeavesTheVersionEndsInTheRetryCountdown) {
    Installed(1001);
    nginx_ = std::make_unique<testsupport::Nginx>(web_.path());
    std::string host = "127.0.0.1:" + std::to_string(nginx_->port());
    // The server keeps offering 1001 itself: applying it changes nothing.
    MakeZip(web_ / "patch" / "1001.zip", "same.txt", "same");
    server_ = std::make_unique<updatetest::VersionServerPeer>(
        shelltest::Answers({"1001 UPDATE " + host + " patch 1001.zip"}));
    Servers({{"127.0.0.1", server_->port()}});
    Open();
    // The server keeps answering UPDATE for 1001 itself. Because the version never moves, the
    // window gives up into a countdown of 10 instead of looping.
    ASSERT_TRUE(PumpUntil([&] { return g_nRetryCountdown == 10 && !dlg_->WorkerRunning(); }, 60000));
    // version.dat keeps the exact content Installed gave it, line ending included. It is unlike
    // the plain "1003" written after a real update.
    EXPECT_EQ(ReadFile(game_ / "version.dat"), "1001\r\n");
    EXPECT_TRUE(Visible(dlg_->m_dlgDownInfo.m_btnRetry));
}

}  // namespace
