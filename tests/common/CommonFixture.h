#pragma once
// A launcher folder in a temporary directory: the current folder, the program's own path
// (<dir>/launcher/vorn), the registry and the system folder all live below it while a test runs.
#include "common/ScrambledFile.h"
#include "platform/Module.h"
#include "platform/Registry.h"
#include "platform/Volume.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

class LauncherFolderTest : public ::testing::Test {
protected:
    void SetUp() override {
        launcher_ = dir_ / "launcher";
        std::filesystem::create_directories(launcher_ / "AutoPatch" / "playskin");
        previousDir_ = std::filesystem::current_path();
        std::filesystem::current_path(launcher_);
        previousModule_ = platform::SetModuleFileName((launcher_ / "vorn").string());
        previousRegistry_ = platform::SetRegistryRoot((dir_ / "registry").string());
        previousSystem_ = platform::SetSystemDirectory((dir_ / "system32").string());
    }
    void TearDown() override {
        platform::SetSystemDirectory(previousSystem_);
        platform::SetRegistryRoot(previousRegistry_);
        platform::SetModuleFileName(previousModule_);
        std::filesystem::current_path(previousDir_);
    }

    // Writes plain as a scrambled container at path (relative to the launcher folder).
    void WriteContainer(const std::string& path, const std::string& plain) {
        testsupport::WriteFile(dir_ / "plain.tmp", plain);
        ASSERT_TRUE(WriteScrambledFile((dir_ / "plain.tmp").string(), path));
    }
    // version.dat, the game executable and the launcher, each non-empty, in folder.
    static void PutGameFiles(const std::filesystem::path& folder, const std::string& gameProcess = "Vantaris") {
        std::filesystem::create_directories(folder);
        for (const std::string& name : {std::string("version.dat"), gameProcess, std::string("vorn")}) {
            testsupport::WriteFile(folder / name, "x");
        }
    }
    static std::string Source(const std::string& relative) {
        return testsupport::ReadFile(std::filesystem::path(VORN_SOURCE_DIR) / relative);
    }

    testsupport::TempDir dir_;
    std::filesystem::path launcher_;

private:
    std::filesystem::path previousDir_;
    std::string previousModule_, previousRegistry_, previousSystem_;
};
