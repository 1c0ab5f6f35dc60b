// The two-layer window: size and place from the skin picture, the composed picture with its
// alpha, the control layer over it (style, key, following moves and sizes, closing both), the
// redraw, minimise and restore codes, and a key-coloured pixel letting the press through to drag.
#include "ui/TranslucentDialog.h"

#include <string_view>
#include <vector>

#include "platform/Resource.h"
#include "tests/ui/ToolkitFixture.h"
#include "tests/ui/TwoLayerFixture.h"
#include "ui/TButton.h"
#include "ui/UiNotifyMsg.h"

namespace {

using uitest::Pump;

class TwoLayerWindow : public uitest::ToolkitTest {
protected:
    void SetUp() override {
        ToolkitTest::SetUp();
        UseSkin("<CopyRightInfo>172,664,839,716</CopyRightInfo>");
        // The templates are installed before Create, which loads template 9156 from the resource
        // table. Because templates_ is declared before top_, it is destroyed after the window.
        templates_ = std::make_unique<uitest::TwoLayerTemplates>();
        ASSERT_TRUE(top_.Create(9156, nullptr));
        top_.ShowWindow(platform::SW_SHOW);
        Pump();
        // The control layer is looked up only after the window has been shown and pumped.
        layer_ = top_.GetStandardDialog();
        ASSERT_NE(layer_, nullptr);
    }
    const Bitmap& Skin() { return *g_pSkinBackground->m_pImage; }

