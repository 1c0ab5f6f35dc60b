/*
 * Turns the pixels that do not match a colour key into a region. Each row is scanned for runs of
 * such pixels, each run becomes a one-pixel-high rectangle, and the rectangles are merged into the
 * region in batches of at most kBatch.
 */
#include "ui/BitmapToRegion.h"

#include <algorithm>
#include <vector>

namespace {

// Runs are turned into a region at most this many at a time.
constexpr size_t kBatch = 2000;

struct KeyRange {
    std::uint32_t low[3];
    std::uint32_t high[3];

    KeyRange(platform::COLORREF key, platform::COLORREF tolerance) {
        for (int c = 0; c < 3; ++c) {
            low[c] = (key >> (8 * c)) & 0xFF;
            // Each channel's range runs from the key up to the key plus that channel's tolerance,
            // clamped at 255: key 250 with tolerance 10 gives 250 to 255.
            high[c] = std::min<std::uint32_t>(255, low[c] + ((tolerance >> (8 * c)) & 0xFF));
        }
    }

    // pixel is ARGB (red in bits 16-23); the key is a colour reference (red in bits 0-7).
    bool IsTransparent(std::uint32_t pixel) const {
        const std::uint32_t rgb[3] = {(pixel >> 16) & 0xFF, (pixel >> 8) & 0xFF, pixel & 0xFF};
        for (int c = 0; c < 3; ++c) {
            if (rgb[c] < low[c] || rgb[c] > high[c]) return false;
        }
        return true;
    }
};

void Flush(std::vector<platform::RECT>* runs, std::optional<platform::Region>* region) {
    platform::Region batch = platform::Region::FromRects(*runs);
    runs->clear();
    if (*region) {
        (*region)->Union(batch);
    } else {
        *region = std::move(batch);
    }
}

}  // namespace

std::optional<platform::Region> BitmapToRegion(const Bitmap* bitmap, platform::COLORREF key,
                                               platform::COLORREF tolerance) {
    // A null bitmap is the only case that returns no region.
    if (bitmap == nullptr) return std::nullopt;
    const KeyRange range(key, tolerance);
    std::vector<platform::RECT> runs;
    std::optional<platform::Region> region;
    for (int y = 0; y < bitmap->height; ++y) {
        for (int x = 0; x < bitmap->width; ++x) {
            const int start = x;
            while (x < bitmap->width && !range.IsTransparent(bitmap->At(x, y))) ++x;
            if (x > start) runs.push_back({start, y, x, y + 1});
            // The batch size is checked after each push, so runs never exceed kBatch before they
            // are merged.
            if (runs.size() == kBatch) Flush(&runs, &region);
        }
    }
    // This final flush always sets region, even from an empty list of runs, so a non-null bitmap
    // always yields a region.
    Flush(&runs, &region);
    return region;
}
