/*
 * Holds an area as horizontal bands, top to bottom, each with left-sorted spans that neither
 * overlap nor touch. FromRects builds this form from any rectangles, and Normalise then joins
 * touching bands whose spans are equal. Union and Bounds go back through the flat rectangle list
 * from Rects, so every change rebuilds the bands from scratch.
 */
#include "platform/Region.h"

#include <algorithm>

namespace platform {

Region::Region(const RECT& rect) {
    if (!rect.IsEmpty()) bands_.push_back({rect.top, rect.bottom, {{rect.left, rect.right}}});
}

Region Region::FromRects(std::span<const RECT> rects) {
    Region region;
    // Cut every rectangle at every horizontal edge, then merge the spans of each band.
    std::vector<int> edges;
    for (const RECT& r : rects) {
        if (r.IsEmpty()) continue;
        edges.push_back(r.top);
        edges.push_back(r.bottom);
    }
    std::sort(edges.begin(), edges.end());
    edges.erase(std::unique(edges.begin(), edges.end()), edges.end());
    // Rectangles (0,0)-(10,10) and (5,5)-(15,15) give edges 0,5,10,15 and the bands [0,5) with
    // span 0..10, [5,10) with 0..15 and [10,15) with 5..15.
    for (size_t i = 0; i + 1 < edges.size(); ++i) {
        std::vector<Span> spans;
        for (const RECT& r : rects) {
            // Every top and bottom is an edge, so a rectangle either covers the whole band or
            // misses it. Testing full cover is therefore enough.
            if (!r.IsEmpty() && r.top <= edges[i] && r.bottom >= edges[i + 1]) spans.push_back({r.left, r.right});
        }
        if (!spans.empty()) region.bands_.push_back({edges[i], edges[i + 1], UnionSpans(std::move(spans))});
    }
    region.Normalise();
    return region;
}

std::vector<Region::Span> Region::UnionSpans(std::vector<Span> spans) {
    std::sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) { return a.left < b.left; });
    std::vector<Span> merged;
    for (const Span& s : spans) {
        // Touching spans merge as well: 0..5 and 5..8 become 0..8.
        if (!merged.empty() && s.left <= merged.back().right) {
            merged.back().right = std::max(merged.back().right, s.right);
        } else {
            merged.push_back(s);
        }
    }
    return merged;
}

// Both regions are split into rectangles and built again, so the result is in normal form.
void Region::Union(const Region& other) {
    std::vector<RECT> rects = Rects();
    const std::vector<RECT> more = other.Rects();
    rects.insert(rects.end(), more.begin(), more.end());
    *this = FromRects(rects);
}

void Region::Offset(int dx, int dy) {
    for (Band& band : bands_) {
        band.top += dy;
        band.bottom += dy;
        for (Span& s : band.spans) {
            s.left += dx;
            s.right += dx;
        }
    }
}

// Touching bands with the same spans become one.
void Region::Normalise() {
    std::vector<Band> merged;
    for (Band& band : bands_) {
        if (!merged.empty() && merged.back().bottom == band.top && merged.back().spans == band.spans) {
            merged.back().bottom = band.bottom;
        } else {
            merged.push_back(std::move(band));
        }
    }
    bands_ = std::move(merged);
}

// Bands and spans are half-open, so the bottom row and right column are outside.
bool Region::Contains(POINT p) const {
    for (const Band& band : bands_) {
        if (p.y < band.top || p.y >= band.bottom) continue;
        for (const Span& s : band.spans) {
            if (p.x >= s.left && p.x < s.right) return true;
        }
    }
    return false;
}

RECT Region::Bounds() const {
    RECT bounds;
    for (const RECT& r : Rects()) bounds = bounds.Union(r);
    return bounds;
}

std::vector<RECT> Region::Rects() const {
    std::vector<RECT> rects;
    for (const Band& band : bands_) {
        for (const Span& s : band.spans) rects.push_back({s.left, band.top, s.right, band.bottom});
    }
    return rects;
}

}  // namespace platform
