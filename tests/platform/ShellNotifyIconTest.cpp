// The tray icon and window icons, headless: the test stands in for the tray.
#include "platform/ShellNotifyIcon.h"

#include <gtest/gtest.h>

#include <thread>

#include "platform/Clock.h"
#include "platform/Icon.h"
#include "platform/Resource.h"
#include "platform/WindowBackend.h"

using namespace platform;

namespace {

// The callback message the icon is registered with. Recorder logs only messages carrying this id,
// so other traffic to the window does not reach the recorded calls.
constexpr UINT kTrayMessage = WM_USER + 1;
const unsigned char kPng[] = {0x89, 'P', 'N', 'G'};
// The same bytes are filed under an "ICON" type (id 128) and a "PNG" type (id 129), so LoadIcon
// can be shown to accept or reject a resource by its type alone.
const ResourceEntry kTable[] = {{"ICON", 128, kPng, sizeof kPng}, {"PNG", 129, kPng, sizeof kPng}};

// A window that records the wParam and lParam of each tray callback it receives, then passes the
// message on to default handling.
class Recorder : public CWnd {
public:
    LRESULT WindowProc(UINT m, WPARAM w, LPARAM l) override {
        if (m == kTrayMessage) calls.push_back({w, l});
        return CWnd::WindowProc(m, w, l);
    }
    std::vector<std::pair<WPARAM, LPARAM>> calls;
};

class NotifyIconTest : public ::testing::Test {
protected:
    // Each test starts from an icon description for id 128 that carries a message, an icon and
    // balloon text but no NIF_TIP. Tests can then check that a szTip left out of uFlags is not
    // stored.
    void SetUp() override {
        previous_ = SetResourceTable(kTable);
        ASSERT_TRUE(window.CreateEx(0, "Tray", "", WS_POPUP, RECT{0, 0, 10, 10}, nullptr, 0));
        data.hWnd = window.m_hWnd;
        data.uID = 128;
        data.uFlags = NIF_MESSAGE | NIF_ICON | NIF_INFO;
        data.uCallbackMessage = kTrayMessage;
        data.hIcon = LoadIcon(128);
        data.szTip = "tip";
        data.szInfo = "Downloading";
    }
    void TearDown() override {
        // Deletes the icon in case a test left it registered. The result is ignored because many
        // tests have already deleted it.
        Shell_NotifyIcon(NIM_DELETE, &data);
        SetResourceTable(previous_);
    }
    // Dispatches at most 100 queued messages, so posted tray callbacks reach Recorder before the
    // test checks them, and the loop stays bounded.
    void Pump() {
        MSG msg;
        for (int i = 0; i < 100 && PeekMessage(&msg); ++i) DispatchMessage(&msg);
    }
    Recorder window;
    NOTIFYICONDATA data;
    // The table installed before SetUp, which TearDown restores.
    std::span<const ResourceEntry> previous_;
};

}  // namespace

TEST_F(NotifyIconTest, AddModifyDeleteKeepOnlyTheNamedMembers) {
    ASSERT_TRUE(Shell_NotifyIcon(NIM_ADD, &data));
    EXPECT_FALSE(Shell_NotifyIcon(NIM_ADD, &data)) << "the same icon twice";
    auto icons = ListNotifyIcons();
    ASSERT_EQ(icons.size(), 1u);
    // The stored icon keeps the members named by uFlags, hIcon and szInfo. szTip stays empty
    // because NIF_TIP was not given.
    EXPECT_EQ(icons[0].data.hIcon, LoadIcon(128));
    EXPECT_EQ(icons[0].data.szInfo, "Downloading");
    EXPECT_EQ(icons[0].data.szTip, "") << "NIF_TIP was not given";

    // A modify that carries only NIF_TIP changes the tip. Members it does not name, such as
    // uCallbackMessage, keep their earlier values.
    NOTIFYICONDATA tip;
    tip.hWnd = data.hWnd;
    tip.uID = data.uID;
    tip.uFlags = NIF_TIP;
    tip.szTip = "Vantaris online";
    ASSERT_TRUE(Shell_NotifyIcon(NIM_MODIFY, &tip));
    icons = ListNotifyIcons();
    EXPECT_EQ(icons[0].data.szTip, "Vantaris online");
    EXPECT_EQ(icons[0].data.uCallbackMessage, kTrayMessage);

    EXPECT_TRUE(Shell_NotifyIcon(NIM_DELETE, &data));
    // The icon is looked up by hWnd and uID. Once it is deleted, a second delete and a modify both
    // fail.
    EXPECT_FALSE(Shell_NotifyIcon(NIM_DELETE, &data));
    EXPECT_FALSE(Shell_NotifyIcon(NIM_MODIFY, &tip));
    EXPECT_TRUE(ListNotifyIcons().empty());

    NOTIFYICONDATA orphan = data;
    // A handle that belongs to no window in this test, so NIM_ADD must refuse an icon whose window
    // does not exist.
    orphan.hWnd = 0xFFFF0000u;
    EXPECT_FALSE(Shell_NotifyIcon(NIM_ADD, &orphan)) << "no such window";
    EXPECT_FALSE(Shell_NotifyIcon(NIM_ADD, nullptr));
}

