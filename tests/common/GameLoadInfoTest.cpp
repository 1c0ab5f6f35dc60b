/*
 * Tests g_GameLoadInfo.Load. It reads the scrambled GameLoadInfo.dat from the playskin folder into
 * game records, then reads the skin document named by SkinLoc into the UI texts, using built-in
 * documents when files are missing or damaged. Config and SkinWithTexts wrap XML fragments in the
 * two root elements, and WriteContainer scrambles them into place. The last tests call
 * CopyGameRecord and the XML getters directly, without the fixture.
 */
#include "common/GameLoadInfo.h"

#include "CommonFixture.h"
#include "common/SkinSettings.h"
#include "platform/Registry.h"

#include <tinyxml.h>

namespace {

using testsupport::WriteFile;

const char kConfigPath[] = "AutoPatch/playskin/GameLoadInfo.dat";

// Builds a configuration document: common goes inside CommonSettings, and other follows as further
// sections of Root.
std::string Config(const std::string& common, const std::string& other = "") {
    return "<?xml version=\"1.0\" encoding=\"GB2312\"?>\r\n<Root><CommonSettings>" + common +
           "</CommonSettings>" + other + "</Root>";
}

// Builds a skin document whose TextSetting holds per-dialog sections such as DlgDownInfo and
// SafeLoginDlg.
std::string SkinWithTexts(const std::string& dialogs) {
    return "<?xml version=\"1.0\" encoding=\"GB2312\"?>\r\n<Skin><TextSetting>" + dialogs + "</TextSetting></Skin>";
}

class GameLoadInfoTest : public LauncherFolderTest {
protected:
    // at() makes an empty record list fail the test with an exception instead of reading out of
    // range.
    const GameRecord& Record() { return g_GameLoadInfo.records.at(0); }
};

TEST_F(GameLoadInfoTest, BuiltInDocumentsStandInForMissingFiles) {
    // No file has been written, so both the configuration and the skin come from the built-in
    // documents.
    ASSERT_TRUE(g_GameLoadInfo.Load());
    ASSERT_EQ(g_GameLoadInfo.records.size(), 1u);
    EXPECT_EQ(Record().Id, 1);
    EXPECT_EQ(Record().GameName, "Vantaris Online");
    EXPECT_EQ(Record().GameProcess, "Vantaris.exe");
    EXPECT_EQ(Record().SkinLoc, "SkinConfig.dat");
    EXPECT_EQ(Record().SrvName, "Vantaris-1");
    EXPECT_EQ(g_strDownPackage, "https://www.vantaris.example/download/");
    EXPECT_EQ(Record().Located, 0);
    EXPECT_EQ(Record().GamePath, "");
    // Every one of the 31 texts is there and every format text fits its callers.
    for (const std::string* text :
         {&CheckText, &VersionTitleText, &StopText, &CancelUpdateText, &RemainingTimeText, &RemainingTime1Text,
          &UnrarText, &UnCheckClientText, &ExitText, &UpdateStartedText, &ExclusiveText, &ExclusiveFailText,
          &UnrarFailText, &DownFailRetryText, &DownDesMEXText, &DownDesMText, &DownDesKEXText, &DownDesKText,
          &ArcherTip, &HuTongType, &ResDownTitle, &ResDownSubTitle, &ResDownInstall, &ResDownDisk, &ResDowning,
          &ResDownProcess, &ResDownProcessTime, &ResDownProcessMB, &ResDownProcessTimeMB, &LoginError,
          &ConnectError}) {
        EXPECT_FALSE(text->empty());
    }
    EXPECT_NE(StopText.find("\r\n"), std::string::npos);
    EXPECT_EQ(HuTongType, "\xBB\xA5\xCD\xA8\xB7\xFE");  // GBK bytes, as the document holds them
    char line[256];
    // The arguments follow the order the callers use (int percent, 64-bit count, double rate), and
    // the built-in format must print them as shown.
    std::snprintf(line, sizeof line, DownDesMText.c_str(), 42, 1234ULL, 1.5);
    EXPECT_STREQ(line, "Updating 42%    1234 MB left    1.50 MB/s");
    EXPECT_TRUE(g_pMsgBoxImage && g_pMsgBoxImage->m_pImage);
    EXPECT_TRUE(g_bMsgBoxSkinned);
}

TEST_F(GameLoadInfoTest, DamagedConfigurationFileFallsBackToTheBuiltInOne) {
    WriteContainer(kConfigPath, Config("<GameName>From the file</GameName>"));
    ASSERT_TRUE(g_GameLoadInfo.Load());
    EXPECT_EQ(Record().GameName, "From the file");

    std::string bytes = testsupport::ReadFile(kConfigPath);
    // One flipped bit in the scrambled bytes is detected, and the game name returns to the
    // built-in one instead of the file's.
    bytes[20] ^= 0x01;
    WriteFile(kConfigPath, bytes);
    ASSERT_TRUE(g_GameLoadInfo.Load());
    EXPECT_EQ(Record().GameName, "Vantaris Online");
}

TEST_F(GameLoadInfoTest, ReadsValuesAsWritten) {
    // Checks that leading and inner spaces are kept, that an absent OtherLoginUrl2 leaves its slot
    // empty, and that a 1023-character GameUrl sits beside a 1024-character AdvUrl to test the
    // length limit.
    std::string common = "<GameName>  spaced  value </GameName><SkinLoc></SkinLoc>"
                         "<OtherLoginUrl1>u1</OtherLoginUrl1><OtherLoginUrl3>u3</OtherLoginUrl3>"
                         "<OtherLoginUrl8>u8</OtherLoginUrl8><OtherLoginUrl9>u9</OtherLoginUrl9>"
                         "<GameUrl>" + std::string(1023, 'a') + "</GameUrl>"
                         "<AdvUrl>" + std::string(1024, 'b') + "</AdvUrl><GameServer>first</GameServer>"
                         "<GameServer>second</GameServer>";
    WriteContainer(kConfigPath, Config(common));
    ASSERT_TRUE(g_GameLoadInfo.Load());
    EXPECT_EQ(Record().GameName, "  spaced  value ");
    EXPECT_EQ(Record().OtherLoginUrl[0], "u1");
    EXPECT_EQ(Record().OtherLoginUrl[1], "");
    EXPECT_EQ(Record().OtherLoginUrl[2], "u3");
    EXPECT_EQ(Record().OtherLoginUrl[7], "u8");
    EXPECT_EQ(Record().GameUrl, std::string(1023, 'a'));
    // The 1024-character AdvUrl loses its last character, while the 1023-character GameUrl above
    // survives whole.
    EXPECT_EQ(Record().AdvUrl, std::string(1023, 'b'));
    // Of two GameServer elements, the first one is kept.
    EXPECT_EQ(Record().GameServer, "first");
    // No OtherLogin section: every other-login field is empty.
    for (const std::string* field : {&Record().ServerIp, &Record().SrvName, &Record().ServerPort, &Record().Uid,
                                     &Record().SiteFlag}) {
        EXPECT_EQ(*field, "");
    }
    // An empty SkinLoc takes the built-in UI-text and skin document.
    EXPECT_EQ(CheckText, "Checking the client version...");
}

TEST_F(GameLoadInfoTest, BrokenXmlFailsWithoutFallingBack) {
    // The unclosed GameName makes the XML invalid; Load fails before touching the single pre-set
    // record.
    WriteContainer(kConfigPath, "<Root><CommonSettings><GameName>x</CommonSettings>");
    g_GameLoadInfo.records.assign(1, GameRecord{});
    EXPECT_FALSE(g_GameLoadInfo.Load());
    EXPECT_EQ(g_GameLoadInfo.records.size(), 1u);  // nothing changed yet

    WriteContainer(kConfigPath, Config("<SkinLoc>skin.dat</SkinLoc>"));
    WriteContainer("AutoPatch/playskin/skin.dat", "<Skin><TextSetting></Skin>");
    // Here the configuration parses but the skin is broken; the failure comes after the records
    // have been cleared, so the list ends up empty.
    EXPECT_FALSE(g_GameLoadInfo.Load());
    EXPECT_TRUE(g_GameLoadInfo.records.empty());
}

TEST_F(GameLoadInfoTest, UiTextsThatDoNotFitTheirArgumentsAreReplacedByTheBuiltInOnes) {
    WriteContainer(kConfigPath, Config("<SkinLoc>skin.dat</SkinLoc>"));
    WriteContainer("AutoPatch/playskin/skin.dat",
                   SkinWithTexts("<DlgDownInfo><VersionTitleText>from %s to %s</VersionTitleText>"
                                 "<CheckText>100% %s checked</CheckText></DlgDownInfo>"
                                 "<SafeLoginDlg><UnrarText>%s%n</UnrarText>"
                                 "<RemainingTime1Text>%s</RemainingTime1Text>"
                                 "<DownDesMText>%d%% %I64u MB %.1f</DownDesMText>"
                                 "<DownFailRetryText>Again in %d s\\r\\nplease wait</DownFailRetryText>"
                                 "</SafeLoginDlg>"));
    ASSERT_TRUE(g_GameLoadInfo.Load());
    EXPECT_EQ(VersionTitleText, "Updating the client from version %d to version %d");
    EXPECT_EQ(UnrarText, "Unpacking %s");
    EXPECT_EQ(RemainingTime1Text, "Time left: more than one day");
    EXPECT_EQ(CheckText, "100% %s checked");  // shown as it is, never used as a format
    // %I64u is rewritten to %llu instead of being rejected, and a different precision such as %.1f
    // is accepted as written.
    EXPECT_EQ(DownDesMText, "%d%% %llu MB %.1f");
    // The backslash escapes written literally in the file become a real carriage return and line
    // feed.
    EXPECT_EQ(DownFailRetryText, "Again in %d s\r\nplease wait");
    EXPECT_EQ(LoginError, "");  // missing texts stay empty
}

// SkinLoc names a file inside the playskin folder: a name that leads out of it is not read, and the
// built-in document stands in.
TEST_F(GameLoadInfoTest, SkinLocOutsideThePlayskinFolderIsNotRead) {
    const std::string skin = SkinWithTexts("<DlgDownInfo><CheckText>from the file</CheckText></DlgDownInfo>");
    std::filesystem::create_directories(launcher_ / "AutoPatch" / "playskin" / "sub");
    WriteContainer("AutoPatch/playskin/sub/skin.dat", skin);
    WriteContainer("outside.dat", skin);
    // A skin file outside the launcher tree, named by an absolute path.
    WriteContainer((dir_ / "absolute.dat").string(), skin);
    const struct {
        std::string skinLoc;
        const char* checkText;
    } cases[] = {
        {"sub/skin.dat", "from the file"},
        {"sub\\skin.dat", "from the file"},
        {"../../outside.dat", "Checking the client version..."},
        {"..\\..\\outside.dat", "Checking the client version..."},
        {"sub/../../../outside.dat", "Checking the client version..."},
        {(dir_ / "absolute.dat").string(), "Checking the client version..."},
    };
    // Each case rewrites the configuration and reloads, so CheckText shows whether the named file
    // was read. Backslashes count as separators, and sub/../../../outside.dat, which first passes
    // back through playskin, is still refused.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.skinLoc);
        WriteContainer(kConfigPath, Config("<SkinLoc>" + c.skinLoc + "</SkinLoc>"));
        ASSERT_TRUE(g_GameLoadInfo.Load());
        EXPECT_EQ(CheckText, c.checkText);
    }
}

