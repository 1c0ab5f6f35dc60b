#pragma once
// The quick-login tiles: the appearance of each tile read from the skin (CFastLogin and its three
// kinds), and the tile controls bound to the login panel's template. The tiles are not placed on
// the panel and hold no server, so they show nothing and take no click.
#include <array>
#include <memory>
#include <string>

#include "common/SkinSettings.h"
#include "platform/WindowControls.h"
#include "ui/GdiPlusPngResource.h"

class CFastLogin {
public:
    static constexpr std::size_t kTextField = 100;  // wide characters, the terminating zero included

    CFastLogin();
    virtual ~CFastLogin() = default;
    CFastLogin(const CFastLogin&) = delete;
    CFastLogin& operator=(const CFastLogin&) = delete;

    // Reads the show settings of controlName and loads the pictures of the tile's type.
    void LoadSkin(const std::string& controlName);

    int type = 0;
    bool isNew = false;
    std::wstring topText;
    std::wstring bottomText;
    platform::COLORREF topTextColor = 0xD8D8D8;
    platform::COLORREF regionNameColor = 0xD8D8D8;
    platform::COLORREF serverNameColor = 0xD8D8D8;
    platform::COLORREF bottomTextColor = 0xD8D8D8;
    bool topTextBold = false;
    bool regionNameBold = false;
    bool serverNameBold = false;
    bool bottomTextBold = false;
    int topTextSize = 14;
    int regionNameSize = 9;
    int serverNameSize = 9;
    int bottomTextSize = 9;
    int offset = 0;
    int badgeTopOffset = 0;
    int badgeLeftOffset = 0;
    std::string faceName = kDefaultFontFace;
    enum Picture { kNormal, kHover, kPressed, kNewBadge, kSpecialBadge, kPictureCount };
    std::array<std::unique_ptr<CGdiPlusPngResource>, kPictureCount> pictures;
};

class CLastLogin : public CFastLogin {};
class CLocalFav : public CFastLogin {};
class CRecommenation : public CFastLogin {};

// A tile control: a static of the panel's template, without size, outside the panel.
class CFastLoginCtrl : public platform::CStatic {
public:
    ~CFastLoginCtrl() override;
};

// The last quick-login tile choice, left for the game start.
struct FastLoginSelection {
    int regionId = 0;
    int serverId = 0;
    int recordIndex = 0;
    int tileValue = 0;
};
extern std::unique_ptr<FastLoginSelection> g_pFastLoginSelection;