TEST_F(NotifyIconTest, EmbeddedOnlyWhileATrayHoldsIt) {
    ASSERT_TRUE(Shell_NotifyIcon(NIM_ADD, &data));
    // Embedding state comes only from DeliverNotifyIconEmbedded. It starts false after an add,
    // follows each delivery, and is cleared on delete even when the last delivery was true.
    EXPECT_FALSE(IsNotifyIconEmbedded(data.hWnd, data.uID)) << "no tray yet";
    DeliverNotifyIconEmbedded(data.hWnd, data.uID, true);
    EXPECT_TRUE(IsNotifyIconEmbedded(data.hWnd, data.uID));
    DeliverNotifyIconEmbedded(data.hWnd, data.uID, false);
    EXPECT_FALSE(IsNotifyIconEmbedded(data.hWnd, data.uID));
    DeliverNotifyIconEmbedded(data.hWnd, data.uID, true);
    ASSERT_TRUE(Shell_NotifyIcon(NIM_DELETE, &data));
    EXPECT_FALSE(IsNotifyIconEmbedded(data.hWnd, data.uID)) << "a deleted icon";
}

// Embedding comes a moment after NIM_ADD: a wait ends with the back end's answer, at once when
// there is no back end to ask, and when the icon goes.
TEST_F(NotifyIconTest, AWaitForTheEmbeddingEndsWithTheTraysAnswer) {
    ASSERT_TRUE(Shell_NotifyIcon(NIM_ADD, &data));
    // With no window back end installed, the wait returns false at once instead of blocking for
    // INFINITE.
    EXPECT_FALSE(WaitNotifyIconEmbedded(data.hWnd, data.uID, INFINITE)) << "no back end";

    WindowBackend quiet;  // shows nothing; the test answers for the tray
    SetWindowBackend(&quiet);
    // Another thread plays the tray. The three rounds show the wait ending true on an embed, false
    // on a refusal, and false when the icon is deleted during the wait.
    std::thread tray([&] { DeliverNotifyIconEmbedded(data.hWnd, data.uID, true); });
    EXPECT_TRUE(WaitNotifyIconEmbedded(data.hWnd, data.uID, INFINITE));
    tray.join();

    ASSERT_TRUE(Shell_NotifyIcon(NIM_DELETE, &data));
    ASSERT_TRUE(Shell_NotifyIcon(NIM_ADD, &data));
    std::thread none([&] { DeliverNotifyIconEmbedded(data.hWnd, data.uID, false); });
    EXPECT_FALSE(WaitNotifyIconEmbedded(data.hWnd, data.uID, INFINITE)) << "no tray host";
    none.join();

    ASSERT_TRUE(Shell_NotifyIcon(NIM_DELETE, &data));
    ASSERT_TRUE(Shell_NotifyIcon(NIM_ADD, &data));
    std::thread remover([&] { Shell_NotifyIcon(NIM_DELETE, &data); });
    EXPECT_FALSE(WaitNotifyIconEmbedded(data.hWnd, data.uID, INFINITE)) << "deleted meanwhile";
    remover.join();
    SetWindowBackend(nullptr);
}

// An icon is up for a tray once the back end says it offered it, at once when there is no back end.
TEST_F(NotifyIconTest, AnIconIsUpForATrayOnceTheBackEndOfferedIt) {
    ASSERT_TRUE(Shell_NotifyIcon(NIM_ADD, &data));
    // Without a back end, an added icon counts as offered at once. With one, it stays unoffered
    // until DeliverNotifyIconOffered names this exact uID.
    EXPECT_TRUE(IsNotifyIconOffered(data.hWnd, data.uID)) << "no back end to wait for";
    ASSERT_TRUE(Shell_NotifyIcon(NIM_DELETE, &data));

    WindowBackend quiet;
    SetWindowBackend(&quiet);
    ASSERT_TRUE(Shell_NotifyIcon(NIM_ADD, &data));
    EXPECT_FALSE(IsNotifyIconOffered(data.hWnd, data.uID));
    DeliverNotifyIconOffered(data.hWnd, 999);  // not an icon: nothing
    EXPECT_FALSE(IsNotifyIconOffered(data.hWnd, data.uID));
    DeliverNotifyIconOffered(data.hWnd, data.uID);
    EXPECT_TRUE(IsNotifyIconOffered(data.hWnd, data.uID));
    ASSERT_TRUE(Shell_NotifyIcon(NIM_DELETE, &data));
    EXPECT_FALSE(IsNotifyIconOffered(data.hWnd, data.uID)) << "a deleted icon";
    SetWindowBackend(nullptr);
}

