/*
 * Answers the skin queries by walking the first element of SkinConfigDoc with XmlChild and
 * XmlText: a missing element anywhere on the path yields null, and each accessor then returns its
 * default. It also fills the three global picture holders with fresh PNG loads, and it starts a
 * prefetch thread that decodes the same three PNGs into members of its own. DeleteBackgroundPics
 * takes the count and names of the pictures from the same document, and LoadResourceBitmap
 * flattens a decoded picture onto a solid colour.
 */
#include "common/SkinSettings.h"

#include "common/GameLoadInfo.h"
#include "platform/Path.h"
#include "platform/Resource.h"
#include "ui/GdiPlusPngResource.h"

#include "common/XmlAccess.h"

#include <algorithm>
#include <cstdlib>
#include <strings.h>

std::unique_ptr<CGdiPlusPngResource> g_pSkinBackground;
std::unique_ptr<CGdiPlusPngResource> g_pSkinLayer;
std::unique_ptr<CGdiPlusPngResource> g_pMsgBoxImage;
bool g_bMsgBoxSkinned = true;

namespace {

constexpr const char* kPlayskinFolder = "AutoPatch/playskin";
constexpr unsigned kBackgroundPng = 6001;
constexpr unsigned kLayerPng = 6096;
constexpr unsigned kMsgBoxPng = 6075;

// The document's first child element; null when the document is empty, and every chained lookup
// built on it then yields null.
TiXmlElement* SkinRoot() { return SkinConfigDoc.FirstChildElement(); }

const char* ShowSetting(const std::string& control, const std::string& attr) {
    return XmlText(XmlChild(XmlChild(XmlChild(XmlChild(SkinRoot(), "CommonSetting"), "ShowSetting"), control), attr));
}

// Reads up to four comma-separated decimal integers, as sscanf("%d,%d,%d,%d") does.
void ParseRect(const char* text, platform::RECT* r) {
    // Fields are filled in this order. For example, "10,20" sets left 10 and top 20, while right
    // and bottom keep their earlier values.
    int* fields[] = {&r->left, &r->top, &r->right, &r->bottom};
    const char* p = text;
    for (int* field : fields) {
        char* end = nullptr;
        const long value = std::strtol(p, &end, 10);
        // No digits here, so this field and every later one keep their values.
        if (end == p) return;
        *field = static_cast<int>(value);
        // Anything other than a comma ends the parse: "1,2;3" sets only left and top.
        if (*end != ',') return;
        p = end + 1;
    }
}

// Replaces *holder with a fresh load of PNG id; true when it holds a picture.
bool ReloadPng(std::unique_ptr<CGdiPlusPngResource>* holder, unsigned id) {
    *holder = std::make_unique<CGdiPlusPngResource>();
    // The holder is replaced before Load runs, so the previous picture is dropped even when the
    // new load fails.
    return (*holder)->Load(id, "PNG");
}

}  // namespace

platform::RECT SkinGetRect(const std::string& name, platform::RECT def) {
    const char* text = XmlText(XmlChild(XmlChild(SkinRoot(), "XYSetting"), name));
    // def is a copy, and ParseRect changes it in place, so the fields the text lacks come back as
    // the caller passed them.
    if (text != nullptr) ParseRect(text, &def);
    return def;
}

bool SkinGetBool(const std::string& control, const std::string& attr) {
    const char* text = ShowSetting(control, attr);
    // Only the word "true" counts; "1" or "yes" read as false.
    return text != nullptr && strcasecmp(text, "true") == 0;
}

int SkinGetInt(const std::string& control, const std::string& attr, int def) {
    const char* text = ShowSetting(control, attr);
    // Text that is present but not a number gives atoi's 0, not def.
    return text != nullptr ? std::atoi(text) : def;
}

int SkinGetFontSize(const std::string& control, const std::string& attr) { return SkinGetInt(control, attr, 9); }

int SkinGetIntOrZero(const std::string& control, const std::string& attr) { return SkinGetInt(control, attr, 0); }

