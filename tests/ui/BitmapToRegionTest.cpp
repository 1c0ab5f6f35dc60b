#include "ui/BitmapToRegion.h"

#include <gtest/gtest.h>

#include <random>

#include "platform/Window.h"

namespace {

using platform::RECT;
using platform::Region;

constexpr std::uint32_t kGreen = 0xFF00FF00u;  // ARGB
constexpr platform::COLORREF kGreenKey = 0x00FF00;

Bitmap Filled(int w, int h, std::uint32_t pixel) {
    Bitmap b;
    b.width = w;
    b.height = h;
    b.pixels.assign(static_cast<size_t>(w) * h, pixel);
    return b;
}

void Set(Bitmap* b, int x, int y, std::uint32_t pixel) { b->pixels[static_cast<size_t>(y) * b->width + x] = pixel; }

TEST(BitmapToRegion, KeyColouredPixelsAreLeftOut) {
    EXPECT_FALSE(BitmapToRegion(nullptr, kGreenKey, 0).has_value());

    const Bitmap allKey = Filled(5, 4, kGreen);
    ASSERT_TRUE(BitmapToRegion(&allKey, kGreenKey, 0).has_value());
    EXPECT_TRUE(BitmapToRegion(&allKey, kGreenKey, 0)->IsEmpty());

    const Bitmap noKey = Filled(5, 4, 0xFF000000u);
    EXPECT_EQ(BitmapToRegion(&noKey, kGreenKey, 0)->Rects(), (std::vector<RECT>{{0, 0, 5, 4}}));

    Bitmap column = Filled(5, 3, kGreen);
    for (int y = 0; y < 3; ++y) Set(&column, 2, y, 0xFF123456u);
    EXPECT_EQ(BitmapToRegion(&column, kGreenKey, 0)->Rects(), (std::vector<RECT>{{2, 0, 3, 3}}));

    Bitmap holes = Filled(4, 2, 0xFF000000u);
    Set(&holes, 1, 0, kGreen);
    const std::optional<Region> region = BitmapToRegion(&holes, kGreenKey, 0);
    EXPECT_EQ(region->Rects(), (std::vector<RECT>{{0, 0, 1, 1}, {2, 0, 4, 1}, {0, 1, 4, 2}}));
    EXPECT_FALSE(region->Contains({1, 0}));
    EXPECT_TRUE(region->Contains({1, 1}));
}

TEST(BitmapToRegion, ToleranceWidensTheKeyAndIsClippedAt255) {
    Bitmap b = Filled(3, 1, 0xFF00FE00u);  // green 254
    Set(&b, 1, 0, 0xFF00F000u);            // green 240
    Set(&b, 2, 0, 0xFF01FF00u);            // red 1
    EXPECT_EQ(BitmapToRegion(&b, kGreenKey, 0)->Rects().size(), 1u);  // only the exact key is transparent
    // Key green 0xF0 with tolerance 0x20: every green from 0xF0 up to 255.
    EXPECT_EQ(BitmapToRegion(&b, 0x00F000, 0x002000)->Rects(), (std::vector<RECT>{{2, 0, 3, 1}}));
    EXPECT_TRUE(BitmapToRegion(&b, 0x00F000, 0x002001)->IsEmpty());
}

TEST(BitmapToRegion, ManyRunsGiveTheSameRegionAsOneStep) {
    // A checkerboard of 120 x 80 has 4,800 runs: three batches.
    Bitmap b = Filled(120, 80, kGreen);
    std::vector<RECT> runs;
    for (int y = 0; y < 80; ++y) {
        for (int x = (y % 2); x < 120; x += 2) {
            Set(&b, x, y, 0xFFFFFFFFu);
            runs.push_back({x, y, x + 1, y + 1});
        }
    }
    const std::optional<Region> region = BitmapToRegion(&b, kGreenKey, 0);
    EXPECT_EQ(*region, Region::FromRects(runs));
    EXPECT_EQ(region->Rects().size(), 4800u);
}

// The outline of a picture shapes a window: clicks on its key-coloured parts reach the window below.
TEST(BitmapToRegion, TheRegionShapesAWindowAndKeyColouredPartsLetClicksThrough) {
    Bitmap ring = Filled(60, 60, 0xFF202020u);
    for (int y = 20; y < 40; ++y)
        for (int x = 20; x < 40; ++x) Set(&ring, x, y, kGreen);
    platform::CWnd below, shaped;
    ASSERT_TRUE(below.CreateEx(0, "x", "", platform::WS_POPUP | platform::WS_VISIBLE, {0, 0, 60, 60}, nullptr, 0));
    ASSERT_TRUE(shaped.CreateEx(0, "x", "", platform::WS_POPUP | platform::WS_VISIBLE, {0, 0, 60, 60}, nullptr, 0));
    ASSERT_TRUE(platform::SetWindowRgn(shaped.m_hWnd, BitmapToRegion(&ring, kGreenKey, 0), platform::TRUE));
    EXPECT_EQ(platform::WindowFromPoint({5, 5}), shaped.m_hWnd);
    EXPECT_EQ(platform::WindowFromPoint({30, 30}), below.m_hWnd) << "the hole";
    ASSERT_TRUE(platform::SetWindowRgn(shaped.m_hWnd, BitmapToRegion(nullptr, kGreenKey, 0), platform::TRUE));
    EXPECT_EQ(platform::WindowFromPoint({30, 30}), shaped.m_hWnd) << "no region: the whole window again";
}

TEST(Region, UnionMergesIntoBands) {
    Region r(RECT{0, 0, 10, 10});
    r.Union(Region(RECT{5, 5, 15, 15}));
    EXPECT_EQ(r.Rects(), (std::vector<RECT>{{0, 0, 10, 5}, {0, 5, 15, 10}, {5, 10, 15, 15}}));
    EXPECT_EQ(r.Bounds(), (RECT{0, 0, 15, 15}));
    r.Union(Region(RECT{10, 0, 20, 5}));  // touching spans join
    EXPECT_EQ(r.Rects().front(), (RECT{0, 0, 20, 5}));
    r.Offset(1, 2);
    EXPECT_TRUE(r.Contains({1, 2}));
    EXPECT_FALSE(r.Contains({0, 0}));
    EXPECT_TRUE(Region().IsEmpty());
    EXPECT_TRUE(Region(RECT{3, 3, 3, 9}).IsEmpty());
    EXPECT_EQ(Region().Bounds(), RECT{});
}

TEST(Region, UnionIsOrderIndependent) {
    std::mt19937 rng(7);
    std::vector<RECT> rects;
    for (int i = 0; i < 40; ++i) {
        const int x = static_cast<int>(rng() % 50), y = static_cast<int>(rng() % 50);
        rects.push_back({x, y, x + 1 + static_cast<int>(rng() % 20), y + 1 + static_cast<int>(rng() % 20)});
    }
    Region forward, backward;
    for (const RECT& r : rects) forward.Union(Region(r));
    for (auto it = rects.rbegin(); it != rects.rend(); ++it) backward.Union(Region(*it));
    EXPECT_EQ(forward, backward);
    EXPECT_EQ(forward, Region::FromRects(rects));
    for (int y = 0; y < 75; ++y) {
        for (int x = 0; x < 75; ++x) {
            bool inside = false;
            for (const RECT& r : rects) inside = inside || r.Contains({x, y});
            ASSERT_EQ(forward.Contains({x, y}), inside) << x << "," << y;
        }
    }
}

}  // namespace
