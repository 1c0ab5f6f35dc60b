// The transparent label: it copies the skin background from where UpdateBkOffset found it, and
// draws its text over it.
#include "ui/XStatic.h"

#include "tests/ui/ToolkitFixture.h"

#include <thread>

namespace {

// Gives each test a main window and a visible label with id 2 on page_; the expected coordinates
// below place page_ at (40, 300) in the main window, so the label's corner is at (140, 350).
class Label : public uitest::ToolkitTest {
protected:
    void SetUp() override {
        ToolkitTest::SetUp();
        MakeMainWindow();
        ASSERT_TRUE(label_.CreateEx(0, "STATIC", "", platform::WS_CHILD | platform::WS_VISIBLE, {100, 50, 300, 80}, &page_, 2));
    }
    const Bitmap& Skin() { return *g_pSkinBackground->m_pImage; }
    CXStatic label_;
};

TEST_F(Label, CopiesTheSkinFromTheOriginUntilPlacedThenFromWhereItLies) {
    label_.UpdateWindow();
    EXPECT_EQ(MainPixel(40 + 100 + 5, 300 + 50 + 5), Skin().At(5, 5)) << "before UpdateBkOffset: from (0, 0)";
    // The offset becomes the label's place in the main window, (140, 350), so the label's pixel
    // (5, 5) now shows skin (145, 355).
    label_.UpdateBkOffset();
    label_.UpdateWindow();
    EXPECT_EQ(MainPixel(140 + 5, 350 + 5), Skin().At(140 + 5, 350 + 5));
    // Page (200, 100) is main-window (240, 400), but the offset stays (140, 350) until
    // UpdateBkOffset runs again.
    label_.MoveWindow(200, 100, 200, 30);
    label_.UpdateWindow();
    EXPECT_EQ(MainPixel(240 + 5, 400 + 5), Skin().At(140 + 5, 350 + 5)) << "moved without UpdateBkOffset: old place";
    label_.UpdateBkOffset();
    label_.UpdateWindow();
    EXPECT_EQ(MainPixel(240 + 5, 400 + 5), Skin().At(240 + 5, 400 + 5));
}

TEST_F(Label, DrawsItsTextInItsColour) {
    label_.UpdateBkOffset();
    label_.m_crText = platform::RGB(0, 255, 0);
    label_.m_font.points = 14;
    label_.m_font.bold = true;
    label_.SetText("Downloading 42%");
    label_.UpdateWindow();
    platform::PixelBuffer shown = platform::CopySurface(main_.m_hWnd);
    guitest::SavePixels("label_text", shown);
    // Counts pure green pixels over the label's 200 by 30 area; more than 30 means text was drawn
    // in m_crText.
    int green = 0;
    for (int y = 350; y < 380; ++y)
        for (int x = 140; x < 340; ++x) green += platform::PixelColor(shown.At(x, y)) == 0x00FF00;
    EXPECT_GT(green, 30);
}

}  // namespace

// A worker's text reaches the label through the label's own thread; a label destroyed first drops it.
TEST_F(Label, AWorkersTextIsSetOnTheLabelsThread) {
    std::thread([&] { label_.SetText("Downloading 42%"); }).join();
    EXPECT_EQ(label_.GetText(), "") << "untouched until the label's thread pumps";
    uitest::Pump();
    EXPECT_EQ(label_.GetText(), "Downloading 42%");

    // This hidden second label's window is destroyed while its worker text is still queued, so the
    // pump must drop that text and leave the label empty.
    CXStatic gone;
    ASSERT_TRUE(gone.CreateEx(0, "STATIC", "", platform::WS_CHILD, {0, 0, 10, 10}, &page_, 3));
    std::thread([&] { gone.SetText(std::string(1000, 'x')); }).join();
    gone.DestroyWindow();
    uitest::Pump();
    EXPECT_EQ(gone.GetText(), "");
}
