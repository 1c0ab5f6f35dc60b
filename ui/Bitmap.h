#pragma once
// A decoded picture in memory: width x height pixels, rows top-down, each pixel a premultiplied
// ARGB32 word (alpha in the high byte), the layout of a cairo ARGB32 image surface.
#include <cstddef>
#include <cstdint>
#include <vector>

struct Bitmap {
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> pixels;  // width * height

    std::uint32_t At(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
    int GetWidth() const { return width; }
    int GetHeight() const { return height; }
};
