/*
 * Tests LoadAutoUpdateConfig. It reads AutoUpdate.ini from the game folder, or from the launcher
 * folder when no game path is set, to get the two download addresses and FocusVersion, and it
 * chooses the certificate bundle. Each test starts with one empty record inside the fixture's
 * temporary launcher folder.
 */
#include "common/GameLoadInfo.h"

#include "CommonFixture.h"

namespace {

using testsupport::WriteFile;

class AutoUpdateConfigTest : public LauncherFolderTest {
protected:
    void SetUp() override {
        LauncherFolderTest::SetUp();
        // One empty record, so a game path set by an earlier test cannot carry over into this one.
        g_GameLoadInfo.records.assign(1, GameRecord{});
    }
    bool Load() { return g_GameLoadInfo.LoadAutoUpdateConfig(); }
};

TEST_F(AutoUpdateConfigTest, MissingIniGivesTheBuiltInAddresses) {
    ASSERT_TRUE(Load());
    EXPECT_EQ(g_strDomainUrl, kBuiltinDomainUrl);
    EXPECT_EQ(g_strSourceIp, kBuiltinSourceIp);
    EXPECT_EQ(g_nFocusVersion, 0);
    EXPECT_TRUE(g_strDomainUrl.starts_with("https://") && g_strDomainUrl.ends_with("/en_my/"));
    EXPECT_TRUE(g_strSourceIp.starts_with("https://") && g_strSourceIp.ends_with("/en_my/"));
}

TEST_F(AutoUpdateConfigTest, ReadsTheIniOfTheGameFolder) {
    const std::filesystem::path game = dir_ / "game";
    std::filesystem::create_directories(game / "AutoPatch");
    WriteFile(game / "AutoPatch" / "AutoUpdate.ini",
              "[config]\r\ndomainurl=" + std::string(300, 'd') + "\r\nsourceip=\r\n[update]\r\nFocusVersion=4100\r\n");
    // A folder written with a trailing backslash gives no doubled separator.
    g_GameLoadInfo.records[0].GamePath = game.string() + "\\";
    ASSERT_TRUE(Load());
    // The 300-character domainurl is cut to 259 characters, and the empty sourceip falls back to
    // the built-in address instead of staying empty.
    EXPECT_EQ(g_strDomainUrl, std::string(259, 'd'));
    EXPECT_EQ(g_strSourceIp, kBuiltinSourceIp);
    EXPECT_EQ(g_nFocusVersion, 4100);

    WriteFile(game / "AutoPatch" / "AutoUpdate.ini", "[update]\r\nFocusVersion=-1\r\n");
    ASSERT_TRUE(Load());
    // A negative FocusVersion reads as 0, and keys missing from the rewritten file return to the
    // built-in values rather than keeping those of the previous load.
    EXPECT_EQ(g_nFocusVersion, 0);
    EXPECT_EQ(g_strDomainUrl, kBuiltinDomainUrl);
}

TEST_F(AutoUpdateConfigTest, LauncherFolderIniWhenNoGameFolderIsKnown) {
    WriteFile(launcher_ / "AutoPatch" / "AutoUpdate.ini", "[config]\r\nsourceip=https://mirror.example/en_my/\r\n");
    ASSERT_TRUE(Load());
    EXPECT_EQ(g_strSourceIp, "https://mirror.example/en_my/");
}

TEST_F(AutoUpdateConfigTest, CertificateBundleFromTheFileElseBuiltIn) {
    const std::string pem = "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n";
    WriteContainer("AutoPatch/AutoHttps.dat", pem);
    ASSERT_TRUE(Load());
    EXPECT_EQ(std::string(g_pCaBundleText), pem);

    std::string bytes = testsupport::ReadFile("AutoPatch/AutoHttps.dat");
    // Flipping one bit of the first byte spoils the container, yet the load must still succeed
    // with the built-in bundle.
    bytes[0] ^= 0x10;
    WriteFile("AutoPatch/AutoHttps.dat", bytes);
    ASSERT_TRUE(Load());
    // The built-in bundle is the system's CA bundle at build time, zero-terminated right after it.
    const std::string system = testsupport::ReadFile("/etc/ssl/certs/ca-certificates.crt");
    EXPECT_EQ(std::string(g_pCaBundleText), system);
    EXPECT_LE(system.size(), 307200u);
}

}  // namespace
