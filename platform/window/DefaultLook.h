#pragma once
// The default look of windows that paint nothing themselves: dialog backgrounds, push buttons,
// static texts and the edit control (text, selection, caret, password characters), drawn with
// cairo and Pango into the window's surface. Text follows the LOGFONT rule: a negative height is
// the character height in pixels, weight 700 is bold, the face name is GBK.
#include <string>

#include "platform/WindowControls.h"

namespace platform {

// Installs the paint hooks of DefWindowProc and the edit's click-to-caret mapping. Idempotent;
// GtkBackend::Start calls it, headless tests may.
void InstallDefaultLook();

// Draws GBK text into hwnd's client rectangle box with the font and colour (DT_ formats: centre,
// vertical centre of single lines, word breaks), clipped to box.
inline constexpr UINT DT_LEFT = 0x0, DT_CENTER = 0x1, DT_VCENTER = 0x4, DT_WORDBREAK = 0x10, DT_SINGLELINE = 0x20;
void DrawWindowText(HWND hwnd, const std::string& gbk, const RECT& box, const LOGFONT& font, COLORREF color,
                    UINT format);
// The pixel width of GBK text in a font.
int TextWidth(const std::string& gbk, const LOGFONT& font);

}  // namespace platform
