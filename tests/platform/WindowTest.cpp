// Window state, pre-translation, painting order, capture, hover and leave, drags, colour keys
// and regions, headless.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <set>
#include <thread>

#include "platform/Clock.h"
#include "platform/Sync.h"
#include "platform/WindowBackend.h"
#include "platform/WindowToolTip.h"

using namespace platform;

namespace {

// Dispatches at most 1000 queued messages. The pre-translation chain sees each one first, as a
// message loop would.
void Pump() {
    MSG msg;
    for (int i = 0; i < 1000 && PeekMessage(&msg); ++i) {
        if (!PreTranslateChain(&msg)) DispatchMessage(&msg);
    }
}

// Records the messages it handles (by code) and can swallow one in pre-translation.
class Probe : public CWnd {
public:
    // Logs every message code before passing it to CWnd. A paint fills the client area with color.
    LRESULT WindowProc(UINT m, WPARAM w, LPARAM l) override {
        log.push_back(m);
        if (m == WM_PAINT) {
            paints.push_back(m_hWnd);
            FillWith(color);
        }
        // Records the position that WM_MOVE carries in lParam.
        if (m == WM_MOVE) moves.push_back(PointFromParam(l));
        return CWnd::WindowProc(m, w, l);
    }
    BOOL PreTranslateMessage(MSG* msg) override {
        offered.push_back(msg->message);
        // Returning TRUE for the swallow code stops the chain at this window.
        return msg->message == swallow;
    }
    void FillWith(std::uint32_t argb) {
        RECT client = platform::GetClientRect(m_hWnd);
        // WithSurface gives the pixel buffer, the window's offset o within it and the visible
        // rect. The client rect is moved by o and clipped to the visible rect, so only visible
        // pixels are filled.
        WithSurface(m_hWnd, [&](PixelBuffer& px, POINT o, RECT visible) {
            RECT mine = client.Offset(o.x, o.y);
            RECT r = mine.Intersect(visible);
            for (int y = r.top; y < r.bottom; ++y)
                for (int x = r.left; x < r.right; ++x) px.At(x, y) = argb;
        });
        // Validating the window stops another WM_PAINT from being queued for it.
        ValidateRect(m_hWnd, nullptr);
    }
    int Count(UINT m) const { return int(std::count(log.begin(), log.end(), m)); }
    std::vector<UINT> log, offered;
    std::vector<HWND> paints;
    std::vector<POINT> moves;
    UINT swallow = 0;
    std::uint32_t color = 0xFF808080;
};

}  // namespace

TEST(WindowTest, HandlesAreNotReusedSoon) {
    std::set<HWND> seen;
    for (int i = 0; i < 200; ++i) {
        CWnd w;
        ASSERT_TRUE(w.CreateEx(0, "x", "", WS_POPUP, {0, 0, 10, 10}, nullptr, 0));
        // Each w is destroyed at the end of its iteration. A handle seen before would make insert
        // return false.
        EXPECT_TRUE(seen.insert(w.m_hWnd).second);
    }
}

TEST(WindowTest, PreTranslationRunsFromTheTargetUpThroughParentsAndOwner) {
    Probe owner, dialog, page, button;
    owner.CreateEx(0, "x", "", WS_POPUP, {0, 0, 100, 100}, nullptr, 0);
    dialog.CreateEx(0, "x", "", WS_POPUP, {0, 0, 100, 100}, &owner, 0);  // owned popup
    page.CreateEx(0, "x", "", WS_CHILD | WS_VISIBLE, {0, 0, 50, 50}, &dialog, 0);
    // The chain runs button, then page (parents), then dialog, then owner (the owner of the popup
    // dialog).
    button.CreateEx(0, "x", "", WS_CHILD | WS_VISIBLE, {0, 0, 10, 10}, &page, 5);
    page.swallow = WM_KEYUP;
    MSG down{button.m_hWnd, WM_KEYDOWN, VK_RETURN, 0, 0, {}}, up{button.m_hWnd, WM_KEYUP, VK_RETURN, 0, 0, {}};
    EXPECT_FALSE(PreTranslateChain(&down));
    // The page swallows WM_KEYUP, so the chain returns TRUE at the page. The dialog and the owner
    // see only the key-down.
    EXPECT_TRUE(PreTranslateChain(&up));
    EXPECT_EQ(button.offered, (std::vector<UINT>{WM_KEYDOWN, WM_KEYUP}));
    EXPECT_EQ(page.offered, (std::vector<UINT>{WM_KEYDOWN, WM_KEYUP}));
    EXPECT_EQ(dialog.offered, std::vector<UINT>{WM_KEYDOWN});
    EXPECT_EQ(owner.offered, std::vector<UINT>{WM_KEYDOWN});
    EXPECT_EQ(GetParent(dialog.m_hWnd), owner.m_hWnd);
    // GetParent of an owned popup gives its owner. GetTopLevel of the button stops at dialog, the
    // first popup above it.
    EXPECT_EQ(GetTopLevel(button.m_hWnd), dialog.m_hWnd);
}

