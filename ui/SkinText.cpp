/*
 * Builds the skin's LOGFONT and hands text, rectangle, colour and format to the platform's window
 * text drawing.
 */
#include "ui/SkinText.h"

#include "platform/window/DefaultLook.h"

platform::LOGFONT MakeSkinLogFont(const SkinFont& font) {
    platform::LOGFONT lf;
    // At 96 dots per inch, 9 points gives MulDiv(9, -96, 72) = -12, a negative character height.
    lf.lfHeight = platform::MulDiv(font.points, -96, 72);  // LOGPIXELSY of the screen: 96
    lf.lfWeight = font.bold ? 700 : 400;
    lf.lfFaceName = font.face.substr(0, 31);
    return lf;
}

void DrawSkinText(platform::HWND hwnd, const std::string& text, const platform::RECT& r, const SkinFont& font,
                  platform::COLORREF colour, unsigned format) {
    platform::DrawWindowText(hwnd, text, r, MakeSkinLogFont(font), colour, format);
}
