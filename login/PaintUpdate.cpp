/*
 * Copies only the invalid part of a window's composed picture to the screen, then validates the
 * window.
 */
#include "login/PaintUpdate.h"

#include "ui/Compose.h"

void BlitUpdateArea(platform::HWND hwnd, const platform::PixelBuffer& picture) {
    platform::RECT area = platform::GetUpdateRect(hwnd).Intersect({0, 0, picture.width, picture.height});
    // When nothing is invalid, or the update area lies wholly outside the picture, the whole
    // picture is copied instead.
    if (area.IsEmpty()) area = {0, 0, picture.width, picture.height};
    platform::PixelBuffer part(area.Width(), area.Height());
    for (int y = 0; y < part.height; ++y)
        for (int x = 0; x < part.width; ++x) part.At(x, y) = picture.At(area.left + x, area.top + y);
    compose::BlitToWindow(hwnd, part, area.left, area.top);
    platform::ValidateRect(hwnd, nullptr);
}
