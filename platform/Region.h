#pragma once
// A window region (HRGN): a set of pixels kept as y-x bands of non-overlapping rectangles, in the
// form Windows lists them (GetRegionData): bands top-down, rectangles left to right within a band,
// touching bands with the same spans merged.
#include "platform/WinTypes.h"

#include <span>
#include <vector>

namespace platform {

class Region {
public:
    Region() = default;  // empty
    explicit Region(const RECT& rect);
    // ExtCreateRegion from a list of rectangles (they may overlap).
    static Region FromRects(std::span<const RECT> rects);

    // CombineRgn with RGN_OR.
    void Union(const Region& other);
    void Offset(int dx, int dy);

    bool IsEmpty() const { return bands_.empty(); }
    bool Contains(POINT p) const;  // PtInRegion
    RECT Bounds() const;           // GetRgnBox; empty rectangle for an empty region
    std::vector<RECT> Rects() const;
    friend bool operator==(const Region&, const Region&) = default;

private:
    struct Span {
        int left;
        int right;
        friend bool operator==(const Span&, const Span&) = default;
    };
    struct Band {
        int top;
        int bottom;
        std::vector<Span> spans;  // sorted, disjoint, not touching
        friend bool operator==(const Band&, const Band&) = default;
    };
    static std::vector<Span> UnionSpans(std::vector<Span> spans);
    void Normalise();
    std::vector<Band> bands_;  // sorted, disjoint
};

}  // namespace platform
