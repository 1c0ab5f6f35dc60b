// The account row (hover area with its extra width, its three notifications, the account name)
// and the check box (owner-set state, ignored BM_SETCHECK, one background snapshot, its pictures).
#include "platform/Clock.h"
#include "platform/Resource.h"
#include "tests/ui/ToolkitFixture.h"
#include "ui/AccountButton.h"
#include "ui/CheckButton.h"
#include "ui/UiNotifyMsg.h"

namespace {

using uitest::Picture;
using uitest::Pump;

class Rows : public uitest::ToolkitTest {
protected:
    void SetUp() override {
        ToolkitTest::SetUp();
        MakeMainWindow();
        notify_.CreateEx(0, "vorn_notify", "", platform::WS_POPUP, {0, 0, 10, 10}, nullptr, 0);
        g_bAccountButtonHoverDrawn = false;
    }
    // A 200 x 30 row in the main window at (300, 100): screen (400, 150) to (600, 180).
    void Place(CAccountButton& row) {
        ASSERT_TRUE(row.CreateEx(0, "BUTTON", "", platform::WS_CHILD | platform::WS_VISIBLE | platform::BS_OWNERDRAW, {300, 100, 500, 130}, &main_, 1));
        row.SetImages(6076, 6077, 6078, 6001, platform::TRUE, 0, 0, 1);
        row.SetIndex(2);
        row.SetNotifyWnd(notify_.m_hWnd);
    }
    void Tick(platform::FakeClock& clock, int ms) {
        for (int i = 0; i < ms / 10; ++i) {
            clock.Advance(10);
            Pump();
        }
    }
    uitest::Recorder notify_;
};

TEST_F(Rows, HoverAreaReachesTheExtraWidthAndEachChangeIsReportedOnce) {
    platform::FakeClock clock;
    CAccountButton row;
    Place(row);
    row.SetHoverExtraWidth(20);
    row.SetHoverExtraWidth(0);
    row.SetHoverExtraWidth(-5);
    EXPECT_EQ(row.GetHoverExtraWidth(), 20);
    platform::DeliverMouse(main_.m_hWnd, platform::WM_MOUSEMOVE, {410, 160});
    platform::DeliverMouse(main_.m_hWnd, platform::WM_MOUSEMOVE, {420, 160});
    Pump();
    Tick(clock, 30);
    EXPECT_EQ(notify_.Count(UiNotifyMsg::kAccountHover), 1);
    platform::SetCursorPos(600 + 19, 160);  // beyond the row, inside the extra width
    Tick(clock, 50);
    EXPECT_EQ(notify_.Count(UiNotifyMsg::kAccountLeave), 0);
    EXPECT_TRUE(row.IsHover());
    platform::SetCursorPos(600 + 20, 160);
    Tick(clock, 50);
    ASSERT_EQ(notify_.Count(UiNotifyMsg::kAccountLeave), 1);
    EXPECT_EQ(notify_.log.back().lParam, 2);
    EXPECT_FALSE(row.IsHover());
}

TEST_F(Rows, EveryPressIsReported) {
    CAccountButton row;
    Place(row);
    for (int i = 0; i < 2; ++i) {
        platform::DeliverMouse(main_.m_hWnd, platform::WM_LBUTTONDOWN, {410, 160}, platform::MK_LBUTTON);
        platform::DeliverMouse(main_.m_hWnd, platform::WM_LBUTTONUP, {410, 160});
        Pump();
    }
    EXPECT_EQ(notify_.Count(UiNotifyMsg::kAccountClick), 2);
    EXPECT_EQ(main_.Count(platform::WM_COMMAND), 2) << "the row still clicks like a button";
}

TEST_F(Rows, DrawsTheAccountNameInTheSkinRectangle) {
    UseSkin("<RememberUserNameSingleRect>10,0,190,30</RememberUserNameSingleRect>",
            "<RememberUserNameSingle><TextColor>65280</TextColor><TextFont>12</TextFont></RememberUserNameSingle>");
    CAccountButton row;
    Place(row);
    row.SetAccountName("player@example.com");
    row.UpdateWindow();
    platform::PixelBuffer shown = platform::CopySurface(main_.m_hWnd);
    guitest::SavePixels("account_row", shown);
    int green = 0;
    for (int y = 100; y < 130; ++y)
        for (int x = 300; x < 500; ++x) green += platform::PixelColor(shown.At(x, y)) == 0x00FF00;
    EXPECT_GT(green, 20);
}

class CheckBox : public uitest::ToolkitTest {
protected:
    void SetUp() override {
        ToolkitTest::SetUp();
        MakeMainWindow();
    }
    void Place(CCheckButton& box) {
        ASSERT_TRUE(box.CreateEx(0, "BUTTON", "Delete packs after install",
                                 platform::WS_CHILD | platform::WS_VISIBLE | platform::BS_OWNERDRAW, {100, 100, 300, 116}, &page_, 7));
        box.UpdateWindow();
    }
};

TEST_F(CheckBox, StateIsTheOwnersAlone) {
    CCheckButton box;
    Place(box);
    box.SetCheck(1);
    EXPECT_TRUE(box.GetCheck());
    box.UpdateWindow();
    box.SetCheck(2);
    EXPECT_TRUE(box.GetCheck()) << "2 leaves the state";
    EXPECT_FALSE(platform::GetUpdateRect(box.m_hWnd).IsEmpty()) << "but repaints";
    box.SendMessage(platform::BM_SETCHECK, 0, 0);
    EXPECT_TRUE(box.GetCheck());
    EXPECT_EQ(box.SendMessage(platform::BM_GETSTATE), 1);
    box.SetCheck(0);
    EXPECT_EQ(box.SendMessage(platform::BM_GETSTATE), 0);
    platform::DeliverMouse(main_.m_hWnd, platform::WM_LBUTTONDOWN, {100 + 40 + 105, 50 + 300 + 105}, platform::MK_LBUTTON);
    platform::DeliverMouse(main_.m_hWnd, platform::WM_LBUTTONUP, {100 + 40 + 105, 50 + 300 + 105});
    Pump();
    EXPECT_EQ(page_.Count(platform::WM_COMMAND), 1);
    EXPECT_FALSE(box.GetCheck()) << "a click does not toggle by itself";
}

TEST_F(CheckBox, PicturesOverOneSnapshotOfTheParent) {
    auto unchecked = Picture(6098), checked = Picture(6099);
    CCheckButton box;
    Place(box);
    const Bitmap& skin = *g_pSkinBackground->m_pImage;
    // The page shows the main window's skin (it paints nothing of its own).
    int bx = 40 + 100, by = 300 + 100;
    EXPECT_EQ(MainPixel(bx + 8, by + 8), unchecked->At(8, 8));
    EXPECT_EQ(MainPixel(bx + 150, by + 1), skin.At(bx + 150, by + 1));
    box.SetCheck(1);
    box.UpdateWindow();
    EXPECT_EQ(MainPixel(bx + 8, by + 5), checked->At(8, 5));
    guitest::SavePixels("check_box", platform::CopySurface(main_.m_hWnd));
    // Later changes under the box are not picked up: it keeps its first snapshot.
    compose::BlitToWindow(page_.m_hWnd, platform::PixelBuffer(900, 300, 0xFFFF00FFu));
    box.Invalidate(platform::TRUE);
    box.UpdateWindow();
    EXPECT_EQ(MainPixel(bx + 150, by + 1), skin.At(bx + 150, by + 1));
}

TEST_F(CheckBox, CaptionStartsTwelvePixelsInWhenThePictureIsMissing) {
    platform::ResourceEntry none[] = {{"PNG", 1, nullptr, 0}};
    CCheckButton box;
    box.SetTextColor(platform::RGB(255, 0, 255));
    auto previous = platform::SetResourceTable(none);
    Place(box);
    platform::PixelBuffer shown = platform::CopySurface(main_.m_hWnd);
    platform::SetResourceTable(previous);
    int bx = 40 + 100, by = 300 + 100, first = -1;
    for (int x = 0; x < 200 && first < 0; ++x)
        for (int y = 0; y < 16; ++y)
            if (platform::PixelColor(shown.At(bx + x, by + y)) == 0xFF00FF) {
                first = x;
                break;
            }
    EXPECT_GE(first, 12);
    EXPECT_LE(first, 14);
}

}  // namespace
