// The skinned edit box: hint and focus, password characters, the typed-text and idle notices on
// the fake clock, Escape, the clipboard pick-up and the background bitmap.
#include "ui/XEdit.h"

#include "platform/Clipboard.h"
#include "platform/Clock.h"
#include "platform/DebugOutput.h"
#include "platform/window/DefaultLook.h"
#include "tests/ui/ToolkitFixture.h"
#include "ui/UiNotifyMsg.h"

namespace {

using uitest::Pump;

// These two colours make it possible to tell from the current text colour whether the hint or the
// input is showing.
constexpr platform::COLORREF kHint = platform::RGB(128, 128, 128), kInput = platform::RGB(255, 255, 255);

class EditBox : public uitest::ToolkitTest {
protected:
    void SetUp() override {
        ToolkitTest::SetUp();
        platform::InstallDefaultLook();
        MakeMainWindow();
        // A separate top-level window takes the notices, so they are counted apart from the main
        // window's messages.
        notify_.CreateEx(0, "vorn_notify", "", platform::WS_POPUP, {0, 0, 10, 10}, nullptr, 0);
        // A second edit box with id 1057 exists only to take the focus away from the box under
        // test.
        other_.CreateEx(0, "EDIT", "", platform::WS_CHILD | platform::WS_VISIBLE, {10, 100, 200, 130}, &page_, 1057);
    }
    void Place(CXEdit& edit, bool password = false) {
        ASSERT_TRUE(edit.CreateEx(0, "EDIT", "", platform::WS_CHILD | platform::WS_VISIBLE, {10, 10, 250, 40}, &page_, 1056));
        edit.SetNotifyWnd(notify_.m_hWnd);
        edit.SetPasswordMode(password);
        edit.SetHintTextColor(kHint);
        edit.SetInputTextColor(kInput);
        // The hint text depends on the mode, and the password test below checks it word for word.
        edit.SetHintText(password ? "Please Input Password" : "Please Input Account");
        edit.SetHintTextColor(kHint);
    }
    void Type(CXEdit& edit, const std::string& text) {
        // Casting through unsigned char keeps bytes above 127 from becoming negative before they
        // widen to WPARAM. lParam 1 is a repeat count of one.
        for (char c : text) edit.SendMessage(platform::WM_CHAR, platform::WPARAM(static_cast<unsigned char>(c)), 1);
    }
    void Backspace(CXEdit& edit, int n) {
        for (int i = 0; i < n; ++i) edit.SendMessage(platform::WM_CHAR, platform::VK_BACK, 1);
    }
    void Click(CXEdit& edit) {
        platform::RECT r = platform::GetWindowRect(edit.m_hWnd);
        // The click goes to the main window in screen coordinates, 5 pixels inside the edit's
        // top-left corner.
        platform::DeliverMouse(main_.m_hWnd, platform::WM_LBUTTONDOWN, {r.left + 5, r.top + 5}, platform::MK_LBUTTON);
        platform::DeliverMouse(main_.m_hWnd, platform::WM_LBUTTONUP, {r.left + 5, r.top + 5});
        Pump();
    }
    static void PutOnClipboard(const std::string& text) {
        ASSERT_TRUE(platform::OpenClipboard(0));
        platform::EmptyClipboard();
        platform::SetClipboardText(text);
        platform::CloseClipboard();
    }
    // When the clipboard holds no text, this returns an empty optional, which the pick-up test
    // uses to see that the clipboard was emptied.
    static std::optional<std::string> Clipboard() {
        platform::OpenClipboard(0);
        auto text = platform::GetClipboardText();
        platform::CloseClipboard();
        return text;
    }