    std::unique_ptr<uitest::TwoLayerTemplates> templates_;
    uitest::TwoLayer top_;
    CStandardDialog* layer_ = nullptr;
};

TEST_F(TwoLayerWindow, PictureSizeCentredWithoutCaption) {
    platform::RECT r = platform::GetWindowRect(top_.m_hWnd);
    // The size is 1011 x 726, the skin picture's size, not the template's 444 x 230. The caption
    // and sysmenu of the template do not survive either.
    EXPECT_EQ(r, (platform::RECT{454, 157, 454 + 1011, 157 + 726})) << "the picture's size, whatever the template says";
    EXPECT_EQ(top_.GetStyle() & platform::WS_CAPTION, 0u);
    EXPECT_NE(top_.GetStyle() & platform::WS_POPUP, 0u);
    EXPECT_NE(top_.GetExStyle() & platform::WS_EX_LAYERED, 0u);
    // InitChildren runs exactly once during creation.
    EXPECT_EQ(top_.initChildren, 1);
}

TEST_F(TwoLayerWindow, ShowsTheSkinWithItsAlphaAndTheSecondLayer) {
    platform::PixelBuffer shown = platform::CopySurface(top_.m_hWnd);
    guitest::SavePixels("two_layer_picture", shown);
    ASSERT_EQ(shown.width, 1011);
    EXPECT_EQ(shown.At(500, 300), Skin().At(500, 300));
    // The corner pixel is copied with its partial alpha, not made opaque.
    EXPECT_EQ(shown.At(0, 0), Skin().At(0, 0)) << "the rounded rim keeps its transparency";
    EXPECT_LT(platform::PixelAlpha(shown.At(0, 0)), 255);
    // Two pixels in from the layer's corner the layer is transparent, so the skin shows through.
    EXPECT_EQ(shown.At(172 + 2, 664 + 2), Skin().At(172 + 2, 664 + 2)) << "the layer's transparent corner";
    EXPECT_NE(shown.At(172 + 333, 664 + 20), Skin().At(172 + 333, 664 + 20)) << "the layer drawn at CopyRightInfo";
}

TEST_F(TwoLayerWindow, ControlLayerIsAKeyedToolWindowThatFollowsThePicture) {
    // The extended style must be exactly these two flags and no others.
    EXPECT_EQ(layer_->GetExStyle(), platform::WS_EX_LAYERED | platform::WS_EX_TOOLWINDOW);
    auto state = platform::GetTopLevelState(layer_->m_hWnd);
    ASSERT_TRUE(state);
    // Black (0) is the colour key, so unpainted parts of the layer let clicks through.
    EXPECT_EQ(state->colorKey, std::optional<platform::COLORREF>(0));
    EXPECT_EQ(platform::GetWindowRect(layer_->m_hWnd), platform::GetWindowRect(top_.m_hWnd));
    top_.MoveWindow(100, 80, 1011, 726);
    EXPECT_EQ(platform::GetWindowRect(layer_->m_hWnd), (platform::RECT{100, 80, 1111, 806}));
    // A resize with SWP_NOMOVE keeps the layer at (100, 80) and gives it 800 x 600.
    top_.SetWindowPos(0, 0, 0, 800, 600, platform::SWP_NOMOVE | platform::SWP_NOZORDER);
    EXPECT_EQ(platform::GetWindowRect(layer_->m_hWnd), (platform::RECT{100, 80, 900, 680}));
}

TEST_F(TwoLayerWindow, EndingTheControlLayerClosesThePictureFirst) {
    // The window is shown again in each round, because the previous round hid the layer.
    for (int command : {platform::IDCANCEL, platform::IDOK}) {
        top_.ShowWindow(platform::SW_SHOW);
        layer_->ShowWindow(platform::SW_SHOW);
        top_.layerShownAtClose = false;
        int closes = top_.closes;
        layer_->SendMessage(platform::WM_COMMAND, platform::WPARAM(command), 0);
        EXPECT_EQ(top_.closes, closes + 1) << command;
        // WM_CLOSE reaches the picture while the layer is still visible; only afterwards is the
        // layer hidden.
        EXPECT_TRUE(top_.layerShownAtClose) << command << ": the picture closes while the control layer still runs";
        EXPECT_FALSE(layer_->IsWindowVisible()) << command << ": then the control layer ends";
    }
}

TEST_F(TwoLayerWindow, RedrawMinimiseAndRestoreCodes) {
    // Change the skin picture under the window: only a real redraw shows the change.
    std::uint32_t before = platform::CopySurface(top_.m_hWnd).At(500, 300);
    // Pixel (500, 300) sits at index 300 * 1011 + 500, since rows are the picture's 1011 pixels
    // wide.
    auto changed = std::make_shared<Bitmap>(*g_pSkinBackground->m_pImage);
    changed->pixels[300 * 1011 + 500] = 0xFF123456u;
    g_pSkinBackground->m_pImage = changed;
    // With wParam 1 the code returns 1 but leaves the changed pixel unshown. With wParam 0 a real
    // redraw happens.
    EXPECT_EQ(top_.SendMessage(UiNotifyMsg::kRedraw, 1, 0), 1);
    EXPECT_EQ(platform::CopySurface(top_.m_hWnd).At(500, 300), before);
    top_.SendMessage(UiNotifyMsg::kRedraw, 0, 0);
    EXPECT_EQ(platform::CopySurface(top_.m_hWnd).At(500, 300), 0xFF123456u);
    // This reloads the global skin, so the changed picture does not leak into the rest of the
    // test.
    LoadSkinImages();

    top_.PostMessage(UiNotifyMsg::kMinimize);
    Pump();
    EXPECT_TRUE(platform::IsIconic(top_.m_hWnd));
    platform::RECT shown = platform::GetWindowRect(top_.m_hWnd);
    EXPECT_FALSE(layer_->IsWindowVisible()) << "the control layer leaves the screen with the picture";
    EXPECT_FALSE(platform::GetTopLevelState(layer_->m_hWnd)->visible);
    // The point is on the exit button, which the layer template places at 900, 20 with size 105 x
    // 32.
    EXPECT_EQ(platform::WindowFromPoint({shown.left + 900 + 50, shown.top + 20 + 16}), platform::HWND(0))
        << "and takes no click meanwhile";
    top_.PostMessage(UiNotifyMsg::kRestore);
    Pump();
    EXPECT_FALSE(platform::IsIconic(top_.m_hWnd));
    EXPECT_TRUE(top_.IsWindowVisible());
    // Restoring raises the window without leaving it topmost.
    EXPECT_FALSE(platform::GetTopLevelState(top_.m_hWnd)->topmost) << "raised, but not left topmost";
    EXPECT_EQ(platform::GetWindowRect(layer_->m_hWnd), platform::GetWindowRect(top_.m_hWnd))
        << "the control layer keeps the picture's size through minimise and restore";
    platform::RECT r = platform::GetWindowRect(top_.m_hWnd);
    EXPECT_EQ(platform::GetTopLevel(platform::WindowFromPoint({r.left + 900 + 50, r.top + 20 + 16})), layer_->m_hWnd)
        << "and stays over it";
}

TEST_F(TwoLayerWindow, KeyColouredPixelsLetThePressThroughToDragTheWindow) {
    Pump();
    platform::RECT r = platform::GetWindowRect(top_.m_hWnd);
    // Over the exit button the control layer takes the press; elsewhere its black is see-through.
    platform::POINT onButton{r.left + 900 + 50, r.top + 20 + 16};
    EXPECT_EQ(platform::GetTopLevel(platform::WindowFromPoint(onButton)), layer_->m_hWnd);
    // Over plain picture the layer's key colour passes the hit to the top window.
    platform::POINT onPicture{r.left + 500, r.top + 300};
    EXPECT_EQ(platform::WindowFromPoint(onPicture), top_.m_hWnd);
    // The first motion is already in when the press is handled: the drag still starts where the
    // press was. Every motion until the button comes up moves the window, also those after it has moved.
    platform::DeliverMouse(0, platform::WM_LBUTTONDOWN, onPicture, platform::MK_LBUTTON);
    // Each step is measured from the press point, and the window is expected exactly that far from
    // its start. That holds even after the window has moved under the cursor.
    for (platform::POINT step : {platform::POINT{30, 20}, {45, 28}, {-12, 60}}) {
        platform::DeliverMouse(0, platform::WM_MOUSEMOVE, {onPicture.x + step.x, onPicture.y + step.y},
                               platform::MK_LBUTTON);
        Pump();
        EXPECT_EQ(platform::GetWindowRect(top_.m_hWnd), r.Offset(step.x, step.y));
        EXPECT_EQ(platform::GetWindowRect(layer_->m_hWnd), r.Offset(step.x, step.y)) << "the control layer follows the drag";
    }
    // The button is released at the last step's point, which ends the drag there.
    platform::DeliverMouse(0, platform::WM_LBUTTONUP, {onPicture.x - 12, onPicture.y + 60});
    Pump();
    platform::DeliverMouse(0, platform::WM_MOUSEMOVE, {onPicture.x + 100, onPicture.y + 100});
    Pump();
    // The move after release leaves the window at the last drag offset (-12, 60).
    EXPECT_EQ(platform::GetWindowRect(top_.m_hWnd), r.Offset(-12, 60)) << "the drag ends with the button";
}

}  // namespace
