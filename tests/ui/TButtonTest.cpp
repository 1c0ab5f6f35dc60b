// Image buttons: the background they copy, the picture by state, clicks, hover polling on the
// fake clock, the tip button's notifications and the tooltip's one tool.
#include "ui/TButton.h"

#include "platform/Clock.h"
#include "tests/ui/ToolkitFixture.h"
#include "ui/UiNotifyMsg.h"

namespace {

using uitest::Picture;
using uitest::Pump;

// This fixture gives each test a main window showing the skin, plus helpers to place buttons, move
// the cursor and step the fake clock.
class ImageButton : public uitest::ToolkitTest {
protected:
    void SetUp() override {
        ToolkitTest::SetUp();
        MakeMainWindow();
        // These hover-drawn flags are globals that outlive a test, so each test starts them at
        // false.
        g_bTButtonHoverDrawn = false;
        g_bTipButtonHoverDrawn = false;
    }
    // A 105 x 32 button with the OK pictures, in the main window at (x, y).
    void Place(CTButton& b, int x, int y, platform::BOOL follow, int id = 1021) {
        ASSERT_TRUE(b.CreateEx(0, "BUTTON", "", platform::WS_CHILD | platform::WS_VISIBLE | platform::BS_OWNERDRAW, {x, y, x + 105, y + 32}, &main_,
                               platform::UINT(id)));
        // 6076, 6077 and 6078 are the normal, hover and pressed pictures, as the checks below
        // compare against them. 450, 10 is the fixed skin offset used when follow is FALSE.
        b.SetImages(6076, 6077, 6078, 6001, follow, 450, 10, 1);
        b.UpdateWindow();
    }
    // Cursor to a point of the main window's client area, with a mouse move delivered there.
    void MoveTo(int x, int y) {
        // The main window sits at (100, 50) on the screen and has no caption, so a client point
        // maps to the screen by adding that offset.
        platform::DeliverMouse(main_.m_hWnd, platform::WM_MOUSEMOVE, {100 + x, 50 + y});
        Pump();
    }
    // The clock advances in 10 ms steps, with a pump after each, so timers due in between fire in
    // order. The remainder is dropped: 25 gives two steps, 20 ms.
    void Tick(platform::FakeClock& clock, int ms) {
        for (int i = 0; i < ms / 10; ++i) {
            clock.Advance(10);
            Pump();
        }
    }
    const Bitmap& Skin() { return *g_pSkinBackground->m_pImage; }
};

TEST_F(ImageButton, BackgroundFollowsThePlaceOrTheFixedOffset) {
    auto normal = Picture(6076);
    CTButton follow, fixed;
    Place(follow, 300, 200, platform::TRUE);
    Place(fixed, 500, 200, platform::FALSE, 1022);
    guitest::SavePixels("button_normal", platform::CopySurface(main_.m_hWnd));
    // The corner of the picture is transparent: the background shows.
    EXPECT_EQ(MainPixel(300, 200), Skin().At(300, 200));
    // The fixed button at (500, 200) shows the skin at the offset (450, 10), not the skin under
    // its own place.
    EXPECT_EQ(MainPixel(500, 200), Skin().At(450, 10));
    // (52, 16) is near the middle of the 105 x 32 button, where the picture itself is opaque.
    EXPECT_EQ(MainPixel(300 + 52, 200 + 16), normal->At(52, 16));
    follow.MoveWindow(320, 400, 105, 32);
    follow.UpdateWindow();
    EXPECT_EQ(MainPixel(320, 400), Skin().At(320, 400)) << "a moved button shows the skin under its new place";
}

TEST_F(ImageButton, PictureByStateAndClick) {
    auto hover = Picture(6077), pressed = Picture(6078);
    CTButton b;
    Place(b, 300, 200, platform::TRUE);
    // Client point (310, 210) lies inside the button, which spans 300..405 by 200..232.
    platform::DeliverMouse(main_.m_hWnd, platform::WM_LBUTTONDOWN, {100 + 310, 50 + 210}, platform::MK_LBUTTON);
    Pump();
    // State 3 is the pressed state; it is drawn with the 6078 picture.
    EXPECT_EQ(b.GetState(), 3);
    EXPECT_EQ(MainPixel(352, 216), pressed->At(52, 16));
    platform::DeliverMouse(main_.m_hWnd, platform::WM_LBUTTONUP, {100 + 310, 50 + 210});
    Pump();
    ASSERT_EQ(main_.Count(platform::WM_COMMAND), 1);
    // The click reaches the parent as WM_COMMAND carrying the button's id 1021 and BN_CLICKED.
    EXPECT_EQ(main_.log.back().wParam, platform::MAKEWPARAM(1021, platform::BN_CLICKED));
    EXPECT_EQ(b.GetState(), 3) << "releasing inside keeps the pressed look";
    // Even after the state is reset to 1, disabling the button brings back the pressed picture.
    b.SetState(1);
    b.EnableWindow(platform::FALSE);
    b.UpdateWindow();
    EXPECT_EQ(MainPixel(352, 216), pressed->At(52, 16)) << "disabled shows the pressed picture";
    guitest::SavePixels("button_disabled", platform::CopySurface(main_.m_hWnd));
    (void)hover;
}

TEST_F(ImageButton, HoverIsPolledAndEndsWhenTheCursorLeaves) {
    platform::FakeClock clock;
    auto normal = Picture(6076), hover = Picture(6077);
    CTButton b;
    Place(b, 300, 200, platform::TRUE);
    MoveTo(310, 210);
    // Hover is found by polling on the fake clock, so two 10 ms ticks after the move are enough.
    Tick(clock, 20);
    EXPECT_TRUE(b.IsHover());
    EXPECT_TRUE(g_bTButtonHoverDrawn);
    EXPECT_EQ(MainPixel(352, 216), hover->At(52, 16));
    guitest::SavePixels("button_hover", platform::CopySurface(main_.m_hWnd));
    b.SetState(3);
    // No mouse message reaches the button here, so only the polling can notice that the cursor has
    // left.
    platform::SetCursorPos(100 + 10, 50 + 10);  // away, without a move delivered to the button
    Tick(clock, 20);
    EXPECT_FALSE(b.IsHover());
    EXPECT_EQ(b.GetState(), 1) << "leaving resets the pressed state";
    EXPECT_FALSE(g_bTButtonHoverDrawn);
    EXPECT_EQ(MainPixel(352, 216), normal->At(52, 16));
}

TEST_F(ImageButton, TipButtonReportsRestingEveryTickAfterHalfASecondAndLeavingOnce) {
    platform::FakeClock clock;
    uitest::Recorder notify;
    notify.CreateEx(0, "vorn_notify", "", platform::WS_POPUP, {0, 0, 10, 10}, nullptr, 0);
    CTipButton tip;
    Place(tip, 300, 200, platform::TRUE, 1061);
    tip.SetImages(6137, 6138, 6139, 6001, platform::TRUE, 0, 0, 1);
    tip.SetIndex(4);
    tip.SetNotifyWnd(notify.m_hWnd);
    MoveTo(310, 210);
    // After the first 500 ms at rest, no kTipHover has been sent yet.
    Tick(clock, 500);
    EXPECT_EQ(notify.Count(UiNotifyMsg::kTipHover), 0) << "not before 500 ms";
    Tick(clock, 500);
    // From 600 to 1000 ms one notice per 100 ms gives 5.
    EXPECT_EQ(notify.Count(UiNotifyMsg::kTipHover), 5) << "ticks at 600 ... 1000 ms";
    EXPECT_EQ(notify.log.back().wParam, 6137u);
    EXPECT_EQ(notify.log.back().lParam, 4);
    platform::SetCursorPos(0, 0);
    Tick(clock, 1000);
    // Leaving sends exactly one kTipLeave, and no hover notices come during the following second.
    EXPECT_EQ(notify.Count(UiNotifyMsg::kTipLeave), 1);
    EXPECT_EQ(notify.Count(UiNotifyMsg::kTipHover), 5);
    EXPECT_EQ(main_.Count(UiNotifyMsg::kTipHover) + main_.Count(UiNotifyMsg::kTipLeave), 0)
        << "only the notify window hears of it";
}

TEST_F(ImageButton, TipButtonWithoutNotifyWindowTellsNobody) {
    platform::FakeClock clock;
    CTipButton tip;
    Place(tip, 300, 200, platform::TRUE, 1061);
    MoveTo(310, 210);
    Tick(clock, 800);
    platform::SetCursorPos(0, 0);
    Tick(clock, 200);
    // Without SetNotifyWnd the notices are not redirected to the parent either.
    EXPECT_EQ(main_.Count(UiNotifyMsg::kTipHover) + main_.Count(UiNotifyMsg::kTipLeave), 0);
}

TEST_F(ImageButton, TooltipKeepsOneToolAndItsLatestText) {
    CTButton b;
    Place(b, 300, 200, platform::TRUE);
    b.SetTooltipText(nullptr, platform::TRUE);
    // A null text creates no tooltip at all.
    EXPECT_FALSE(b.GetToolTip().created);
    b.SetTooltipText("Exit", platform::TRUE);
    b.SetTooltipText("Leave the launcher", platform::FALSE);
    // A second text replaces the first instead of adding a tool, and the last active flag (FALSE)
    // wins. The delay stays 400 ms.
    EXPECT_EQ(b.GetToolTip().toolCount, 1);
    EXPECT_EQ(b.GetToolTip().text, "Leave the launcher");
    EXPECT_FALSE(b.GetToolTip().active);
    EXPECT_EQ(b.GetToolTip().delayMs, 400u);
}

TEST_F(ImageButton, ActiveTooltipShowsAfterTheCursorRestsAndGoesWhenItLeaves) {
    platform::FakeClock clock;
    CTButton b;
    Place(b, 300, 200, platform::TRUE);
    b.SetTooltipText("Leave the launcher", platform::TRUE);
    MoveTo(310, 210);
    Tick(clock, 300);
    // At 300 ms at rest the 400 ms delay has not yet run out; the next 200 ms crosses it.
    EXPECT_FALSE(b.GetToolTip().IsShown());
    Tick(clock, 200);
    ASSERT_TRUE(b.GetToolTip().IsShown()) << "after 400 ms at rest";
    platform::RECT tip = platform::GetWindowRect(b.GetToolTip().Window());
    // The tip is placed at the cursor's screen point (410, 260), moved down by 20 to top 280.
    EXPECT_EQ(tip.left, 100 + 310);
    EXPECT_EQ(tip.top, 50 + 210 + 20);
    guitest::SavePixels("button_tooltip", platform::CopySurface(b.GetToolTip().Window()));
    MoveTo(10, 10);
    Tick(clock, 50);
    EXPECT_FALSE(b.GetToolTip().IsShown());
    // Making the tooltip inactive keeps it hidden however long the cursor rests.
    b.SetTooltipText("Leave", platform::FALSE);
    MoveTo(310, 210);
    Tick(clock, 1000);
    EXPECT_FALSE(b.GetToolTip().IsShown()) << "an inactive tooltip stays hidden";
}

}  // namespace
