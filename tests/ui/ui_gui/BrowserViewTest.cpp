// The browser view over the browser library stand-in (peers/zezoruvid): a page served by nginx on
// loopback is rendered into the view's buffer, its load and texts reach the owner, input reaches
// the page. Needs an X display.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/DebugOutput.h"
#include "tests/support/Nginx.h"
#include "tests/support/TempDir.h"
#include "tests/ui/ToolkitTestSupport.h"
#include "ui/MyBrowserDialog.h"
#include "ui/UiNotifyMsg.h"

namespace {

// Records what the view sends its owner. Each kBrowserPageText's lParam is read as a C string and
// copied into texts during the call, and each kPageLoaded adds one to loaded. Every message still
// goes on to CWnd::WindowProc.
class Owner : public platform::CWnd {
public:
    Owner() { CreateEx(0, "vorn_owner", "", platform::WS_POPUP, {0, 0, 640, 480}, nullptr, 0); }
    platform::LRESULT WindowProc(platform::UINT m, platform::WPARAM w, platform::LPARAM l) override {
        if (m == UiNotifyMsg::kBrowserPageText) texts.emplace_back(reinterpret_cast<const char*>(l));
        if (m == UiNotifyMsg::kPageLoaded) ++loaded;
        return CWnd::WindowProc(m, w, l);
    }
    // True if any recorded text contains part, so a test can wait for one message whatever else
    // was posted.
    bool SawText(const std::string& part) const {
        for (const auto& t : texts)
            if (t.find(part) != std::string::npos) return true;
        return false;
    }
    std::vector<std::string> texts;
    int loaded = 0;
};

class BrowserView : public ::testing::Test {
protected:
    void SetUp() override {
        if (!guitest::HaveDisplay()) GTEST_SKIP() << "no X display";
        // The last argument 0 keeps a value already in the environment; ZEZORUVID_DIR, when set,
        // replaces the library folder under the build tree.
        setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 0);
        const char* fromEnv = std::getenv("ZEZORUVID_DIR");
        std::string dir = fromEnv ? fromEnv : std::string(VORN_BINARY_DIR) + "/peers/zezoruvid";
        // red.html is all red and autofocuses a field at (10, 10). It posts a token text when
        // loaded and 'typed=' plus the field's value on each input, which the tests look for among
        // the owner's texts.
        std::ofstream(site_.path() / "red.html")
            << "<html><body style='margin:0;background:#ff0000'>"
               "<input id='f' style='position:absolute;left:10px;top:10px;width:200px' autofocus>"
               "<script>document.getElementById('f').addEventListener('input', function(e) {"
               "  window.webkit.messageHandlers.zezoruvid.postMessage('typed=' + e.target.value); });"
               "window.webkit.messageHandlers.zezoruvid.postMessage('token=abc&username=ann&');</script>"
               "</body></html>";
        // A login page that writes where it goes next, with the token, to its console.
        std::ofstream(site_.path() / "console.html")
            << "<html><body><script>"
               "console.log('redirect to http://127.0.0.1/done?token=CONSOLE-SECRET-1&username=ann');"
               "console.warn('slow', 'token=CONSOLE-SECRET-2');"
               "console.error('failed at token=CONSOLE-SECRET-3');"
               "</script></body></html>";
        // Runs in every test's SetUp, after the pages are written, with the library folder chosen
        // above.
        CMyBrowserDialog::Setup(dir);
    }

    // Pumps the owner's thread and the library until done() or 20 s.
    bool PumpUntil(const std::function<bool()>& done) {
        return guitest::PumpUntil([&] {
            // Each poll first runs the library's queued work on this thread, so loads and texts
            // can reach the owner while the test waits.
            CMyBrowserDialog::MessageProcess();
            return done();
        });
    }

    testsupport::TempDir site_;
};

std::uint32_t PixelAt(CMyBrowserDialog& view, int x, int y) {
    std::uint32_t p;
    // Four bytes per pixel, row after row of GetBufferWidth pixels: (300, 250) in a 400-wide
    // buffer starts at byte (250 * 400 + 300) * 4 = 401200.
    std::memcpy(&p, static_cast<std::uint8_t*>(view.GetBuffer()) + (std::size_t(y) * view.GetBufferWidth() + x) * 4, 4);
    return p;
}