TEST(WindowTest, ParentsPaintBeforeChildrenAndChildrenOverParents) {
    Probe top, child;
    top.color = 0xFF0000FF;
    child.color = 0xFFFF0000;
    top.CreateEx(0, "x", "", WS_POPUP, {100, 100, 200, 200}, nullptr, 0);
    child.CreateEx(0, "x", "", WS_CHILD | WS_VISIBLE, {10, 20, 30, 40}, &top, 0);
    top.ShowWindow(SW_SHOW);
    Pump();
    ASSERT_EQ(top.Count(WM_PAINT), 1);
    ASSERT_EQ(child.Count(WM_PAINT), 1);
    PixelBuffer px = CopySurface(top.m_hWnd);
    // The pixels are read at the window's own offsets. The child covers 10..30 by 20..40, so (5,5)
    // shows the top's blue and (15,25) shows the child's red.
    EXPECT_EQ(PixelColor(px.At(5, 5)), RGB(0, 0, 255));
    EXPECT_EQ(PixelColor(px.At(15, 25)), RGB(255, 0, 0));
    // Invalidating the child alone repaints only the child.
    child.Invalidate();
    Pump();
    // The top's paint count stays at 1, and the child has painted a second time.
    EXPECT_EQ(top.Count(WM_PAINT), 1);
    EXPECT_EQ(child.Count(WM_PAINT), 2);
    // Hidden windows are not painted.
    top.ShowWindow(SW_HIDE);
    top.Invalidate();
    Pump();
    // Invalidating the hidden top adds no paint.
    EXPECT_EQ(top.Count(WM_PAINT), 1);
}

