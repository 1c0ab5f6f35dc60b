// The browser view's own rules, without a browser library: zoom, creation failures, forwarding
// without a browser, and where page texts go.
#include "ui/MyBrowserDialog.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/DebugOutput.h"
#include "ui/UiNotifyMsg.h"

namespace {

// A top-level window that records the texts and load notices it is sent.
class RecordingOwner : public platform::CWnd {
public:
    // The window is created at construction, so the view under test has a live handle to send its
    // notices to.
    RecordingOwner() { CreateEx(0, "vorn_owner", "", platform::WS_POPUP, {0, 0, 100, 100}, nullptr, 0); }
    platform::LRESULT WindowProc(platform::UINT m, platform::WPARAM w, platform::LPARAM l) override {
        // The page text arrives as a char pointer in lParam and is copied into a string at once,
        // so the checks never depend on that pointer after the message.
        if (m == UiNotifyMsg::kBrowserPageText) texts.emplace_back(reinterpret_cast<const char*>(l));
        if (m == UiNotifyMsg::kPageLoaded) ++loaded;
        // Every message, recorded or not, falls through to the base handling.
        return CWnd::WindowProc(m, w, l);
    }
    std::vector<std::string> texts;
    int loaded = 0;
};

// The first SetZoom counts and later ones are ignored. {1.5, 2.0} keeps 1.5. Zero and -3.0 also
// block the later 2.0, so "unset" is not judged by the value's sign. With no call, -1.0 comes
// back.
TEST(MyBrowserDialog, ZoomTakesEffectOnceWhileUnset) {
    struct Case { std::vector<double> zooms; double expected; };
    for (const Case& c : {Case{{1.5, 2.0}, 1.5}, Case{{0.0, 2.0}, 0.0}, Case{{-3.0, 2.0}, -3.0}, Case{{}, -1.0}}) {
        CMyBrowserDialog view;
        for (double z : c.zooms) view.SetZoom(z);
        EXPECT_EQ(view.GetZoom(), c.expected);
    }
}

TEST(MyBrowserDialog, CreateFailsWithoutUrlOwnerOrLibraryAndSaysSo) {
    RecordingOwner owner;
    // Capturing starts before any Create call, so the failure line written during creation is
    // caught.
    platform::DebugOutputCapture debug;
    CMyBrowserDialog noUrl;
    // A view whose URL was never set fails even with a valid owner.
    EXPECT_FALSE(noUrl.Create(&owner));
    CMyBrowserDialog noOwner;
    noOwner.SetUrl("http://127.0.0.1/");
    EXPECT_FALSE(noOwner.Create(nullptr));
    // After a failed creation there is no browser and no pixel buffer: a null pointer and size 0.
    EXPECT_FALSE(noOwner.HasBrowser());
    EXPECT_EQ(noOwner.GetBuffer(), nullptr);
    EXPECT_EQ(noOwner.GetBufferSize(), 0u);
    EXPECT_NE(debug.Text().find("CreateBrowser Fail"), std::string::npos);
}

TEST(MyBrowserDialog, EmptyUrlKeepsTheOldOne) {
    CMyBrowserDialog view;
    view.SetUrl("");
    view.SetUrl("http://a/");
    // An empty URL after a real one leaves the real one in place, which is why the URL check below
    // still passes.
    view.SetUrl("");
    RecordingOwner owner;
    // No library is bound in this program: the URL check passes and creation still fails cleanly.
    EXPECT_FALSE(view.Create(&owner));
}

TEST(MyBrowserDialog, WithoutBrowserNothingIsFetchedOrForwarded) {
    CMyBrowserDialog view;
    // Without a browser there is nothing to fetch, so no offscreen update is reported.
    EXPECT_FALSE(view.UpdateOffscreen());
    // Both forwarders return 1 when no browser exists, for mouse and key messages alike.
    EXPECT_EQ(view.ForwardMouseMessage(platform::WM_LBUTTONDOWN, 0, 0), 1);
    platform::MSG key{0, platform::WM_KEYDOWN, platform::VK_RETURN, 0};
    EXPECT_EQ(view.ForwardKeyMessage(&key), 1);
}

TEST(MyBrowserDialog, PageTextsReachTheOwnerAndNeitherTheyNorLogTextsReachTheLog) {
    RecordingOwner owner;
    CMyBrowserDialog view;
    view.SetUrl("http://127.0.0.1/");
    view.Create(&owner);  // fails (no library) but keeps the owner
    // Capturing starts only after Create, so only output from the calls below is checked.
    platform::DebugOutputCapture debug;
    const std::string secret = "http://127.0.0.1/done?token=SECRET-123&username=ann";
    // The text goes to the owner verbatim, query string included, while the debug log gets none of
    // it.
    EXPECT_TRUE(view.OnPageText(0, secret.c_str()));
    // A null text is still accepted (true) but is not forwarded: the owner keeps exactly one
    // entry.
    EXPECT_TRUE(view.OnPageText(0, nullptr));
    ASSERT_EQ(owner.texts.size(), 1u);
    EXPECT_EQ(owner.texts[0], secret);
    EXPECT_EQ(debug.Text().find("SECRET"), std::string::npos);
    // For a load-failed log line, only a fixed phrase for its kind reaches the debug output, never
    // the URL it carried.
    view.OnLog(kBrowserLogLoadFailed, 0, "load failed: http://127.0.0.1/done?token=SECRET-456");
    EXPECT_NE(debug.Text().find("browser log: a page did not load"), std::string::npos) << debug.Text();
    EXPECT_EQ(debug.Text().find("SECRET"), std::string::npos) << "only the kind of a log line, never its text";
}

TEST(MyBrowserDialog, LoadEndWithoutReadyOrBrowserNotifiesNobody) {
    RecordingOwner owner;
    CMyBrowserDialog view;
    view.SetUrl("http://127.0.0.1/");
    view.Create(&owner);
    // Neither a not-ready end nor a ready end without a browser sends kPageLoaded.
    view.OnLoadEnd(0, false);
    view.OnLoadEnd(0, true);  // no browser to show
    EXPECT_EQ(owner.loaded, 0);
    // OnQuery answers true even when no browser exists.
    EXPECT_TRUE(view.OnQuery(0, 0));
}

}  // namespace