    uitest::Recorder notify_;
    platform::CEdit other_;
};

TEST_F(EditBox, HintGivesWayToTypingAndComesBackWhenLeftEmpty) {
    CXEdit edit;
    Place(edit, true);
    EXPECT_EQ(edit.GetWindowText(), "Please Input Password");
    // While the hint shows, the password character is 0, so the hint reads in clear.
    EXPECT_EQ(edit.GetPasswordChar(), 0) << "the hint shows in clear";
    edit.SetFocus();
    // Focus removes the hint, turns on '*' and switches to the input colour.
    EXPECT_EQ(edit.GetWindowText(), "");
    EXPECT_EQ(edit.GetPasswordChar(), '*');
    EXPECT_EQ(edit.GetCurrentTextColor(), kInput);
    other_.SetFocus();
    // When focus is lost with nothing typed, the hint and its colour come back.
    EXPECT_EQ(edit.GetWindowText(), "Please Input Password");
    EXPECT_EQ(edit.GetPasswordChar(), 0);
    EXPECT_EQ(edit.GetCurrentTextColor(), kHint);
    edit.SetFocus();
    Type(edit, "secret");
    other_.SetFocus();
    EXPECT_EQ(edit.GetWindowText(), "secret") << "typed text stays";
    EXPECT_EQ(edit.GetPasswordChar(), '*');
}

TEST_F(EditBox, TypingAfterArmingIsReportedOnceUntilTheBoxIsEmptyAgain) {
    platform::FakeClock clock;
    CXEdit edit;
    Place(edit);
    edit.EnableIdleNotify(platform::TRUE);
    edit.SetFocus();  // the hint goes; the box is empty and armed
    Type(edit, "ann");
    // Three characters give a single notice, because only the first character after arming is
    // reported.
    EXPECT_EQ(notify_.Count(UiNotifyMsg::kEditChanged), 1);
    // lParam carries the edit's window handle, so one notify window can tell several boxes apart.
    EXPECT_EQ(notify_.log.back().lParam, platform::LPARAM(edit.m_hWnd));
    Type(edit, "abel");
    EXPECT_EQ(notify_.Count(UiNotifyMsg::kEditChanged), 1);
    // Seven backspaces remove all seven characters typed so far, and the box arms again.
    Backspace(edit, 7);
    EXPECT_TRUE(edit.IsIdleTimerArmed()) << "an empty box arms again";
    Type(edit, "b");
    EXPECT_EQ(notify_.Count(UiNotifyMsg::kEditChanged), 2);
}

TEST_F(EditBox, IdleHintIsReportedOnceAfterThreeSeconds) {
    platform::FakeClock clock;
    CXEdit edit;
    Place(edit);
    edit.EnableIdleNotify(platform::TRUE);
    clock.Advance(2990);
    Pump();
    // At 2990 ms the three-second idle timer has not fired; 10 ms more reaches 3000.
    EXPECT_EQ(notify_.Count(UiNotifyMsg::kEditIdleHint), 0);
    clock.Advance(10);
    Pump();
    EXPECT_EQ(notify_.Count(UiNotifyMsg::kEditIdleHint), 1);
    clock.Advance(10000);
    Pump();
    EXPECT_EQ(notify_.Count(UiNotifyMsg::kEditIdleHint), 1) << "the timer fires once per arming";
}

TEST_F(EditBox, FocusedBoxWithoutItsHintIsNotReportedIdle) {
    platform::FakeClock clock;
    CXEdit edit;
    Place(edit);
    platform::DebugOutputCapture debug;
    edit.EnableIdleNotify(platform::TRUE);
    clock.Advance(1000);
    // Focus at 1000 ms, before the timer is due, removes the hint, and no idle notice follows even
    // 5000 ms later.
    edit.SetFocus();
    clock.Advance(5000);
    Pump();
    EXPECT_EQ(notify_.Count(UiNotifyMsg::kEditIdleHint), 0);
    // Taking focus writes an "OnFocus" line to the debug output.
    EXPECT_NE(debug.Text().find("OnFocus"), std::string::npos);
}

TEST_F(EditBox, EscapeNeverReachesTheDialog) {
    CXEdit edit;
    Place(edit);
    platform::MSG esc{edit.m_hWnd, platform::WM_KEYDOWN, platform::VK_ESCAPE, 0};
    // The chain consumes Escape (true), so the dialog never sees it, while an ordinary key passes
    // on.
    EXPECT_TRUE(platform::PreTranslateChain(&esc));
    platform::MSG key{edit.m_hWnd, platform::WM_KEYDOWN, 'A', 0};
    EXPECT_FALSE(platform::PreTranslateChain(&key));
}

TEST_F(EditBox, ClickPicksUpAnAccountInEmailFormFromTheClipboard) {
    struct Case { std::string clip; bool password; bool taken; };
    // A full address is taken. A leading '@' with nothing before it, text without '@', and any
    // password box leave the box and clipboard untouched.
    for (const Case& c : {Case{"ann@example.com", false, true}, Case{"@example.com", false, false},
                          Case{"no address", false, false}, Case{"ann@example.com", true, false}}) {
        CXEdit edit;
        Place(edit, c.password);
        PutOnClipboard(c.clip);
        Click(edit);
        if (c.taken) {
            EXPECT_EQ(edit.GetWindowText(), c.clip);
            // Once taken, the text shows in the input colour and the clipboard is emptied.
            EXPECT_FALSE(Clipboard()) << "the clipboard is emptied";
            EXPECT_EQ(edit.GetCurrentTextColor(), kInput);
        } else {
            EXPECT_EQ(edit.GetWindowText(), "") << c.clip << (c.password ? " (password)" : "");
            EXPECT_EQ(Clipboard(), std::optional<std::string>(c.clip));
        }
        // The box is destroyed, so the next case's box is the only one with id 1056.
        edit.DestroyWindow();
    }
}

TEST_F(EditBox, BackgroundBitmapDrawnAtItsRatioOrStretched) {
    auto bitmap = uitest::Picture(6501, "BITMAP");
    ASSERT_TRUE(bitmap);
    // The picture's colour at (10, 10) stands for its field, to compare against the drawn pixels.
    const platform::COLORREF field = platform::PixelColor(bitmap->At(10, 10));
    const platform::COLORREF green = 0x00FF00;
    CXEdit edit;
    ASSERT_TRUE(edit.CreateEx(0, "EDIT", "", platform::WS_CHILD | platform::WS_VISIBLE, {10, 10, 250, 40}, &page_, 1056));
    edit.SetBkBitmap(6501);
    edit.Invalidate(platform::TRUE);
    edit.UpdateWindow();
    guitest::SavePixels("edit_bitmap_ratio", platform::CopySurface(main_.m_hWnd));
    // 178 x 25 in a box 30 high: 7 times as wide as high, 210 x 30 at the left; the rest is background.
    int x0 = 40 + 10, y0 = 300 + 10;
    // Column 205 falls inside the 210-wide picture, since 7 * 30 = 210; column 215 lies past it
    // and shows green.
    EXPECT_EQ(platform::PixelColor(MainPixel(x0 + 205, y0 + 10)), field);
    EXPECT_EQ(platform::PixelColor(MainPixel(x0 + 215, y0 + 10)), green);
    edit.SetBitmapTransparent(platform::FALSE);
    edit.Invalidate(platform::TRUE);
    edit.UpdateWindow();
    // Without transparency the picture is stretched over all 240 columns, so column 235 shows the
    // field too.
    EXPECT_EQ(platform::PixelColor(MainPixel(x0 + 235, y0 + 10)), field) << "stretched over the whole box";
}

TEST_F(EditBox, FontFollowsTheSkinRule) {
    CXEdit edit;
    Place(edit);
    edit.SetFontFace("WenQuanYi Zen Hei");
    edit.SetFontSize(12);
    edit.SetFontBold(platform::TRUE);
    edit.ApplyFont();
    // A size of 12 becomes -16, which matches 12 points at 96 pixels per inch written as a
    // negative character height.
    EXPECT_EQ(edit.GetFont().lfHeight, -16);
    // Bold gives weight 700, and the face name is kept as given.
    EXPECT_EQ(edit.GetFont().lfWeight, 700);
    EXPECT_EQ(edit.GetFont().lfFaceName, "WenQuanYi Zen Hei");
}

}  // namespace
