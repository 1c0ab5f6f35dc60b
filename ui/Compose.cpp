/*
 * Implements the memory-bitmap helpers: pictures are blended or stretched onto a PixelBuffer, the
 * buffer is copied to a window surface, and window pixels can be read back as a buffer. Pixels are
 * 32-bit with alpha in the top byte, and blending treats both colours as premultiplied. Every
 * routine clips to both buffers, so coordinates out of range draw nothing.
 */
#include "ui/Compose.h"

#include <algorithm>

namespace compose {

namespace {

// Premultiplied source over destination, per byte including alpha: out = s + d * (255 - sa) / 255,
// rounded and capped at 255. Example: a source alpha of 128 over a destination byte of 200 adds
// (200 * 127 + 127) / 255 = 100 to the source byte.
std::uint32_t Over(std::uint32_t s, std::uint32_t d) {
    std::uint32_t sa = s >> 24;
    // Fully opaque and fully transparent sources skip the arithmetic.
    if (sa == 255) return s;
    if (sa == 0) return d;
    std::uint32_t inv = 255 - sa, out = 0;
    for (int shift = 0; shift < 32; shift += 8) {
        std::uint32_t c = ((s >> shift) & 0xFF) + (((d >> shift) & 0xFF) * inv + 127) / 255;
        out |= std::min<std::uint32_t>(c, 255) << shift;
    }
    return out;
}

}  // namespace

void DrawImage(platform::PixelBuffer& dst, int dx, int dy, const Bitmap* src, int sx, int sy, int w, int h) {
    if (src == nullptr) return;
    // Clip the source part to the picture, then the destination to the bitmap.
    int x0 = std::max({0, sx, sx - dx}), y0 = std::max({0, sy, sy - dy});
    int x1 = std::min({sx + w, src->width, sx + dst.width - dx}), y1 = std::min({sy + h, src->height, sy + dst.height - dy});
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) {
            std::uint32_t& d = dst.At(dx + x - sx, dy + y - sy);
            d = Over(src->At(x, y), d);
        }
}

void DrawImage(platform::PixelBuffer& dst, int dx, int dy, const Bitmap* src) {
    if (src != nullptr) DrawImage(dst, dx, dy, src, 0, 0, src->width, src->height);
}

void StretchImage(platform::PixelBuffer& dst, const platform::RECT& dest, const Bitmap& src,
                  std::optional<platform::COLORREF> key) {
    if (dest.IsEmpty() || src.width <= 0 || src.height <= 0) return;
    platform::RECT clip = dest.Intersect({0, 0, dst.width, dst.height});
    for (int y = clip.top; y < clip.bottom; ++y)
        for (int x = clip.left; x < clip.right; ++x) {
            // The 64-bit product cannot overflow. Example: a 100-pixel picture over 200 pixels
            // maps offset 151 to column 75. Offsets stay below dest's size, so columns stay inside
            // the picture.
            std::uint32_t p = src.At(int(std::int64_t(x - dest.left) * src.width / dest.Width()),
                                     int(std::int64_t(y - dest.top) * src.height / dest.Height()));
            // Pixels are copied, not blended; only the key colour is skipped.
            if (key && platform::PixelColor(p) == *key) continue;
            dst.At(x, y) = p;
        }
}

void CopyPixels(platform::PixelBuffer& dst, const platform::PixelBuffer& src) {
    for (int y = 0; y < std::min(dst.height, src.height); ++y)
        for (int x = 0; x < std::min(dst.width, src.width); ++x) dst.At(x, y) = src.At(x, y);
}

void BlitToWindow(platform::HWND hwnd, const platform::PixelBuffer& bitmap, int x, int y) {
    platform::WithSurface(hwnd, [&](platform::PixelBuffer& surface, platform::POINT origin, platform::RECT visible) {
        // The bitmap's place is shifted by the client origin and cut to the visible part, so
        // hidden pieces of the surface are not written.
        platform::RECT target = platform::RECT{origin.x + x, origin.y + y, origin.x + x + bitmap.width,
                                               origin.y + y + bitmap.height}
                                    .Intersect(visible);
        for (int sy = target.top; sy < target.bottom; ++sy)
            for (int sx = target.left; sx < target.right; ++sx)
                surface.At(sx, sy) = bitmap.At(sx - origin.x - x, sy - origin.y - y);
    });
}

platform::PixelBuffer ReadWindowPixels(platform::HWND hwnd, const platform::RECT& r) {
    // A negative rectangle gives an empty buffer, and pixels that lie off the surface stay 0.
    platform::PixelBuffer out(std::max(r.Width(), 0), std::max(r.Height(), 0), 0);
    platform::WithSurface(hwnd, [&](platform::PixelBuffer& surface, platform::POINT origin, platform::RECT) {
        for (int y = 0; y < out.height; ++y)
            for (int x = 0; x < out.width; ++x) {
                int sx = origin.x + r.left + x, sy = origin.y + r.top + y;
                if (surface.Contains(sx, sy)) out.At(x, y) = surface.At(sx, sy);
            }
    });
    return out;
}

platform::RECT WindowRectIn(platform::HWND hwnd, platform::HWND reference) {
    return platform::ScreenToClient(reference, platform::GetWindowRect(hwnd));
}

}  // namespace compose