TEST_F(NotifyIconTest, AClickPostsTheCallbackWithTheIdAndTheMouseMessage) {
    ASSERT_TRUE(Shell_NotifyIcon(NIM_ADD, &data));
    // Each click posts the callback with wParam set to the icon's uID (128) and lParam set to the
    // mouse message. The click on the unknown id 999 posts nothing.
    DeliverNotifyIconClick(data.hWnd, data.uID, WM_LBUTTONDOWN);
    DeliverNotifyIconClick(data.hWnd, data.uID, WM_RBUTTONDOWN);
    DeliverNotifyIconClick(data.hWnd, 999, WM_LBUTTONDOWN);  // not an icon: nothing
    Pump();
    using Call = std::pair<WPARAM, LPARAM>;
    EXPECT_EQ(window.calls, (std::vector<Call>{{128, WM_LBUTTONDOWN}, {128, WM_RBUTTONDOWN}}));

    // Without NIF_MESSAGE the icon has no callback.
    ASSERT_TRUE(Shell_NotifyIcon(NIM_DELETE, &data));
    // Re-adding with only NIF_ICON registers no callback message, so the count stays at the two
    // earlier calls.
    data.uFlags = NIF_ICON;
    ASSERT_TRUE(Shell_NotifyIcon(NIM_ADD, &data));
    DeliverNotifyIconClick(data.hWnd, data.uID, WM_LBUTTONDOWN);
    Pump();
    EXPECT_EQ(window.calls.size(), 2u);
}

// A tray host that quits drops the icons it held; the icon's window hears of it through its callback.
// A desktop that never had a tray to take the icon tells nobody.
TEST_F(NotifyIconTest, ATrayThatDropsAHeldIconPostsTheCallbackWithTrayLost) {
    ASSERT_TRUE(Shell_NotifyIcon(NIM_ADD, &data));
    // A refusal before any embed posts nothing. An embed followed by two refusals posts one
    // NIN_TRAYLOST, because only the change from held to not held counts as a loss.
    DeliverNotifyIconEmbedded(data.hWnd, data.uID, false);
    Pump();
    EXPECT_TRUE(window.calls.empty()) << "never held: nothing lost";

    DeliverNotifyIconEmbedded(data.hWnd, data.uID, true);
    DeliverNotifyIconEmbedded(data.hWnd, data.uID, false);
    DeliverNotifyIconEmbedded(data.hWnd, data.uID, false);
    Pump();
    using Call = std::pair<WPARAM, LPARAM>;
    EXPECT_EQ(window.calls, (std::vector<Call>{{128, NIN_TRAYLOST}})) << "once per loss";
    EXPECT_FALSE(IsNotifyIconEmbedded(data.hWnd, data.uID));
}

TEST_F(NotifyIconTest, IconsComeFromIconResourcesAndAreTheWindowsIconsBySize) {
    // Repeated loads of id 128 give the same handle, whose image is the resource bytes. Id 129
    // (typed "PNG") and the absent id 130 give 0, and IconImage rejects both 0 and a bare resource
    // number.
    HICON icon = LoadIcon(128);
    ASSERT_NE(icon, 0u);
    EXPECT_EQ(LoadIcon(128), icon) << "shared";
    EXPECT_EQ(IconImage(icon).size(), sizeof kPng);
    EXPECT_EQ(LoadIcon(129), 0u) << "a PNG is not an icon";
    EXPECT_EQ(LoadIcon(130), 0u);
    EXPECT_TRUE(IconImage(0).empty());
    EXPECT_TRUE(IconImage(128).empty()) << "a plain number is no icon";

    // WM_SETICON returns the icon it replaces, which is 0 the first time. The top-level state
    // shows the big icon and falls back to the small one once the big one is cleared with 0.
    EXPECT_EQ(window.SendMessage(WM_SETICON, ICON_BIG, LPARAM(icon)), 0);
    EXPECT_EQ(GetTopLevelState(window.m_hWnd)->icon, icon);
    EXPECT_EQ(window.SendMessage(WM_SETICON, ICON_SMALL, LPARAM(icon)), 0);
    EXPECT_EQ(window.SendMessage(WM_SETICON, ICON_BIG, 0), LRESULT(icon)) << "returns the icon it replaces";
    EXPECT_EQ(window.SendMessage(WM_GETICON, ICON_SMALL, 0), LRESULT(icon));
    EXPECT_EQ(GetTopLevelState(window.m_hWnd)->icon, icon) << "the small one when there is no big one";
}
