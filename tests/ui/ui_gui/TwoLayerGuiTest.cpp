// The two-layer window and the edit box under X with the GTK back end: the skin shows at the
// picture's size, a press on a key-coloured pixel drags the window (xdotool) while the button
// over it takes its own click, the edit box takes typed text and picks an address up from the
// desktop's clipboard (xclip).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>

#include "common/SkinSettings.h"
#include "platform/window/GtkBackend.h"
#include "tests/support/TempDir.h"
#include "tests/ui/ToolkitTestSupport.h"
#include "tests/ui/TwoLayerFixture.h"
#include "ui/UiNotifyMsg.h"
#include "ui/XEdit.h"

// After the toolkit's headers: glib defines TRUE and FALSE as macros.
#include <gdk-pixbuf/gdk-pixbuf.h>

namespace {

using guitest::PumpAll;
using guitest::PumpUntil;
using guitest::RunPumping;

// The screen's colour at (x, y), from a screenshot kept as an artefact.
struct Screenshot {
    explicit Screenshot(const std::string& name) {
        path = std::filesystem::path(guitest::ArtefactFolder()) / (name + ".png");
        std::filesystem::create_directories(path.parent_path());
        ok = RunPumping("import -window root '" + path.string() + "'") == 0;
        pixbuf = ok ? gdk_pixbuf_new_from_file(path.c_str(), nullptr) : nullptr;
    }
    ~Screenshot() {
        if (pixbuf) g_object_unref(pixbuf);
    }
    platform::COLORREF At(int x, int y) const {
        const guchar* p = gdk_pixbuf_read_pixels(pixbuf) + y * gdk_pixbuf_get_rowstride(pixbuf) +
                          x * gdk_pixbuf_get_n_channels(pixbuf);
        return platform::RGB(p[0], p[1], p[2]);
    }
    std::filesystem::path path;
    bool ok = false;
    GdkPixbuf* pixbuf = nullptr;
};

// A desktop of one colour under the windows, so that a see-through pixel shows that colour and
// a pixel painted black (or left unpainted) does not pass for one.
class Desktop : public platform::CWnd {
public:
    static constexpr std::uint32_t kColour = 0xFF2E8B57;
    Desktop() { CreateEx(0, "vorn_desktop", "", platform::WS_POPUP | platform::WS_VISIBLE, {0, 0, 1280, 1024}, nullptr, 0); }
    void OnPaint() override {
        platform::WithSurface(m_hWnd, [](platform::PixelBuffer& px, platform::POINT, platform::RECT) {
            std::fill(px.pixels.begin(), px.pixels.end(), kColour);
        });
        platform::ValidateRect(m_hWnd, nullptr);
    }
    static platform::COLORREF Colour() { return platform::PixelColor(kColour); }
};

class Gui : public ::testing::Test {
protected:
    void SetUp() override {
        if (!guitest::HaveDisplay()) GTEST_SKIP() << "no X display";
        display_ = std::make_unique<guitest::DisplayLock>();
        backend_ = platform::GtkBackend::Start();
        if (!backend_) GTEST_SKIP() << "no X display";
        LoadSkinImages();
    }
    void Settle() {
        PumpAll();
        backend_->Flush();
        RunPumping("sleep 0.4");
        backend_->Flush();
    }
    // Creates the two-layer window, shows it at (40, 30) at the skin's size and lets it settle.
    bool ShowSkinWindow(uitest::TwoLayer& top) {
        if (!top.Create(9156, nullptr)) return false;
        top.ShowWindow(platform::SW_SHOW);
        top.MoveWindow(40, 30, 1011, 726);
        Settle();
        return true;
    }
    std::unique_ptr<guitest::DisplayLock> display_;
    std::unique_ptr<platform::GtkBackend> backend_;
};

TEST_F(Gui, TwoLayerWindowShowsTheSkinAndDragsFromItsSeeThroughPixels) {
    uitest::TwoLayerTemplates templates;
    Desktop desktop;
    uitest::TwoLayer top;
    ASSERT_TRUE(ShowSkinWindow(top));
    auto* layer = static_cast<uitest::ControlLayer*>(top.GetStandardDialog());
    const Bitmap& skin = *g_pSkinBackground->m_pImage;
    {
        Screenshot shot("two_layer_screen");
        ASSERT_TRUE(shot.pixbuf);
        EXPECT_EQ(shot.At(40 + 500, 30 + 300), platform::PixelColor(skin.At(500, 300))) << "the picture shows";
        EXPECT_EQ(shot.At(40 + 900, 30 + 600), platform::PixelColor(skin.At(900, 600)));
        EXPECT_NE(shot.At(40 + 900 + 52, 30 + 20 + 16), platform::PixelColor(skin.At(900 + 52, 20 + 16)))
            << "the control layer's button over it";
        // The rounded rim's see-through corners show the desktop, never a painted background.
        ASSERT_EQ(shot.At(5, 5), Desktop::Colour());
        for (platform::POINT corner : {platform::POINT{40, 30}, {40 + 1010, 30}, {40, 30 + 725}, {40 + 1010, 30 + 725}})
            EXPECT_EQ(shot.At(corner.x, corner.y), Desktop::Colour()) << corner.x << "," << corner.y;
    }
    // The button takes its own click.
    RunPumping("xdotool mousemove 992 66 sleep 0.2 click 1 sleep 0.3");
    EXPECT_TRUE(PumpUntil([&] { return layer->exitClicks == 1; }));
    // A press where the control layer is black (its key) lands on the picture and drags both layers.
    RunPumping("xdotool mousemove 540 330 sleep 0.2 mousedown 1 sleep 0.2 mousemove 560 340 sleep 0.3 "
               "mousemove 580 350 sleep 0.3 mousemove 580 350 sleep 0.3 mouseup 1 sleep 0.3");
    // The window follows every motion of the drag: the pointer went 40 right and 20 down.
    platform::RECT moved{80, 50, 80 + 1011, 50 + 726};
    EXPECT_TRUE(PumpUntil([&] { return platform::GetWindowRect(top.m_hWnd) == moved; }))
        << platform::GetWindowRect(top.m_hWnd).left << "," << platform::GetWindowRect(top.m_hWnd).top;
    EXPECT_EQ(platform::GetWindowRect(layer->m_hWnd), moved) << "the control layer follows";
    Settle();
    Screenshot after("two_layer_moved");
    EXPECT_EQ(after.At(moved.left + 500, moved.top + 300), platform::PixelColor(skin.At(500, 300)))
        << "shown at its new place";
    EXPECT_EQ(layer->exitClicks, 1);
    top.DestroyWindow();
}

TEST_F(Gui, ControlLayerStaysAboveThePictureWhenThePictureComesToFront) {
    uitest::TwoLayerTemplates templates;
    Desktop desktop;
    uitest::TwoLayer top;
    ASSERT_TRUE(ShowSkinWindow(top));
    auto* layer = static_cast<uitest::ControlLayer*>(top.GetStandardDialog());
    const Bitmap& skin = *g_pSkinBackground->m_pImage;
    platform::COLORREF pictureUnderButton = platform::PixelColor(skin.At(900 + 52, 20 + 16));
    auto buttonShows = [&](const char* name) {
        Settle();
        Screenshot shot(name);
        return shot.pixbuf && shot.At(40 + 900 + 52, 30 + 20 + 16) != pictureUnderButton;
    };
    ASSERT_TRUE(buttonShows("two_layer_front_shown"));
    platform::BringWindowToTop(top.m_hWnd);
    EXPECT_TRUE(buttonShows("two_layer_front_raised")) << "raising the picture keeps the control layer over it";
    top.PostMessage(UiNotifyMsg::kMinimize);
    Settle();
    {
        Screenshot shot("two_layer_minimised");
        ASSERT_TRUE(shot.pixbuf);
        EXPECT_EQ(shot.At(40 + 900 + 52, 30 + 20 + 16), Desktop::Colour()) << "the control layer leaves with the picture";
        EXPECT_EQ(shot.At(40 + 500, 30 + 300), Desktop::Colour());
    }
    // A click where the button stood reaches the desktop, not the hidden button.
    RunPumping("xdotool mousemove 992 66 sleep 0.2 click 1 sleep 0.3");
    PumpAll();
    EXPECT_EQ(layer->exitClicks, 0);
    top.PostMessage(UiNotifyMsg::kRestore);
    EXPECT_TRUE(buttonShows("two_layer_front_restored")) << "restored and brought to front with its control layer";
    top.DestroyWindow();
}

class EditHost : public platform::CWnd {};

TEST_F(Gui, EditBoxTakesTypedTextAndPicksAnAddressFromTheClipboard) {
    EditHost host;
    ASSERT_TRUE(host.CreateEx(0, "vorn_host", "", platform::WS_POPUP | platform::WS_VISIBLE, {200, 200, 600, 300}, nullptr, 0));
    CXEdit account, password;
    ASSERT_TRUE(account.CreateEx(0, "EDIT", "", platform::WS_CHILD | platform::WS_VISIBLE, {10, 10, 390, 40}, &host, 1056));
    ASSERT_TRUE(password.CreateEx(0, "EDIT", "", platform::WS_CHILD | platform::WS_VISIBLE, {10, 55, 390, 85}, &host, 1057));
    for (CXEdit* e : {&account, &password}) {
        e->SetInputTextColor(platform::RGB(0, 0, 0));
        e->SetBkColor(platform::RGB(255, 255, 255));
        e->SetFontSize(12);
        e->ApplyFont();
    }
    account.SetHintText("Please Input Account");
    password.SetPasswordMode(true);
    password.SetHintText("Please Input Password");
    Settle();
    RunPumping("xdotool mousemove 300 225 sleep 0.2 click 1 sleep 0.3 type --delay 30 player7");
    EXPECT_TRUE(PumpUntil([&] { return account.GetWindowText() == "player7"; })) << account.GetWindowText();
    RunPumping("xdotool mousemove 300 270 sleep 0.2 click 1 sleep 0.3 type --delay 30 s3cret");
    EXPECT_TRUE(PumpUntil([&] { return password.GetWindowText() == "s3cret"; }));
    EXPECT_EQ(password.GetPasswordChar(), '*');
    Settle();
    Screenshot("edit_boxes_typed");
    // An address on the desktop's clipboard is taken by a click into the account box.
    account.SetWindowText("");
    ASSERT_EQ(RunPumping("printf 'ann@example.com' | xclip -selection clipboard -i -loops 1 &"), 0);
    RunPumping("sleep 0.3 ; xdotool mousemove 300 225 sleep 0.2 click 1 sleep 0.3");
    EXPECT_TRUE(PumpUntil([&] { return account.GetWindowText() == "ann@example.com"; })) << account.GetWindowText();
    host.DestroyWindow();
}

}  // namespace
