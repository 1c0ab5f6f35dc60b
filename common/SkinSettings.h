#pragma once
// The skin sections of the UI-text and skin document (SkinConfigDoc) and the skin images.
#include "platform/Thread.h"
#include "platform/WinTypes.h"
#include "ui/GdiPlusPngResource.h"

#include <memory>
#include <string>

// XYSetting/name: "left,top,right,bottom"; fields the text does not supply keep def's values.
platform::RECT SkinGetRect(const std::string& name, platform::RECT def);
// CommonSetting/ShowSetting/control/attr.
bool SkinGetBool(const std::string& control, const std::string& attr);                 // "true", any case
int SkinGetInt(const std::string& control, const std::string& attr, int def);          // atoi, else def
int SkinGetFontSize(const std::string& control, const std::string& attr);              // atoi, else 9
int SkinGetIntOrZero(const std::string& control, const std::string& attr);             // atoi, else 0
void SkinGetFontFace(const std::string& control, std::string* out);                    // else "宋体" (GBK)
void SkinGetText(const std::string& control, const std::string& attr, std::string* out);  // "\r\n" made a line break
// CommonSetting/ClickEvent/button.
std::string SkinGetClickUrl(const std::string& button);
// BackGoundSetting.
int SkinGetBackgroundPicCount();
std::string SkinGetBackgroundPicName(int i);

// The default face name: SimSun, in GBK.
inline constexpr const char* kDefaultFontFace = "\xCB\xCE\xCC\xE5";

// The skin images: PNG 6001 (background), 6096 (layer over it), 6075 (message box).
// The application releases them when it ends.
extern std::unique_ptr<CGdiPlusPngResource> g_pSkinBackground;
extern std::unique_ptr<CGdiPlusPngResource> g_pSkinLayer;
extern std::unique_ptr<CGdiPlusPngResource> g_pMsgBoxImage;
// Cleared when the message-box picture cannot be loaded: message boxes then use the system's.
extern bool g_bMsgBoxSkinned;

// Replaces the background and the layer with fresh loads of PNG 6001 and 6096; always 1.
int LoadSkinImages();
// Decodes PNG 6001, 6096 and 6075 on a thread of its own, started with the holder, while the program
// starts the rest: LoadSkinImages and LoadMsgBoxImage then take the decoded pictures (or wait for the
// decode under way) instead of decoding them themselves. The holder keeps them decoded until it
// ends, joined.
class SkinImagesPrefetch {
public:
    SkinImagesPrefetch();
    // Out of line: the program's entry, which holds one, instantiates no shared-pointer code that
    // WebKit's libraries could bind to (see shell/CMakeLists.txt).
    ~SkinImagesPrefetch();

private:
    CGdiPlusPngResource background_;
    CGdiPlusPngResource layer_;
    CGdiPlusPngResource msgBox_;
    platform::Thread thread_;  // last: it ends before the holders it fills
};
// Replaces the message-box picture with a fresh load of PNG 6075; false when it did not load.
bool LoadMsgBoxImage();
// Deletes the skin's background pictures from AutoPatch/playskin; names that are not plain file
// names are skipped. False at the first deletion that fails.
bool DeleteBackgroundPics();
// The image resource (id, type) composed over background (0x00BBGGRR) into a new opaque bitmap.
bool LoadResourceBitmap(platform::COLORREF background, Bitmap* out, unsigned id, const char* type);