TEST_F(GameLoadInfoTest, LocatesTheGameInTheLauncherFolder) {
    PutGameFiles(launcher_);
    // Game files in the launcher folder set Located to 1 and GamePath to that folder, where the
    // built-in run left 0 and an empty path.
    ASSERT_TRUE(g_GameLoadInfo.Load());
    EXPECT_EQ(Record().Located, 1);
    EXPECT_EQ(Record().GamePath, launcher_.string());
}

// Every field of a record, as text, in declaration order.
std::vector<std::string> Fields(const GameRecord& r) {
    // Numbers become text so that one vector comparison covers every field, and gtest's output
    // shows which position differs.
    std::vector<std::string> fields = {std::to_string(r.Id), r.GameReg, r.GameName, r.GameProcess, r.GameServer,
                                       r.GamePath, r.GameFlash, r.GameUrl, r.WeiXinUrl, r.UpdateUrl, r.DownUrl,
                                       r.StartUrl, r.DownRegisterUrl, r.RegisterUrl};
    fields.insert(fields.end(), r.OtherLoginUrl.begin(), r.OtherLoginUrl.end());
    for (const std::string& field :
         {r.ForGetPasswordUrl, r.AdvUrl, r.ExitUrl, r.SkinUrl, r.GameWebUrl, r.ServerTimeUrl,
          std::to_string(r.Located), std::to_string(r.StartBlocked), std::to_string(r.OpenWebInstead), r.SkinLoc,
          r.RememberAccountLoc, r.ServerIp, r.SrvName, r.ServerPort, r.Uid, r.SiteFlag})
        fields.push_back(field);
    return fields;
}

