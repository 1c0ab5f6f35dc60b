/*
 * Fills one quick-login tile's appearance from a skin control. The constructor gives the tile its
 * five picture objects. LoadSkin then reads each text, color, boldness, font size, offset and the
 * font face into the fields and loads every picture slot. The resource ids for the normal, hover
 * and pressed pictures depend on whether the tile's type is zero. g_pFastLoginSelection is the
 * shared slot for the last tile choice.
 */
#include "login/FastLogin.h"

#include "common/Helpers.h"
#include "common/SkinSettings.h"

std::unique_ptr<FastLoginSelection> g_pFastLoginSelection;

namespace {

// A skin text as wide text, cut to fit its field with the terminating zero.
std::wstring SkinWideText(const std::string& control, const char* attr) {
    std::string text;
    SkinGetText(control, attr, &text);
    std::wstring wide = AnsiToWideStr(text);
    // Keeps at most kTextField - 1 = 99 wide characters so the field's count leaves room for the
    // terminating zero; a 150-character text becomes its first 99.
    if (wide.size() > CFastLogin::kTextField - 1) wide.resize(CFastLogin::kTextField - 1);
    return wide;
}

platform::COLORREF SkinColor(const std::string& control, const char* attr) {
    return static_cast<platform::COLORREF>(SkinGetInt(control, attr, 0xFFFFFF));
}

}  // namespace

CFastLogin::CFastLogin() {
    // Every slot gets an object here, so LoadSkin can call Load on each one without a null check.
    for (auto& picture : pictures) picture = std::make_unique<CGdiPlusPngResource>();
}

void CFastLogin::LoadSkin(const std::string& controlName) {
    type = SkinGetIntOrZero(controlName, "Type");
    isNew = SkinGetBool(controlName, "IsNew");
    topText = SkinWideText(controlName, "TopText");
    bottomText = SkinWideText(controlName, "BottomText");
    topTextColor = SkinColor(controlName, "TopTextColor");
    regionNameColor = SkinColor(controlName, "RegionNameColor");
    serverNameColor = SkinColor(controlName, "ServerNameColor");
    bottomTextColor = SkinColor(controlName, "BottomTextColor");
    topTextBold = SkinGetBool(controlName, "TopTextBold");
    regionNameBold = SkinGetBool(controlName, "RegionNameBold");
    serverNameBold = SkinGetBool(controlName, "ServerNameBold");
    bottomTextBold = SkinGetBool(controlName, "BottomTextBold");
    topTextSize = SkinGetFontSize(controlName, "TopTextFont");
    regionNameSize = SkinGetFontSize(controlName, "RegionNameFont");
    serverNameSize = SkinGetFontSize(controlName, "ServerNameFont");
    bottomTextSize = SkinGetFontSize(controlName, "BottomTexFont");
    offset = SkinGetIntOrZero(controlName, "offset");
    badgeTopOffset = SkinGetIntOrZero(controlName, "NewTopOffset");
    badgeLeftOffset = SkinGetIntOrZero(controlName, "NewLeftOffset");
    SkinGetFontFace(controlName, &faceName);
    // A type of 0 takes the first id of each pair for normal, hover and pressed, and any other
    // type takes the second; both badges use the same ids whatever the type.
    const bool plain = type == 0;
    const unsigned ids[kPictureCount] = {plain ? 6091u : 6088u, plain ? 6089u : 6092u, plain ? 6090u : 6093u, 6094u,
                                         6097u};
    // ids follows the order of the Picture enum, so pictures[kNewBadge] is loaded from the fourth
    // id and pictures[kSpecialBadge] from the fifth.
    for (int i = 0; i < kPictureCount; ++i) pictures[i]->Load(ids[i], "PNG");
}

CFastLoginCtrl::~CFastLoginCtrl() { DestroyWindow(); }
