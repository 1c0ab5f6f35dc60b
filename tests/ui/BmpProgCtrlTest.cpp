// The progress bar: range and position rules, the filled part, the light, the cancelled look and
// its text, and the background it copies from the main window.
#include "ui/BmpProgCtrl.h"

#include "tests/ui/ToolkitFixture.h"

#include <thread>

namespace {

using uitest::Picture;

class ProgressBar : public uitest::ToolkitTest {
protected:
    void SetUp() override {
        ToolkitTest::SetUp();
        MakeMainWindow();
    }
    // The bar placed in the page at (20, 10), 615 x 40 (the built-in track's size).
    void Place(CBmpProgCtrl& bar) {
        ASSERT_TRUE(bar.CreateEx(0, "STATIC", "", platform::WS_CHILD | platform::WS_VISIBLE, {20, 10, 635, 50}, &page_, 1));
        bar.UpdateWindow();
    }
    // A pixel of the bar, in its client coordinates.
    std::uint32_t BarPixel(int x, int y) { return MainPixel(40 + 20 + x, 300 + 10 + y); }
};

TEST_F(ProgressBar, RangeAndPositionRules) {
    CBmpProgCtrl bar;
    EXPECT_TRUE(bar.SetPos(1, "a"));
    EXPECT_EQ(bar.BarWidth(), 0) << "the range's start draws no bar";
    EXPECT_TRUE(bar.SetPos(100, "b"));
    EXPECT_EQ(bar.BarWidth(), 411) << "the end fills the bar rectangle";
    EXPECT_FALSE(bar.SetPos(0, "c"));
    EXPECT_FALSE(bar.SetPos(101, "d"));
    EXPECT_EQ(bar.GetPos(), 100);
    EXPECT_EQ(bar.GetText(), "b");
    bar.SetRange(100, 0);
    EXPECT_TRUE(bar.SetPos(50, ""));
    EXPECT_EQ(bar.BarWidth(), 205) << "205.5 truncated";
    bar.SetRange(7, 7);
    EXPECT_TRUE(bar.SetPos(7, ""));
    EXPECT_EQ(bar.BarWidth(), 0) << "an empty range draws no bar";
    EXPECT_FALSE(bar.SetStep(0));
    EXPECT_TRUE(bar.SetStep(3));
}

// An update thread sets the bar: nothing of the bar changes on the worker; the bar's own thread
// applies the calls, in their order, when it pumps. The position's range is still answered at once.
TEST_F(ProgressBar, AWorkersUpdatesRunOnTheBarsThreadInTheirOrder) {
    CBmpProgCtrl bar;
    Place(bar);
    ASSERT_TRUE(bar.SetPos(10, "checking"));
    platform::BOOL inRange = platform::FALSE, outOfRange = platform::TRUE;
    std::thread worker([&] {
        inRange = bar.SetPos(40, "40%");
        outOfRange = bar.SetPos(101, "never");
        bar.SetText("unpacking", 0);
        bar.SetPos(60, "60%");
    });
    worker.join();
    EXPECT_TRUE(inRange);
    EXPECT_FALSE(outOfRange);
    EXPECT_EQ(bar.GetPos(), 10) << "untouched until the bar's thread pumps";
    EXPECT_EQ(bar.GetText(), "checking");
    uitest::Pump();
    EXPECT_EQ(bar.GetPos(), 60);
    EXPECT_EQ(bar.GetText(), "60%") << "the last call wins";
}

TEST_F(ProgressBar, PaintsTrackBarAndLightOverTheSkin) {
    UseSkin("<DownLoading>22,0,433,40</DownLoading>");
    auto track = Picture(6063), fill = Picture(6062), light = Picture(6074);
    CBmpProgCtrl bar;
    Place(bar);
    bar.SetRange(0, 100);
    bar.SetPos(50, "");
    bar.UpdateWindow();
    guitest::SavePixels("progress_half", platform::CopySurface(main_.m_hWnd));
    // Row 20 lies in the bar; the pictures are opaque there.
    EXPECT_EQ(BarPixel(22 + 100, 20), fill->At(100, 20));
    EXPECT_EQ(BarPixel(22 + 204, 20), light->At(55, 20)) << "the light ends at the bar's end";
    EXPECT_EQ(BarPixel(22 + 205 + 10, 20), track->At(22 + 205 + 10, 20)) << "past the bar: the track";
    // Row 2 is transparent in every picture: the skin background where the bar lies in the main window.
    EXPECT_EQ(BarPixel(300, 2), g_pSkinBackground->m_pImage->At(40 + 20 + 300, 300 + 10 + 2));

    bar.SetPos(12, "");  // barW = 411 * 0.12 = 49, narrower than the 56-pixel light
    bar.UpdateWindow();
    EXPECT_EQ(BarPixel(22 + 48, 20), light->At(55, 20)) << "a short bar shows the light's right end";
    EXPECT_EQ(BarPixel(22 + 49 + 3, 20), track->At(22 + 49 + 3, 20));
}

TEST_F(ProgressBar, CancelledLookHasNoLightAndShowsTheCancelText) {
    CancelUpdateText = "Update cancelled";
    auto cancelled = Picture(6070);
    CBmpProgCtrl bar;
    Place(bar);
    bar.SetPos(100, "99%");
    bar.SetCancelState(1);
    bar.UpdateWindow();
    guitest::SavePixels("progress_cancelled", platform::CopySurface(main_.m_hWnd));
    EXPECT_EQ(BarPixel(22 + 410, 20), cancelled->At(410, 20)) << "no light over the cancelled bar";
    EXPECT_EQ(bar.GetText(), "Update cancelled");
    bar.SetText("retry in 5", 1);
    bar.UpdateWindow();
    EXPECT_EQ(bar.GetText(), "Update cancelled") << "cancel state 1 always shows the cancel text";
    bar.SetText("retry in 5", 2);
    bar.UpdateWindow();
    EXPECT_EQ(bar.GetText(), "retry in 5");
    EXPECT_EQ(BarPixel(22 + 200, 20), cancelled->At(200, 20)) << "any state but 0 shows the cancelled bar";
    CancelUpdateText.clear();
}

TEST_F(ProgressBar, TextIsDrawnInItsRectangleInItsColour) {
    UseSkin("<TextProgress>23,8,409,32</TextProgress>", "<TextProgress><TextColor>255</TextColor><TextFont>12</TextFont></TextProgress>");
    CBmpProgCtrl bar;
    Place(bar);
    bar.SetPos(1, "");
    bar.UpdateWindow();
    platform::PixelBuffer before = platform::CopySurface(main_.m_hWnd);
    bar.SetPos(1, "MMMM 88%");
    bar.UpdateWindow();
    platform::PixelBuffer after = platform::CopySurface(main_.m_hWnd);
    guitest::SavePixels("progress_text", after);
    int changed = 0, red = 0, outside = 0;
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 615; ++x) {
            int sx = 60 + x, sy = 310 + y;
            if (before.At(sx, sy) == after.At(sx, sy)) continue;
            ++changed;
            bool inRect = x >= 23 && x < 409 && y >= 8 && y < 32;
            outside += !inRect;
            red += platform::PixelColor(after.At(sx, sy)) == 0x0000FF;
        }
    EXPECT_GT(changed, 50);
    EXPECT_GT(red, 10) << "text colour 255 is pure red";
    EXPECT_EQ(outside, 0) << "text stays in its rectangle";
}

}  // namespace