TEST(WindowTest, MovingSendsWmMoveAndChildCoordinatesFollow) {
    Probe top, child;
    top.CreateEx(0, "x", "", WS_POPUP | WS_VISIBLE, {100, 100, 300, 300}, nullptr, 0);
    child.CreateEx(0, "x", "", WS_CHILD | WS_VISIBLE, {10, 20, 30, 40}, &top, 0);
    top.SetWindowPos(0, 150, 160, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    ASSERT_EQ(top.moves.size(), 1u);
    EXPECT_EQ(top.moves[0], (POINT{150, 160}));
    // The child moves with its parent. 150 + 10 = 160 and 160 + 20 = 180, and it keeps its size of
    // 20 by 20.
    EXPECT_EQ(GetWindowRect(child.m_hWnd), (RECT{160, 180, 180, 200}));
    // Client coordinates are counted from the child's screen origin (160,180): 165 - 160 = 5 and
    // 185 - 180 = 5.
    EXPECT_EQ(ScreenToClient(child.m_hWnd, POINT{165, 185}), (POINT{5, 5}));
}

TEST(WindowTest, ColourKeyedPixelsAndPointsOutsideTheRegionAreClickThrough) {
    Probe below, keyed;
    below.CreateEx(0, "x", "", WS_POPUP | WS_VISIBLE, {0, 0, 100, 100}, nullptr, 0);
    keyed.CreateEx(WS_EX_LAYERED, "x", "", WS_POPUP | WS_VISIBLE, {0, 0, 100, 100}, nullptr, 0);
    ASSERT_TRUE(SetLayeredWindowAttributes(keyed.m_hWnd, RGB(0, 0, 0), 0, LWA_COLORKEY));
    keyed.color = 0xFF000000;  // all key colour ...
    Pump();
    WithSurface(keyed.m_hWnd, [](PixelBuffer& px, POINT, RECT) { px.At(50, 50) = 0xFF00FF00; });  // ... but one pixel
    // (10,10) is a key-coloured pixel, so the hit test passes it to below. The green pixel at
    // (50,50) keeps keyed.
    EXPECT_EQ(WindowFromPoint({10, 10}), below.m_hWnd);
    EXPECT_EQ(WindowFromPoint({50, 50}), keyed.m_hWnd);
    SetWindowRgn(keyed.m_hWnd, std::vector<RECT>{{0, 0, 40, 40}}, FALSE);
    // The region covers only 0..40, so (50,50) falls outside it even on the green pixel.
    EXPECT_EQ(WindowFromPoint({50, 50}), below.m_hWnd);
    // A clicked key-coloured pixel delivers the click to the window below.
    DeliverMouse(0, WM_LBUTTONDOWN, {10, 10}, MK_LBUTTON);
    Pump();
    EXPECT_EQ(below.Count(WM_LBUTTONDOWN), 1);
    EXPECT_EQ(keyed.Count(WM_LBUTTONDOWN), 0);
}

// A press on a window disabled by a modal dialog brings the dialog forward and makes it the active
// window; the press itself reaches nobody. The owner family counts: a second window of the same owner
// (a control layer) is disabled too.
TEST(WindowTest, APressOnAModalDialogsDisabledOwnerBringsTheDialogForward) {
    Probe owner, layer, dialog;
    owner.CreateEx(0, "x", "", WS_POPUP | WS_VISIBLE, {0, 0, 200, 200}, nullptr, 0);
    layer.CreateEx(0, "x", "", WS_POPUP | WS_VISIBLE, {0, 0, 200, 200}, &owner, 0);
    dialog.CreateEx(0, "x", "", WS_POPUP | WS_VISIBLE, {50, 50, 100, 100}, &owner, 0);
    // The owner and the layer are disabled by hand, as a modal dialog would leave them.
    EnableWindow(owner.m_hWnd, FALSE);
    EnableWindow(layer.m_hWnd, FALSE);
    Pump();
    for (Probe* pressed : {&owner, &layer}) {
        SetActiveWindow(pressed->m_hWnd);  // as the desktop activates a clicked window
        DeliverMouse(pressed->m_hWnd, WM_LBUTTONDOWN, {10, 10}, MK_LBUTTON);
        Pump();
        // The front of the top-level list is the topmost window.
        EXPECT_EQ(ListTopLevels().front().hwnd, dialog.m_hWnd);
        EXPECT_EQ(GetActiveWindow(), dialog.m_hWnd);
        EXPECT_EQ(pressed->Count(WM_LBUTTONDOWN), 0);
    }
}

// A region object (a picture's outline) shapes the window: a click outside it reaches the window
// below; no region makes the whole window take clicks again.
TEST(WindowTest, ARegionObjectShapesTheWindowUntilItIsRemoved) {
    Probe below, shaped;
    below.CreateEx(0, "x", "", WS_POPUP | WS_VISIBLE, {0, 0, 100, 100}, nullptr, 0);
    shaped.CreateEx(0, "x", "", WS_POPUP | WS_VISIBLE, {0, 0, 100, 100}, nullptr, 0);
    Pump();
    // This is an L shape: a strip 20 wide on the left and one 20 high at the bottom. (10,10) lies
    // in the first strip, (90,90) in the second and (50,50) in neither.
    const RECT ell[] = {{0, 0, 20, 100}, {0, 80, 100, 100}};
    ASSERT_TRUE(SetWindowRgn(shaped.m_hWnd, std::optional(Region::FromRects(ell)), TRUE));
    EXPECT_EQ(WindowFromPoint({10, 10}), shaped.m_hWnd);
    EXPECT_EQ(WindowFromPoint({90, 90}), shaped.m_hWnd);
    EXPECT_EQ(WindowFromPoint({50, 50}), below.m_hWnd);
    DeliverMouse(0, WM_LBUTTONDOWN, {50, 50}, MK_LBUTTON);
    Pump();
    EXPECT_EQ(below.Count(WM_LBUTTONDOWN), 1);
    EXPECT_EQ(shaped.Count(WM_LBUTTONDOWN), 0);
    // An empty region (a picture made only of the key colour) takes nothing.
    ASSERT_TRUE(SetWindowRgn(shaped.m_hWnd, std::optional(Region()), TRUE));
    EXPECT_EQ(WindowFromPoint({10, 10}), below.m_hWnd);
    ASSERT_TRUE(SetWindowRgn(shaped.m_hWnd, std::nullopt, TRUE));
    // Passing nullopt removes the region entirely rather than leaving an empty one.
    EXPECT_FALSE(GetWindowRgn(shaped.m_hWnd).has_value());
    EXPECT_EQ(WindowFromPoint({50, 50}), shaped.m_hWnd);
}

// A worker disables and shows windows of the main thread: the focus and the handlers stay with the
// windows' own thread.
TEST(WindowTest, AWorkerDisablingTheFocusedWindowTakesTheFocusAwayOnItsThread) {
    Probe top, child;
    top.CreateEx(0, "x", "", WS_POPUP | WS_VISIBLE, {0, 0, 100, 100}, nullptr, 0);
    child.CreateEx(0, "x", "", WS_CHILD, {0, 0, 50, 50}, &top, 1);
    SetFocus(child.m_hWnd);
    std::thread([&] {
        EnableWindow(child.m_hWnd, FALSE);
        ShowWindow(child.m_hWnd, SW_SHOW);
    }).join();
    EXPECT_EQ(child.Count(WM_ENABLE), 0) << "no handler ran on the worker";
    Pump();
    // Once the queued work runs on this thread, the disabled child no longer has the focus, and
    // its WM_ENABLE and WM_SHOWWINDOW handlers have run here.
    EXPECT_NE(GetFocus(), child.m_hWnd);
    EXPECT_EQ(child.Count(WM_ENABLE), 1);
    EXPECT_EQ(child.Count(WM_SHOWWINDOW), 1);
    EXPECT_TRUE(IsWindowVisible(child.m_hWnd));
}

TEST(WindowTest, LayeredPixelsWithZeroAlphaAreClickThrough) {
    Probe below, layered;
    below.CreateEx(0, "x", "", WS_POPUP | WS_VISIBLE, {0, 0, 100, 100}, nullptr, 0);
    layered.CreateEx(WS_EX_LAYERED, "x", "", WS_POPUP | WS_VISIBLE, {0, 0, 10, 10}, nullptr, 0);
    PixelBuffer pic(60, 60, 0);
    pic.At(30, 30) = 0x80400000;  // half-transparent dark red
    POINT pos{20, 20};
    SIZE size{60, 60};
    // The call moves and resizes the window to the given position and size, which replace the 10
    // by 10 rect it was created with.
    ASSERT_TRUE(UpdateLayeredWindow(layered.m_hWnd, &pos, &size, pic, ULW_ALPHA));
    EXPECT_EQ(GetWindowRect(layered.m_hWnd), (RECT{20, 20, 80, 80}));
    EXPECT_EQ(WindowFromPoint({50, 50}), layered.m_hWnd);
    // Screen (50,50) is picture pixel (30,30), which has non-zero alpha. (51,50) is pixel (31,30),
    // whose alpha is 0, so it passes through.
    EXPECT_EQ(WindowFromPoint({51, 50}), below.m_hWnd);
    // The red stored as 0x40 at alpha 0x80 reads back as 128, the colour divided by the alpha
    // fraction.
    EXPECT_EQ(PixelColor(CopySurface(layered.m_hWnd).At(30, 30)), RGB(128, 0, 0));
}

TEST(WindowTest, CaptureTakesTheMouseWhereverItIs) {
    Probe a, b;
    a.CreateEx(0, "x", "", WS_POPUP | WS_VISIBLE, {0, 0, 50, 50}, nullptr, 0);
    b.CreateEx(0, "x", "", WS_POPUP | WS_VISIBLE, {100, 0, 150, 50}, nullptr, 0);
    a.SetCapture();
    DeliverMouse(0, WM_MOUSEMOVE, {120, 10});
    Pump();
    // While a has the capture, a move over b at (120,10) goes to a.
    EXPECT_EQ(a.Count(WM_MOUSEMOVE), 1);
    EXPECT_EQ(b.Count(WM_MOUSEMOVE), 0);
    ReleaseCapture();
    DeliverMouse(0, WM_MOUSEMOVE, {120, 10});
    Pump();
    EXPECT_EQ(b.Count(WM_MOUSEMOVE), 1);
}

TEST(WindowTest, HoverAfterTheCursorRestsAndOneLeaveWhenItGoes) {
    FakeClock clock;
    Probe a, b;
    a.CreateEx(0, "x", "", WS_POPUP | WS_VISIBLE, {0, 0, 50, 50}, nullptr, 0);
    b.CreateEx(0, "x", "", WS_POPUP | WS_VISIBLE, {100, 0, 150, 50}, nullptr, 0);
    DeliverMouse(0, WM_MOUSEMOVE, {10, 10});
    Pump();
    // Asks for both a hover and a leave on a, with a hover time of 100.
    TRACKMOUSEEVENT tme{TME_HOVER | TME_LEAVE, a.m_hWnd, 100};
    ASSERT_TRUE(TrackMouseEvent(&tme));
    clock.Advance(60);
    DeliverMouse(0, WM_MOUSEMOVE, {12, 10});  // a move restarts the hover time
    clock.Advance(60);
    Pump();
    // Only 60 have passed since the move restarted the timer, so there is no hover yet.
    EXPECT_EQ(a.Count(WM_MOUSEHOVER), 0);
    clock.Advance(40);
    Pump();
    // Another 40 brings it to the full 100 since the move, so one hover arrives.
    EXPECT_EQ(a.Count(WM_MOUSEHOVER), 1);
    clock.Advance(500);
    Pump();
    EXPECT_EQ(a.Count(WM_MOUSEHOVER), 1);  // once per tracking
    DeliverMouse(0, WM_MOUSEMOVE, {120, 10});
    DeliverMouse(0, WM_MOUSEMOVE, {121, 10});
    Pump();
    // Two moves over b still give exactly one WM_MOUSELEAVE.
    EXPECT_EQ(a.Count(WM_MOUSELEAVE), 1);
    // Tracking asked for while the cursor is elsewhere: the leave comes at once.
    ASSERT_TRUE(TrackMouseEvent(&tme));
    Pump();
    EXPECT_EQ(a.Count(WM_MOUSELEAVE), 2);
}

TEST(WindowTest, ADragByTheCaptionMovesTheWindowWithTheCursor) {
    class Draggable : public Probe {
    public:
        // The button-down handler starts the drag through SC_DRAGMOVE, and the drag consumes the
        // following moves.
        void OnLButtonDown(UINT, POINT) override { SendMessage(WM_SYSCOMMAND, SC_DRAGMOVE, 0); }
    };
    Draggable w;
    w.CreateEx(0, "x", "", WS_POPUP | WS_VISIBLE, {100, 100, 200, 200}, nullptr, 0);
    DeliverMouse(0, WM_LBUTTONDOWN, {110, 110}, MK_LBUTTON);
    Pump();
    DeliverMouse(0, WM_MOUSEMOVE, {140, 150}, MK_LBUTTON);
    DeliverMouse(0, WM_MOUSEMOVE, {160, 170}, MK_LBUTTON);
    DeliverMouse(0, WM_LBUTTONUP, {160, 170});
    Pump();
    // The cursor went from (110,110) to (160,170), a move of (+50,+60). The window moves from
    // 100,100 to 150,160 and keeps its size.
    EXPECT_EQ(GetWindowRect(w.m_hWnd), (RECT{150, 160, 250, 260}));
    EXPECT_EQ(w.Count(WM_MOUSEMOVE), 0);  // the drag took them
    // Releasing the button ends the drag and the capture, so later moves without the button leave
    // the window where it is.
    EXPECT_EQ(GetCapture(), HWND(0));
    DeliverMouse(0, WM_MOUSEMOVE, {300, 300});
    DeliverMouse(0, WM_MOUSEMOVE, {170, 170});
    Pump();
    EXPECT_EQ(GetWindowRect(w.m_hWnd).left, 150);
}

TEST(WindowTest, DestroyingAParentDestroysChildrenAndOwnedWindows) {
    Probe owner;
    owner.CreateEx(0, "x", "", WS_POPUP, {0, 0, 10, 10}, nullptr, 0);
    // The child object lives on the heap. Destroying its window does not free it, so the test
    // deletes it at the end.
    Probe* child = new Probe;
    child->CreateEx(0, "x", "", WS_CHILD, {0, 0, 5, 5}, &owner, 0);
    Probe owned;
    owned.CreateEx(0, "x", "", WS_POPUP, {0, 0, 5, 5}, &owner, 0);
    HWND c = child->m_hWnd;
    owner.DestroyWindow();
    EXPECT_FALSE(IsWindow(c));
    EXPECT_FALSE(IsWindow(owned.m_hWnd));
    // Destroying the window also clears the object's handle.
    EXPECT_EQ(owned.m_hWnd, 0u);
    EXPECT_EQ(owned.Count(WM_DESTROY), 1);
    delete child;
}

// Minimising or hiding an owner takes the windows it owns off the screen (no pixels, no clicks);
// bringing it back shows them again, except one the program hid itself meanwhile.
TEST(WindowTest, OwnedWindowsLeaveAndComeBackWithTheirOwner) {
    struct Case {
        int leave;
        int back;
    };
    // Each case pairs a way of taking the owner away with a way of bringing it back.
    for (Case c : {Case{SW_SHOWMINIMIZED, SW_RESTORE}, Case{SW_MINIMIZE, SW_SHOWNORMAL}, Case{SW_HIDE, SW_SHOW}}) {
        Probe owner, owned, nested, hiddenBefore;
        owner.CreateEx(0, "x", "", WS_POPUP | WS_VISIBLE, {0, 0, 100, 100}, nullptr, 0);
        owned.CreateEx(0, "x", "", WS_POPUP | WS_VISIBLE, {10, 10, 50, 50}, &owner, 0);
        nested.CreateEx(0, "x", "", WS_POPUP | WS_VISIBLE, {60, 60, 90, 90}, &owned, 0);
        // This window is created without WS_VISIBLE, so it is hidden before the owner leaves.
        hiddenBefore.CreateEx(0, "x", "", WS_POPUP, {0, 0, 5, 5}, &owner, 0);
        Pump();
        ASSERT_EQ(WindowFromPoint({20, 20}), owned.m_hWnd);
        int shows = owned.Count(WM_SHOWWINDOW);
        ShowWindow(owner.m_hWnd, c.leave);
        Pump();
        for (Probe* p : {&owned, &nested}) {
            EXPECT_FALSE(IsWindowVisible(p->m_hWnd)) << c.leave;
            EXPECT_FALSE(GetTopLevelState(p->m_hWnd)->visible) << "the back end takes it off the screen";
            // Each window gets exactly one more WM_SHOWWINDOW, for being taken away.
            EXPECT_EQ(p->Count(WM_SHOWWINDOW), shows + 1);
        }
        EXPECT_EQ(WindowFromPoint({20, 20}), HWND(0)) << "nothing of it takes a click";
        EXPECT_EQ(WindowFromPoint({70, 70}), HWND(0));
        ShowWindow(owner.m_hWnd, c.back);
        Pump();
        EXPECT_TRUE(IsWindowVisible(owned.m_hWnd)) << c.back;
        EXPECT_TRUE(IsWindowVisible(nested.m_hWnd));
        EXPECT_FALSE(IsWindowVisible(hiddenBefore.m_hWnd)) << "a window hidden before stays hidden";
        EXPECT_EQ(WindowFromPoint({20, 20}), owned.m_hWnd) << "and over its owner";
        // Hidden by the program while its owner was away, it stays hidden.
        ShowWindow(owner.m_hWnd, c.leave);
        ShowWindow(owned.m_hWnd, SW_HIDE);
        ShowWindow(owner.m_hWnd, c.back);
        Pump();
        EXPECT_FALSE(IsWindowVisible(owned.m_hWnd));
    }
}

// A back end whose work-area and present calls last until the test lets them go.
class HeldBackend : public WindowBackend {
public:
    // Blocks in Hold until the test sets release, then returns a fixed work area.
    RECT WorkArea() override {
        Hold();
        return {0, 0, 800, 600};
    }
    void Present(HWND, PixelBuffer) override { Hold(); }
    void Hold() {
        entered.Set();
        WaitForSingleObject(release, INFINITE);
        // Marks whether the uninstall had already finished while this call was still inside the
        // back end.
        if (uninstalled) uninstalledDuringACall = true;
    }
    Event entered{true}, release{true};
    std::atomic<bool> uninstalled{false}, uninstalledDuringACall{false};
};

// Uninstalling a back end (before destroying it at shutdown) waits for a call into it under way.
TEST(WindowTest, UninstallingTheBackEndWaitsForItsCallsUnderWay) {
    std::function<void()> calls[] = {
        [] { GetWorkArea(); },
        [] {
            Probe w;
            w.CreateEx(0, "x", "", WS_POPUP | WS_VISIBLE, {0, 0, 10, 10}, nullptr, 0);
            w.UpdateWindow();  // paints, then presents
        }};
    for (auto& call : calls) {
        HeldBackend backend;
        SetWindowBackend(&backend);
        std::thread caller(call);
        // Waits until the caller is inside the back end.
        ASSERT_EQ(WaitForSingleObject(backend.entered, 10000), WAIT_OBJECT_0);
        std::thread uninstaller([&] {
            SetWindowBackend(nullptr);
            backend.uninstalled = true;
        });
        // Gives the uninstaller up to about 200 ms. If SetWindowBackend(nullptr) returned without
        // waiting, uninstalled would be set before release, and Hold would record it.
        for (int i = 0; i < 20 && !backend.uninstalled; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        backend.release.Set();
        uninstaller.join();
        caller.join();
        EXPECT_FALSE(backend.uninstalledDuringACall);
    }
}

TEST(ToolTipTest, ShowsAfterTheDelayOverItsToolAndHidesWhenTheCursorGoes) {
    FakeClock clock;
    Probe owner;
    owner.CreateEx(0, "x", "", WS_POPUP | WS_VISIBLE, {100, 100, 300, 200}, nullptr, 0);
    CToolTipCtrl tip;
    ASSERT_TRUE(tip.Create(&owner));
    RECT left{0, 0, 100, 100};
    // The tool covers the left half of the owner's client area, in client coordinates, under id 1.
    ASSERT_TRUE(tip.AddTool(&owner, "left half", &left, 1));
    tip.SetDelayTime(TTDT_AUTOMATIC, 400);
    auto relay = [&](POINT client, UINT message = WM_MOUSEMOVE) {
        // The cursor goes to the matching screen point, because the owner's client area starts at
        // (100,100).
        SetCursorPos(100 + client.x, 100 + client.y);
        MSG m{owner.m_hWnd, message, 0, MakePointParam(client.x, client.y), 0, {}};
        tip.RelayEvent(&m);
    };
    relay({10, 10});
    // After 399 of the 400 ms delay, no tip is shown yet.
    clock.Advance(399);
    Pump();
    EXPECT_EQ(tip.ShownText(), "");
    relay({20, 10});  // moving within the tool keeps the running delay
    clock.Advance(1);
    Pump();
    EXPECT_EQ(tip.ShownText(), "left half");
    EXPECT_TRUE(tip.IsWindowVisible());
    // The tip's top is the owner's top 100, plus the cursor's client y of 10, plus 20 below the
    // cursor.
    EXPECT_EQ(GetWindowRect(tip.m_hWnd).top, 100 + 10 + 20);
    relay({150, 10});  // outside the tool
    // Leaving the tool hides the tip at once, before any pumping.
    EXPECT_FALSE(tip.IsWindowVisible());
    tip.UpdateTipText("new text", &owner, 1);
    EXPECT_EQ(tip.GetToolText(&owner, 1), "new text");
    tip.Activate(FALSE);
    relay({10, 10});
    clock.Advance(1000);
    Pump();
    // While deactivated, the tip shows nothing, even after the delay.
    EXPECT_EQ(tip.ShownText(), "");
    tip.Activate(TRUE);
    relay({11, 10});
    clock.Advance(400);
    Pump();
    EXPECT_EQ(tip.ShownText(), "new text");
    clock.Advance(4000);  // the automatic pop-up time
    Pump();
    EXPECT_FALSE(tip.IsWindowVisible());
}