void SkinGetFontFace(const std::string& control, std::string* out) {
    const char* text = ShowSetting(control, "TextFaceName");
    *out = text != nullptr ? text : kDefaultFontFace;
}

void SkinGetText(const std::string& control, const std::string& attr, std::string* out) {
    const char* text = ShowSetting(control, attr);
    *out = text != nullptr ? ExpandLineBreaks(text) : std::string();
}

std::string SkinGetClickUrl(const std::string& button) {
    const char* text = XmlText(XmlChild(XmlChild(XmlChild(SkinRoot(), "CommonSetting"), "ClickEvent"), button));
    return text != nullptr ? text : "";
}

int SkinGetBackgroundPicCount() {
    const char* text = XmlText(XmlChild(XmlChild(SkinRoot(), "BackGoundSetting"), "BackGoundPicCount"));
    return text != nullptr ? std::atoi(text) : 0;
}

std::string SkinGetBackgroundPicName(int i) {
    TiXmlElement* names = XmlChild(XmlChild(SkinRoot(), "BackGoundSetting"), "BackGoundPicNames");
    if (names == nullptr) return "";
    const std::string key = "BackGoundPicName" + std::to_string(i);
    const char* text = XmlText(XmlChild(names, key));
    // A missing entry gives the key itself, for example "BackGoundPicName2" for i = 2. A missing
    // BackGoundPicNames element gives an empty string instead.
    return text != nullptr ? text : key;
}

SkinImagesPrefetch::SkinImagesPrefetch()
    : thread_([this] {
          background_.Load(kBackgroundPng, "PNG");
          layer_.Load(kLayerPng, "PNG");
          msgBox_.Load(kMsgBoxPng, "PNG");
      }) {}

SkinImagesPrefetch::~SkinImagesPrefetch() = default;

int LoadSkinImages() {
    ReloadPng(&g_pSkinBackground, kBackgroundPng);
    ReloadPng(&g_pSkinLayer, kLayerPng);
    return 1;
}

bool LoadMsgBoxImage() { return ReloadPng(&g_pMsgBoxImage, kMsgBoxPng); }

bool DeleteBackgroundPics() {
    const int count = SkinGetBackgroundPicCount();
    // Names are numbered from 1; a count of 0, a negative count or an unreadable count deletes
    // nothing.
    for (int i = 1; i <= count; ++i) {
        // The names come from the skin document: only plain names inside the skin folder are deleted.
        const std::string name = SkinGetBackgroundPicName(i);
        if (!platform::IsPlainFileName(name)) continue;
        const std::string path = platform::JoinPath(kPlayskinFolder, name);
        // A missing file is skipped. A failed deletion stops the loop, and later pictures stay in
        // place.
        if (platform::PathExists(path) && !platform::DeleteFile(path)) return false;
    }
    return true;
}

bool LoadResourceBitmap(platform::COLORREF background, Bitmap* out, unsigned id, const char* type) {
    std::unique_ptr<Bitmap> picture = DecodePicture(platform::FindResource(type, id));
    if (!picture) return false;
    // COLORREF keeps red in the low byte and blue at bit 16.
    const std::uint32_t r = background & 0xFF, g = (background >> 8) & 0xFF, b = (background >> 16) & 0xFF;
    for (std::uint32_t& pixel : picture->pixels) {
        // Premultiplied source over an opaque background: c = src + bg * (1 - alpha).
        const std::uint32_t rest = 255 - (pixel >> 24);
        auto channel = [&](int shift, std::uint32_t bg) {
            // min caps the sum at 255 when a source channel is larger than its alpha allows.
            return std::min<std::uint32_t>(255, ((pixel >> shift) & 0xFF) + (bg * rest + 127) / 255) << shift;
        };
        // The background's red joins the pixel's bits 16 to 23 and blue its low byte, and alpha is
        // forced to 0xFF.
        pixel = 0xFF000000u | channel(16, r) | channel(8, g) | channel(0, b);
    }
    *out = std::move(*picture);
    return true;
}
