// The real `vorn` on a desktop of its own patches a game folder whose file has a name of the file
// system's full length (255 bytes): the patch replaces it whole, version.dat advances and no box
// says that the patch could not be unpacked. A screenshot goes to the build's artefacts folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/e2e/DesktopTest.h"
#include "tests/e2e/E2eSupport.h"
#include "tests/support/TempDir.h"

namespace fs = std::filesystem;
using testsupport::ReadFile;
using testsupport::WriteFile;

namespace {

constexpr int kPatchedMs = 90000;

class LongNamePatchTest : public e2e::DesktopTest {
protected:
    // The launcher's boxes and dialogs: its windows other than the main window and the news view.
    std::vector<std::string> Boxes(const e2e::Rect& main) const {
        std::vector<std::string> windows = launcher_->Windows();
        std::erase_if(windows, [&](const std::string& w) {
            const std::optional<e2e::Rect> place = desktop_->Geometry(w);
            return !place || *place == main || *place == e2e::OnScreen(main, e2e::SkinRect("Html"));
        });
        return windows;
    }
    // Destroyed in reverse: the launcher, then its servers (the display, a base member, goes last).
    std::unique_ptr<e2e::Installation> install_;
    std::unique_ptr<e2e::Launcher> launcher_;
};

TEST_F(LongNamePatchTest, APatchReplacesAFileOfAFullLengthName) {
    install_ = std::make_unique<e2e::Installation>(e2e::InstallOptions{.patches = 1});
    const std::string name(255, 'v');
    const std::string patched = "Vantaris Online 1002, under a name of 255 bytes\n";
    WriteFile(install_->folder() / "data" / name, "Vantaris Online 1001\n");
    // The patch the lay-out published, made again with the long-named file beside its own.
    testsupport::TempDir content;
    WriteFile(content / "data" / "patch-1002.txt", "Vantaris Online patch 1002\n");
    WriteFile(content / "data" / name, patched);
    const fs::path archive = install_->web() / "patch" / "1002.zip";
    fs::remove(archive);
    const e2e::Output packed = e2e::Run({"/usr/bin/7z", "a", "-tzip", archive.string(), (content / "data").string()},
                                        e2e::EnvironmentWith({}));
    ASSERT_EQ(packed.code, 0) << packed.text;

    launcher_ = std::make_unique<e2e::Launcher>(*desktop_, *install_);
    const std::optional<e2e::Rect> main = launcher_->WaitForMainWindow();
    ASSERT_TRUE(main) << "no main window; running: " << launcher_->running();
    // An unpack that cannot be done ends in a box that offers another try.
    const bool ended =
        e2e::WaitUntil([&] { return install_->Version() == "1002" || !Boxes(*main).empty(); }, kPatchedMs);
    desktop_->Screenshot("long_name_patched");
    ASSERT_TRUE(ended) << "version.dat reads " << install_->Version() << "; version server saw "
                       << install_->VersionServerLog();
    EXPECT_EQ(install_->Version(), "1002");
    EXPECT_EQ(Boxes(*main), std::vector<std::string>{}) << "no box over the main window";
    EXPECT_EQ(ReadFile(install_->folder() / "data" / name), patched);
    EXPECT_EQ(ReadFile(install_->folder() / "data" / "patch-1002.txt"), "Vantaris Online patch 1002\n");
    EXPECT_FALSE(fs::exists(install_->folder() / "AutoPatch" / "update" / "my" / "0" / "1002.zip"))
        << "an applied patch is deleted";
    EXPECT_TRUE(launcher_->running());
}

}  // namespace
