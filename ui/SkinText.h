#pragma once
// Text of the skinned controls: a font made by the skin's rule (height MulDiv(points,
// -LOGPIXELSY, 72), weight 700 when bold else 400, the face name, everything else 0), drawn with a
// transparent background.
#include <string>

#include "platform/WindowControls.h"

struct SkinFont {
    std::string face;  // GBK
    int points = 9;
    bool bold = false;
};

// DrawText formats used by the toolkit (the Windows values).
constexpr unsigned DT_CENTER = 0x1, DT_VCENTER = 0x4, DT_WORDBREAK = 0x10, DT_SINGLELINE = 0x20;

// The LOGFONT of the rule above (the face cut to 31 characters).
platform::LOGFONT MakeSkinLogFont(const SkinFont& font);

// Draws text (GBK) into the window's client rectangle r, clipped to r.
void DrawSkinText(platform::HWND hwnd, const std::string& text, const platform::RECT& r, const SkinFont& font,
                  platform::COLORREF colour, unsigned format);
