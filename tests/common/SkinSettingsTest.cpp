/*
 * Tests the skin readers against a small skin parsed into the global SkinConfigDoc, and against
 * the built-in skin document and images. The fixture builds on LauncherFolderTest and parses kSkin
 * before each test. UseSkin clears the document first, so a test can switch to a smaller skin part
 * way through. The readers look up the XYSetting, ShowSetting, ClickEvent and BackGoundSetting
 * sections and fall back to defaults when an element is missing or its text does not parse.
 */
#include "common/SkinSettings.h"

#include "CommonFixture.h"
#include "common/GameLoadInfo.h"
#include "platform/Resource.h"

#include <tinyxml.h>

namespace {

using platform::RECT;
using testsupport::WriteFile;

// Holds full, partial and malformed values. Lines holds literal backslash escapes, and picture 2
// is left out on purpose.
const char kSkin[] =
    "<?xml version=\"1.0\" encoding=\"GB2312\"?>"
    "<Skin><XYSetting><Full>1,2,3,4</Full><Half>10,20</Half><Bad>abc</Bad></XYSetting>"
    "<CommonSetting><ShowSetting>"
    "<A><Upper>TRUE</Upper><Mixed>True</Mixed><One>1</One><Yes>yes</Yes><Colour>16777215</Colour>"
    "<Abc>abc</Abc><Num>  -12px</Num><TextFaceName>WenQuanYi Zen Hei</TextFaceName>"
    "<Lines>one\\r\\ntwo</Lines></A>"
    "</ShowSetting><ClickEvent><ButtonNews>https://www.vantaris.example/news/</ButtonNews></ClickEvent>"
    "</CommonSetting>"
    "<BackGoundSetting><BackGoundPicCount>3</BackGoundPicCount><BackGoundPicNames>"
    "<BackGoundPicName1>one.jpg</BackGoundPicName1><BackGoundPicName3>../victim.jpg</BackGoundPicName3>"
    "</BackGoundPicNames></BackGoundSetting></Skin>";

class SkinSettingsTest : public LauncherFolderTest {
protected:
    void SetUp() override {
        LauncherFolderTest::SetUp();
        UseSkin(kSkin);
    }
    static void UseSkin(const char* text) {
        SkinConfigDoc.Clear();
        // Legacy encoding keeps the bytes as they are, without UTF-8 decoding.
        SkinConfigDoc.Parse(text, nullptr, TIXML_ENCODING_LEGACY);
        ASSERT_FALSE(SkinConfigDoc.Error());
    }
};

TEST_F(SkinSettingsTest, RectanglesKeepTheDefaultsTheTextDoesNotSupply) {
    const RECT def{100, 200, 300, 400};
    // "10,20" fills only left and top, while right and bottom keep 300 and 400. Non-numeric or
    // missing text gives the whole default.
    EXPECT_EQ(SkinGetRect("Full", def), (RECT{1, 2, 3, 4}));
    EXPECT_EQ(SkinGetRect("Half", def), (RECT{10, 20, 300, 400}));
    EXPECT_EQ(SkinGetRect("Bad", def), def);
    EXPECT_EQ(SkinGetRect("Missing", def), def);
}

TEST_F(SkinSettingsTest, ShowSettingsWithTheirDefaults) {
    // Only "true" in any letter case counts; "1" and "yes" are false.
    EXPECT_TRUE(SkinGetBool("A", "Upper"));
    EXPECT_TRUE(SkinGetBool("A", "Mixed"));
    EXPECT_FALSE(SkinGetBool("A", "One"));
    EXPECT_FALSE(SkinGetBool("A", "Yes"));
    EXPECT_FALSE(SkinGetBool("A", "Missing"));
    EXPECT_EQ(SkinGetInt("A", "Colour", 7), 0xFFFFFF);
    EXPECT_EQ(SkinGetInt("A", "Missing", 7), 7);
    // Leading spaces are skipped and trailing text after the number is ignored.
    EXPECT_EQ(SkinGetInt("A", "Num", 7), -12);
    // A missing size gives 9, while text that is not a number gives 0.
    EXPECT_EQ(SkinGetFontSize("A", "Missing"), 9);
    EXPECT_EQ(SkinGetFontSize("A", "Abc"), 0);
    EXPECT_EQ(SkinGetIntOrZero("B", "Missing"), 0);
    std::string text;
    SkinGetFontFace("A", &text);
    EXPECT_EQ(text, "WenQuanYi Zen Hei");
    // Without section B, the face falls back to a fixed GBK name.
    SkinGetFontFace("B", &text);
    EXPECT_EQ(text, "\xCB\xCE\xCC\xE5");
    SkinGetText("A", "Lines", &text);
    // The literal \r\n escapes become a real CR LF pair.
    EXPECT_EQ(text, "one\r\ntwo");
    SkinGetText("A", "Missing", &text);
    EXPECT_EQ(text, "");
    EXPECT_EQ(SkinGetClickUrl("ButtonNews"), "https://www.vantaris.example/news/");
    EXPECT_EQ(SkinGetClickUrl("ButtonStore"), "");
}

TEST_F(SkinSettingsTest, BackgroundPictureNames) {
    EXPECT_EQ(SkinGetBackgroundPicCount(), 3);
    EXPECT_EQ(SkinGetBackgroundPicName(1), "one.jpg");
    // A listed but missing name comes back as the element name itself, while a skin without a
    // names section gives "".
    EXPECT_EQ(SkinGetBackgroundPicName(2), "BackGoundPicName2");
    UseSkin("<Skin><BackGoundSetting><BackGoundPicCount>1</BackGoundPicCount></BackGoundSetting></Skin>");
    EXPECT_EQ(SkinGetBackgroundPicName(1), "");
    UseSkin("<Skin/>");
    EXPECT_EQ(SkinGetBackgroundPicCount(), 0);
}

TEST_F(SkinSettingsTest, DeletesOnlyPlainNamesInTheSkinFolder) {
    WriteFile("AutoPatch/playskin/one.jpg", "1");
    // Name 3 is "../victim.jpg". A file it points to outside playskin must survive, while one.jpg
    // inside is deleted.
    WriteFile("AutoPatch/victim.jpg", "keep");
    EXPECT_TRUE(DeleteBackgroundPics());
    EXPECT_FALSE(std::filesystem::exists("AutoPatch/playskin/one.jpg"));
    EXPECT_TRUE(std::filesystem::exists("AutoPatch/victim.jpg"));

    // A picture that cannot be deleted (a folder) stops the loop with false.
    std::filesystem::create_directory("AutoPatch/playskin/one.jpg");
    // A folder named one.jpg cannot be deleted as a file, so the call returns false.
    EXPECT_FALSE(DeleteBackgroundPics());
    UseSkin("<Skin/>");
    // With no pictures listed, nothing fails and the call returns true.
    EXPECT_TRUE(DeleteBackgroundPics());
}

TEST_F(SkinSettingsTest, BuiltInSkinDocumentHasEveryRectangleTheWindowsRead) {
    // Load must succeed before the built-in rectangles are read.
    ASSERT_TRUE(g_GameLoadInfo.Load());
    std::vector<std::string> names = {
        "DownInfo", "ButtonStop", "TextRemainingTime", "TextDownVersion", "DownAllprogress", "ButtonDownPackage",
        "TextProgress", "DownLoading", "Logo", "CopyRightInfo", "ImageStone", "ImageGirl", "TextBox", "ButtonBoxOK",
        "ButtonBoxCancel", "ButtonBoxClose", "ButtonBoxOK1", "DlgOtherLoginCloseRect",
        "DlgOtherLoginBrowserWaitingRect", "DlgOtherLoginHtmlRect", "RegisterCloseRect", "RegisterBrowserWaitingRect",
        "RegisterHtmlRect", "ButtonResDownStart", "ButtonResDownStopRect", "ButtonResDownRestartRect",
        "ButtonMoreOption", "ImageResDownWaring", "ButtonDownResInstallTo", "ButtonDownResBeginInstall",
        "ButtonDownResClose", "CheckDownResDelete", "EditDownResInstall", "StaticDownResTitle",
        "StaticDownResSubTitle", "StaticDownResInstall", "StaticDownResDisk", "ShowMoreAcountWaringRect",
        "ForgetPasswordWarningRect", "ButtonStart", "ButtonStartSignUp", "EditAccountRect", "EditPasswordRect",
        "ButtonListUpAccountsRect", "ButtonDontHaveCountRect", "ButtonForgotPasswordRect",
        "ButtonForgotPasswordQuestionRect", "RememberAccountsRect", "ButtonOtherLoginRect1", "ButtonOtherLoginRect2",
        "RememberUserNameSingleRect", "LastLogin", "RecommendServer", "LoginAcountBackRect", "SocialMediaRect",
        "ArcherRect", "ButtonMin", "ButtonExit", "Html", "MainBrowserWaitingRect", "ButtonMainUrl", "ButtonSignUp",
        "ButtonNews", "ButtonGuide", "ButtonStore", "ButtonSupport"};
    // This adds 18 numbered names: 3 keys for each of the numbers 1 to 6.
    for (int k = 1; k <= 6; ++k) {
        for (const char* key : {"AccountButtonRect", "AccountButtonDeleteRect", "RemoveAccountWaringRect"}) {
            names.push_back(key + std::to_string(k));
        }
    }
    // The default has left == right, so a missing rectangle fails the strict checks below.
    const RECT none{-1, -1, -1, -1};
    for (const std::string& name : names) {
        const RECT r = SkinGetRect(name, none);
        EXPECT_LT(r.left, r.right) << name;
        EXPECT_LT(r.top, r.bottom) << name;
    }
    // The window-level rectangles lie inside the skin picture.
    const RECT window{0, 0, 1011, 726};  // the size of PNG 6001
    for (const char* name : {"DownInfo", "Html", "CopyRightInfo", "ButtonExit", "Logo"}) {
        const RECT r = SkinGetRect(name, none);
        // The intersection equals r only when r lies fully inside the window.
        EXPECT_EQ(r.Intersect(window), r) << name;
    }
    for (const char* button : {"ButtonMainUrl", "ButtonSignUp", "ButtonNews", "ButtonGuide", "ButtonStore",
                               "ButtonSupport"}) {
        EXPECT_TRUE(SkinGetClickUrl(button).starts_with("https://")) << button;
    }
    EXPECT_EQ(SkinGetIntOrZero("DownLoading", "LightPos"), -28);
}

TEST_F(SkinSettingsTest, LoadsTheSkinImages) {
    // The alpha byte sits in the top 8 bits of each pixel.
    EXPECT_EQ(LoadSkinImages(), 1);
    ASSERT_TRUE(g_pSkinBackground && g_pSkinBackground->m_pImage);
    EXPECT_EQ(g_pSkinBackground->m_pImage->width, 1011);
    EXPECT_EQ(g_pSkinBackground->m_pImage->height, 726);
    ASSERT_TRUE(g_pSkinLayer && g_pSkinLayer->m_pImage);
    EXPECT_EQ(g_pSkinLayer->m_pImage->width, 667);
    ASSERT_TRUE(LoadMsgBoxImage());
    EXPECT_EQ(g_pMsgBoxImage->m_pImage->width, 411);
    EXPECT_EQ(g_pMsgBoxImage->m_pImage->height, 232);
    // The background's corners are see-through, its middle opaque.
    EXPECT_EQ(g_pSkinBackground->m_pImage->At(0, 0) >> 24, 0u);
    EXPECT_EQ(g_pSkinBackground->m_pImage->At(500, 300) >> 24, 255u);
}

TEST_F(SkinSettingsTest, ResourceBitmapIsComposedOverTheBackground) {
    Bitmap bitmap;
    bitmap.width = 7;
    // The preset width of 7 must be replaced by the picture's own size.
    ASSERT_TRUE(LoadResourceBitmap(0x000000, &bitmap, 6001, "PNG"));
    EXPECT_EQ(bitmap.width, 1011);
    EXPECT_EQ(bitmap.At(0, 0), 0xFF000000u);  // a transparent corner over opaque black
    ASSERT_TRUE(LoadResourceBitmap(0x0000FF, &bitmap, 6001, "PNG"));
    // Colour 0x0000FF comes out as 0xFFFF0000, so the colour argument's lowest byte is the red
    // channel.
    EXPECT_EQ(bitmap.At(0, 0), 0xFFFF0000u);  // red background, ARGB pixel
    Bitmap untouched;
    untouched.width = 3;
    // An unknown id fails and leaves the bitmap as it was.
    EXPECT_FALSE(LoadResourceBitmap(0, &untouched, 9999, "PNG"));
    EXPECT_EQ(untouched.width, 3);
}

}  // namespace
