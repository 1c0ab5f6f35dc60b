#pragma once
// Double-buffered painting of the skinned controls: pictures are drawn onto a memory bitmap
// (a PixelBuffer of the client size, as GDI+ draws onto a compatible bitmap), and the finished
// bitmap is copied to the window in one step (BitBlt with SRCCOPY).
#include <optional>

#include "platform/Window.h"
#include "ui/Bitmap.h"

namespace compose {

// Draws the part (sx, sy, w, h) of src at (dx, dy), unscaled, source over destination. Parts that
// lie outside the picture or the bitmap draw nothing. A null picture draws nothing.
void DrawImage(platform::PixelBuffer& dst, int dx, int dy, const Bitmap* src, int sx, int sy, int w, int h);
// The whole picture at (dx, dy), at its natural size.
void DrawImage(platform::PixelBuffer& dst, int dx, int dy, const Bitmap* src);

// Stretches the whole picture over dest (nearest pixel, as StretchBlt does in its default mode),
// copying its pixels; with a key, pixels of that colour are left out (see-through).
void StretchImage(platform::PixelBuffer& dst, const platform::RECT& dest, const Bitmap& src,
                  std::optional<platform::COLORREF> key = std::nullopt);

// Copies src over dst from the top-left corner, as far as both reach (SRCCOPY).
void CopyPixels(platform::PixelBuffer& dst, const platform::PixelBuffer& src);

// Copies bitmap to the window's client area at (x, y), clipped to what of the window is visible.
void BlitToWindow(platform::HWND hwnd, const platform::PixelBuffer& bitmap, int x = 0, int y = 0);
// What the window's client rectangle r currently shows (its top-level window's pixels).
platform::PixelBuffer ReadWindowPixels(platform::HWND hwnd, const platform::RECT& r);

// A window's rectangle in the client coordinates of another window.
platform::RECT WindowRectIn(platform::HWND hwnd, platform::HWND reference);

}  // namespace compose