// A record whose every field holds a value of its own, marked by tag.
GameRecord FilledRecord(const std::string& tag, int number) {
    GameRecord r;
    r.Id = number;
    r.Located = number + 1;
    r.StartBlocked = number + 2;
    r.OpenWebInstead = number + 3;
    // n keeps counting through the string fields and into OtherLoginUrl, so no two fields share a
    // value and a field copied into the wrong slot is caught.
    int n = 0;
    for (std::string* field :
         {&r.GameReg, &r.GameName, &r.GameProcess, &r.GameServer, &r.GamePath, &r.GameFlash, &r.GameUrl,
          &r.WeiXinUrl, &r.UpdateUrl, &r.DownUrl, &r.StartUrl, &r.DownRegisterUrl, &r.RegisterUrl,
          &r.ForGetPasswordUrl, &r.AdvUrl, &r.ExitUrl, &r.SkinUrl, &r.GameWebUrl, &r.ServerTimeUrl, &r.SkinLoc,
          &r.RememberAccountLoc, &r.ServerIp, &r.SrvName, &r.ServerPort, &r.Uid, &r.SiteFlag})
        *field = tag + std::to_string(n++);
    for (std::string& url : r.OtherLoginUrl) url = tag + std::to_string(n++);
    return r;
}

TEST(CopyGameRecord, CopiesEveryFieldOverWhatTheTargetHeld) {
    const GameRecord src = FilledRecord("source", 10);
    // The target starts filled with different values, so any field that CopyGameRecord does not
    // copy stays visibly old.
    GameRecord dst = FilledRecord("old", 20);
    EXPECT_EQ(CopyGameRecord(&src, &dst), 1);
    EXPECT_EQ(Fields(dst), Fields(src));
}

TEST(XmlGetValue, CutsAtTheCapacity) {
    TiXmlDocument doc;
    doc.Parse("<R><S><K>abcdef</K></S></R>");
    char out[4] = "xyz";
    // A capacity of 4 leaves room for three characters and the terminator, so abcdef comes out as
    // abc.
    XmlGetValue(&doc, "S", out, sizeof out, "K");
    EXPECT_STREQ(out, "abc");
    // A missing key empties the buffer instead of keeping the earlier abc.
    XmlGetValue(&doc, "S", out, sizeof out, "Missing");
    EXPECT_STREQ(out, "");
    std::string text = "old";
    // With Missing as its last name argument, nothing is found and the string is emptied rather
    // than keeping old.
    XmlGetDialogText(&doc, "S", "K", &text, "Missing");
    EXPECT_EQ(text, "");
}

}  // namespace
