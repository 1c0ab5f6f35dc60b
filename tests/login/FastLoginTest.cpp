// The quick-login tiles' appearance from the skin: defaults for a missing control, cut texts.
#include "login/FastLogin.h"

#include <gtest/gtest.h>
#include <tinyxml.h>

#include "common/GameLoadInfo.h"
#include "common/SkinSettings.h"

namespace {

// Puts the given controls under ShowSetting in the global skin document; the tests that call it
// clear the document at their end, so later tests start without these settings.
void UseShowSettings(const std::string& show) {
    SkinConfigDoc.Clear();
    SkinConfigDoc.Parse(("<Skin><CommonSetting><ShowSetting>" + show + "</ShowSetting></CommonSetting></Skin>").c_str());
}

// The face comes from construction alone, before any skin is read.
TEST(FastLogin, ATileStartsWithTheDefaultFaceBeforeItReadsTheSkin) {
    CLocalFav tile;
    EXPECT_EQ(tile.faceName, kDefaultFontFace);
}

TEST(FastLogin, AMissingControlGivesWhiteNinePointPlainTiles) {
    // An empty ShowSetting holds no ButtonLastLogin element, so each field keeps its default.
    UseShowSettings("");
    CLastLogin tile;
    tile.LoadSkin("ButtonLastLogin");
    EXPECT_EQ(tile.type, 0);
    EXPECT_FALSE(tile.isNew);
    for (platform::COLORREF c : {tile.topTextColor, tile.regionNameColor, tile.serverNameColor, tile.bottomTextColor})
        EXPECT_EQ(c, 0xFFFFFFu);
    for (int size : {tile.topTextSize, tile.regionNameSize, tile.serverNameSize, tile.bottomTextSize}) EXPECT_EQ(size, 9);
    EXPECT_EQ(tile.offset, 0);
    EXPECT_EQ(tile.badgeTopOffset, 0);
    EXPECT_EQ(tile.faceName, kDefaultFontFace);
    EXPECT_TRUE(tile.topText.empty());
    // Loads the plain picture on its own, so the tile's normal picture can be compared by pixels
    // rather than only checked as present.
    CGdiPlusPngResource plain;
    ASSERT_TRUE(plain.Load(6091, "PNG"));
    ASSERT_NE(tile.pictures[CFastLogin::kNormal]->m_pImage, nullptr);
    EXPECT_EQ(tile.pictures[CFastLogin::kNormal]->m_pImage->pixels, plain.m_pImage->pixels);
    SkinConfigDoc.Clear();
}

TEST(FastLogin, TextsAreCutToTheirFieldAndOtherTypesTakeTheSpecialPictures) {
    // The bottom text is 150 characters long, longer than its field, and Type 1 is the case that
    // takes the special picture.
    UseShowSettings("<ButtonRecommenation><Type>1</Type><BottomText>" + std::string(150, 'b') +
                    "</BottomText><TopTextColor>255</TopTextColor><ServerNameFont>11</ServerNameFont>"
                    "<IsNew>true</IsNew></ButtonRecommenation>");
    CRecommenation tile;
    tile.LoadSkin("ButtonRecommenation");
    // Of the 150 characters, 99 are kept: the field holds at most 99.
    EXPECT_EQ(tile.bottomText, std::wstring(99, L'b'));
    EXPECT_EQ(tile.topTextColor, 255u);
    EXPECT_EQ(tile.serverNameSize, 11);
    EXPECT_TRUE(tile.isNew);
    CGdiPlusPngResource special;
    ASSERT_TRUE(special.Load(6088, "PNG"));
    ASSERT_NE(tile.pictures[CFastLogin::kNormal]->m_pImage, nullptr);
    EXPECT_EQ(tile.pictures[CFastLogin::kNormal]->m_pImage->pixels, special.m_pImage->pixels);
    SkinConfigDoc.Clear();
}

}  // namespace