TEST_F(BrowserView, RendersThePageIntoItsBufferAndReportsLoadAndTexts) {
    testsupport::Nginx nginx(site_.path());
    Owner owner;
    CMyBrowserDialog view;
    view.SetUrl(nginx.url("/red.html"));
    view.SetRect({10, 20, 330, 260});
    // The placement is 320 by 240, so at zoom 1.25 the buffer is 400 by 300 pixels at 4 bytes
    // each, 480000 bytes.
    view.SetZoom(1.25);
    ASSERT_TRUE(view.Create(&owner));
    EXPECT_FALSE(view.Create(&owner)) << "a second browser for the same view";
    EXPECT_EQ(view.GetBufferWidth(), 400);
    EXPECT_EQ(view.GetBufferHeight(), 300);
    EXPECT_EQ(view.GetBufferSize(), 400u * 300u * 4u);

    ASSERT_TRUE(PumpUntil([&] { return owner.loaded > 0; })) << "no load end";
    EXPECT_TRUE(owner.SawText("/red.html")) << "the committed address is a page text";
    EXPECT_TRUE(PumpUntil([&] { return owner.SawText("token=abc&username=ann&"); }));
    // The page turns red once painted; the picture then stays.
    ASSERT_TRUE(PumpUntil([&] {
        view.UpdateOffscreen();
        // The mask drops the top byte, so alpha is ignored and only the colour bits must equal
        // 0x00FF0000.
        return (PixelAt(view, 300, 250) & 0x00FFFFFF) == 0x00FF0000;
    }));
    EXPECT_EQ(view.GetDirtyRect(), (platform::RECT{0, 0, 400, 300}));
    guitest::SaveBgra("browser_view_page", view.GetBuffer(), view.GetBufferWidth(), view.GetBufferHeight());
    // Drawn back at the placement, 320 x 240 (the 400 x 300 buffer scaled by 1 / 1.25).
    platform::PixelBuffer ownerBitmap(640, 480, 0xFF000000u);
    // Draw scales the buffer back to the placement at (10, 20), so owner pixels just past 320 to
    // the right or 240 down keep the opaque black fill.
    view.Draw(ownerBitmap);
    guitest::SavePixels("browser_view_owner", ownerBitmap);
    EXPECT_EQ(ownerBitmap.At(10 + 300, 20 + 200), 0xFFFF0000u);
    EXPECT_EQ(ownerBitmap.At(10 + 321, 20 + 100), 0xFF000000u) << "nothing right of the placement";
    EXPECT_EQ(ownerBitmap.At(10 + 100, 20 + 241), 0xFF000000u) << "nothing below it";

    // Click into the field and type: the page reports what it received.
    view.ForwardMouseMessage(platform::WM_LBUTTONDOWN, platform::MK_LBUTTON, platform::MakePointParam(10 + 20, 20 + 15));
    view.ForwardMouseMessage(platform::WM_LBUTTONUP, 0, platform::MakePointParam(10 + 20, 20 + 15));
    for (char c : std::string("hi")) {
        // One WM_CHAR per character, addressed to the owner window; the field's input handler then
        // reports its value, ending with typed=hi.
        platform::MSG m{owner.m_hWnd, platform::WM_CHAR, platform::WPARAM(c), 0};
        view.ForwardKeyMessage(&m);
    }
    EXPECT_TRUE(PumpUntil([&] { return owner.SawText("typed=hi"); }));
    view.Destroy();
    // With the browser destroyed there is nothing left to refresh, and the buffer is gone.
    EXPECT_FALSE(view.UpdateOffscreen());
    EXPECT_EQ(view.GetBuffer(), nullptr);
}

TEST_F(BrowserView, APagesConsoleReachesTheDebugOutputByItsKindOnly) {
    testsupport::Nginx nginx(site_.path());
    Owner owner;
    platform::DebugOutputCapture debug;
    CMyBrowserDialog view;
    view.SetUrl(nginx.url("/console.html"));
    view.SetRect({0, 0, 200, 100});
    ASSERT_TRUE(view.Create(&owner));
    const std::vector<std::string> kinds = {"browser log: console message", "browser log: console warning",
                                            "browser log: console error"};
    // True only when every console kind appears in the captured debug text. The checks after the
    // load then require that none of the page's message text does.
    auto allKindsSeen = [&] {
        const std::string text = debug.Text();
        return std::all_of(kinds.begin(), kinds.end(),
                           [&](const std::string& kind) { return text.find(kind) != std::string::npos; });
    };
    EXPECT_TRUE(PumpUntil(allKindsSeen)) << debug.Text();
    EXPECT_TRUE(PumpUntil([&] { return owner.loaded > 0; }));
    EXPECT_EQ(debug.Text().find("CONSOLE-SECRET"), std::string::npos) << debug.Text();
    EXPECT_EQ(debug.Text().find("redirect"), std::string::npos) << debug.Text();
}

TEST_F(BrowserView, ZeroZoomMakesAnEmptyBrowserAndTheFetchWritesNothing) {
    testsupport::Nginx nginx(site_.path());
    Owner owner;
    CMyBrowserDialog view;
    view.SetUrl(nginx.url("/red.html"));
    view.SetRect({10, 20, 410, 320});
    view.SetZoom(0);
    ASSERT_TRUE(view.Create(&owner));
    // Zoom 0 gives a zero-byte buffer, yet the page still loads. UpdateOffscreen then reports no
    // update, and Draw leaves every owner pixel as it was filled.
    EXPECT_EQ(view.GetBufferSize(), 0u);
    PumpUntil([&] { return owner.loaded > 0; });
    EXPECT_FALSE(view.UpdateOffscreen()) << "an empty view never covers the placement";
    platform::PixelBuffer ownerBitmap(640, 480, 0xFF000000u);
    view.Draw(ownerBitmap);
    EXPECT_EQ(ownerBitmap.pixels, std::vector<std::uint32_t>(640 * 480, 0xFF000000u)) << "a zoom of 0 draws nothing";
}

}  // namespace
