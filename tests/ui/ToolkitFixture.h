#pragma once
// The toolkit's headless test setting: a skin document of the test's choosing, the skin pictures
// loaded from the built-in resources, and a main window that shows the skin background, with a
// page inside it, as the launcher lays them out.
#include <gtest/gtest.h>

#include <tinyxml.h>

#include <memory>
#include <string>

#include "common/GameLoadInfo.h"
#include "common/SkinSettings.h"
#include "platform/Window.h"
#include "platform/WindowBackend.h"
#include "tests/ui/ToolkitTestSupport.h"
#include "ui/Compose.h"
#include "ui/GdiPlusPngResource.h"

namespace uitest {

// A plain window that records what it is sent and posted.
class Recorder : public platform::CWnd {
public:
    struct Entry {
        platform::UINT message;
        platform::WPARAM wParam;
        platform::LPARAM lParam;
    };
    platform::LRESULT WindowProc(platform::UINT m, platform::WPARAM w, platform::LPARAM l) override {
        if (m >= platform::WM_USER || m == platform::WM_COMMAND || m == platform::WM_CLOSE) log.push_back({m, w, l});
        if (m == platform::WM_CLOSE) return 0;
        return CWnd::WindowProc(m, w, l);
    }
    int Count(platform::UINT m) const {
        int n = 0;
        for (const Entry& e : log) n += e.message == m;
        return n;
    }
    std::vector<Entry> log;
};

// Draws the skin background under its whole client area, as the main window does.
class SkinWindow : public Recorder {
public:
    platform::LRESULT WindowProc(platform::UINT m, platform::WPARAM w, platform::LPARAM l) override {
        if (m == platform::WM_PAINT) {
            platform::RECT c;
            GetClientRect(&c);
            platform::PixelBuffer mem(c.Width(), c.Height(), 0xFF000000u);
            compose::DrawImage(mem, 0, 0, g_pSkinBackground->m_pImage.get());
            compose::BlitToWindow(m_hWnd, mem);
            platform::ValidateRect(m_hWnd, nullptr);
            return 0;
        }
        return Recorder::WindowProc(m, w, l);
    }
};

inline std::shared_ptr<const Bitmap> Picture(unsigned id, const char* type = "PNG") {
    CGdiPlusPngResource holder;
    holder.Load(id, type);
    return holder.m_pImage;
}

// Runs every pending message and paint of the calling thread, pre-translated as a message loop does.
inline void Pump() {
    platform::MSG msg;
    for (int i = 0; i < 10000 && platform::PeekMessage(&msg); ++i)
        if (!platform::PreTranslateChain(&msg)) platform::DispatchMessage(&msg);
}

class ToolkitTest : public ::testing::Test {
protected:
    // The skin document: <Skin><XYSetting>xy</XYSetting><CommonSetting><ShowSetting>show</ShowSetting>
    // </CommonSetting></Skin>.
    static void UseSkin(const std::string& xy, const std::string& show = "") {
        SkinConfigDoc.Clear();
        std::string text = "<Skin><XYSetting>" + xy + "</XYSetting><CommonSetting><ShowSetting>" + show +
                           "</ShowSetting></CommonSetting></Skin>";
        SkinConfigDoc.Parse(text.c_str());
    }
    void SetUp() override {
        UseSkin("");
        LoadSkinImages();
        LoadMsgBoxImage();
        g_bMsgBoxSkinned = true;
    }
    void TearDown() override { SkinConfigDoc.Clear(); }

    // The main window at (100, 50) on the screen at the skin picture's size, with a page at (40, 300).
    void MakeMainWindow() {
        const Bitmap* skin = g_pSkinBackground->m_pImage.get();
        main_.CreateEx(0, "vorn_main", "", platform::WS_POPUP, {100, 50, 100 + skin->width, 50 + skin->height},
                       nullptr, 0);
        page_.CreateEx(0, "vorn_page", "", platform::WS_CHILD | platform::WS_VISIBLE, {40, 300, 940, 600}, &main_, 0);
        main_.ShowWindow(platform::SW_SHOW);
        main_.UpdateWindow();
    }
    // The main window's pixel at a point in the main window's client coordinates.
    std::uint32_t MainPixel(int x, int y) { return platform::CopySurface(main_.m_hWnd).At(x, y); }

    SkinWindow main_;
    Recorder page_;
};

}  // namespace uitest
