// The GTK back end under X: windows show their surfaces at their places and sizes, follow drags,
// let the mouse through key-coloured pixels, take typed text into the edit, and share the
// clipboard with other programs; tray icons sit in a real tray host and windows carry their icons.
// Screenshots of the states go to the artefacts folder.
#include <gtest/gtest.h>

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gdk/gdkx.h>
#include <X11/Xatom.h>
#include <X11/keysym.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <atomic>
#include <functional>
#include <future>
#include <string>
#include <thread>

#include "platform/Clipboard.h"
#include "platform/Icon.h"
#include "platform/Resource.h"
#include "platform/ShellNotifyIcon.h"
#include "platform/Sync.h"
#include "platform/WindowControls.h"
#include "platform/WindowDialog.h"
#include "platform/window/GtkBackend.h"
#include "tests/support/ServerProcess.h"
#include "tests/support/TempDir.h"
#include "tests/support/WindowManager.h"

using namespace platform;

namespace {

std::string ArtefactPath(const std::string& name) {
    const char* dir = std::getenv("VORN_WINDOW_ARTEFACTS");
    std::filesystem::path p = dir ? dir : std::filesystem::temp_directory_path().string();
    std::filesystem::create_directories(p);
    return (p / name).string();
}

// Runs a command line of test tools (xdotool, xclip, import) on another thread while this thread
// pumps its messages, so that windows of this thread answer meanwhile.
int RunPumping(const std::string& command) {
    auto done = std::async(std::launch::async, [command] { return std::system(command.c_str()); });
    MSG msg;
    while (done.wait_for(std::chrono::milliseconds(2)) != std::future_status::ready) {
        while (PeekMessage(&msg)) {
            if (!PreTranslateChain(&msg)) DispatchMessage(&msg);
        }
    }
    return done.get();
}

// An xdotool search (with options before its pattern) for a window of one process (this test's by
// default) by its whole name: other programs on the shared display may show windows of that name.
std::string SearchOwn(const std::string& name, const std::string& options = "", int pid = getpid()) {
    return "xdotool search " + options + " --all --pid " + std::to_string(pid) + " --name '^" + name + "$'";
}

// A shell command that presses and releases key in the window of this process named name once that
// window is shown and holds the input focus, every wait bounded. The key goes through XTEST alone: given
// a window, xdotool sends each key event through XTEST only while that window holds the focus, and as a
// synthetic event otherwise, so a box that closes on the press would get its release as a synthetic
// event to a window already gone, and the X server would keep the key held for every later window on
// the display (a held Escape then ends the next box the moment it gets the focus).
std::string PressInOwnWindow(const std::string& name, const std::string& key) {
    return "w=$(timeout 20 " + SearchOwn(name, "--sync --onlyvisible") + " | head -n1); [ -n \"$w\" ] || exit 1; " +
           "xdotool windowfocus \"$w\" || exit 1; for i in $(seq 50); do " +
           "if [ \"$(xdotool getwindowfocus 2>/dev/null)\" = \"$w\" ]; then xdotool key " + key + "; exit; fi; " +
           "sleep 0.1; done; exit 1";
}

// Whether the X server holds key down (on the presentation thread's connection).
bool KeyHeld(GtkBackend& backend, KeySym key) {
    bool held = false;
    backend.RunOnGtkThread([&] {
        Display* x = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
        char keys[32];
        XQueryKeymap(x, keys);
        KeyCode code = XKeysymToKeycode(x, key);
        held = (keys[code / 8] >> (code % 8)) & 1;
    });
    return held;
}

// Ends the wait of a message box on the queue box with WM_QUIT unless returned is set within limitMs,
// so that a box nobody answered fails its test instead of hanging it; true when it had to.
bool QuitBoxUnlessReturned(QueueId box, const std::atomic<bool>& returned, int limitMs) {
    for (int waited = 0; waited < limitMs && !returned; waited += 10)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (returned) return false;
    PostThreadMessage(box, WM_QUIT, 0, 0);
    return true;
}

// Pumps until pred holds or limitMs passed.
bool PumpUntil(const std::function<bool()>& pred, int limitMs = 5000) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    MSG msg;
    for (;;) {
        while (PeekMessage(&msg)) {
            if (!PreTranslateChain(&msg)) DispatchMessage(&msg);
        }
        if (pred()) return true;
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

struct Screen {
    GdkPixbuf* pixbuf = nullptr;
    ~Screen() {
        if (pixbuf) g_object_unref(pixbuf);
    }
    COLORREF At(int x, int y) const {
        int n = gdk_pixbuf_get_n_channels(pixbuf);
        const guchar* p = gdk_pixbuf_read_pixels(pixbuf) + y * gdk_pixbuf_get_rowstride(pixbuf) + x * n;
        return RGB(p[0], p[1], p[2]);
    }
};

// A screenshot of the whole screen, also kept as an artefact.
std::unique_ptr<Screen> Shoot(const std::string& name) {
    std::string path = ArtefactPath(name);
    if (RunPumping("import -window root '" + path + "'") != 0) return nullptr;
    auto s = std::make_unique<Screen>();
    s->pixbuf = gdk_pixbuf_new_from_file(path.c_str(), nullptr);
    if (!s->pixbuf) return nullptr;
    return s;
}

// A top-level window painted in two colours: left half and right half.
class TwoColours : public CWnd {
public:
    TwoColours(std::uint32_t left, std::uint32_t right) : left_(left), right_(right) {}
    void OnPaint() override {
        RECT c = platform::GetClientRect(m_hWnd);
        WithSurface(m_hWnd, [&](PixelBuffer& px, POINT o, RECT) {
            for (int y = 0; y < c.Height(); ++y)
                for (int x = 0; x < c.Width(); ++x) px.At(o.x + x, o.y + y) = x < c.Width() / 2 ? left_ : right_;
        });
        ValidateRect(m_hWnd, nullptr);
    }
    void OnLButtonDown(UINT, POINT p) override {
        ++clicks;
        last = p;
        if (dragByMouse) SendMessage(WM_SYSCOMMAND, SC_DRAGMOVE, 0);
    }
    int clicks = 0;
    POINT last{};
    bool dragByMouse = false;

private:
    std::uint32_t left_, right_;
};

class GtkBackendTest : public ::testing::Test {
protected:
    void SetUp() override {
        backend_ = GtkBackend::Start();
        if (!backend_) GTEST_SKIP() << "no X display";
    }
    void TearDown() override { backend_.reset(); }
    // Waits until the presentation thread has shown what was handed to it.
    void Settle() {
        PumpUntil([] { return true; });
        backend_->Flush();
        RunPumping("sleep 0.3");
        backend_->Flush();
    }
    std::unique_ptr<GtkBackend> backend_;
};

}  // namespace

TEST_F(GtkBackendTest, AWindowShowsItsSurfaceAtItsPlaceAndFollowsADrag) {
    TwoColours w(0xFFFF0000, 0xFF0000FF);
    w.dragByMouse = true;
    ASSERT_TRUE(w.CreateEx(0, "x", "drag me", WS_POPUP | WS_VISIBLE, {100, 100, 300, 250}, nullptr, 0));
    Settle();
    auto before = Shoot("window_shown.png");
    ASSERT_TRUE(before);
    EXPECT_EQ(before->At(110, 110), RGB(255, 0, 0));
    EXPECT_EQ(before->At(290, 240), RGB(0, 0, 255));
    EXPECT_NE(before->At(305, 110), RGB(0, 0, 255));  // just outside: not the window
    ASSERT_EQ(RunPumping("xdotool mousemove 120 120 sleep 0.2 mousedown 1 sleep 0.2 mousemove 150 140 sleep 0.2 "
                         "mousemove 170 180 sleep 0.2 mouseup 1 sleep 0.2"),
              0);
    ASSERT_TRUE(PumpUntil([&] { return GetWindowRect(w.m_hWnd).left == 150; }));
    EXPECT_EQ(GetWindowRect(w.m_hWnd), (RECT{150, 160, 350, 310}));
    Settle();
    auto after = Shoot("window_dragged.png");
    ASSERT_TRUE(after);
    EXPECT_EQ(after->At(160, 170), RGB(255, 0, 0));
    EXPECT_EQ(after->At(340, 300), RGB(0, 0, 255));
}

TEST_F(GtkBackendTest, KeyColouredPixelsLetTheMouseThroughToTheWindowBelow) {
    TwoColours below(0xFF00FF00, 0xFF00FF00);
    ASSERT_TRUE(below.CreateEx(0, "x", "below", WS_POPUP | WS_VISIBLE, {400, 100, 600, 300}, nullptr, 0));
    // Above it: black (the key) on the left half, white on the right.
    TwoColours keyed(0xFF000000, 0xFFFFFFFF);
    ASSERT_TRUE(keyed.CreateEx(WS_EX_LAYERED, "x", "keyed", WS_POPUP | WS_VISIBLE, {400, 100, 600, 300}, &below, 0));
    ASSERT_TRUE(SetLayeredWindowAttributes(keyed.m_hWnd, RGB(0, 0, 0), 0, LWA_COLORKEY));
    Settle();
    auto shot = Shoot("colour_key.png");
    ASSERT_TRUE(shot);
    EXPECT_EQ(shot->At(450, 200), RGB(0, 255, 0));    // the key shows what lies below
    EXPECT_EQ(shot->At(550, 200), RGB(255, 255, 255));
    ASSERT_EQ(RunPumping("xdotool mousemove 450 200 sleep 0.2 click 1 sleep 0.2"), 0);
    ASSERT_TRUE(PumpUntil([&] { return below.clicks == 1; }));
    EXPECT_EQ(keyed.clicks, 0);
    EXPECT_EQ(below.last, (POINT{50, 100}));
    ASSERT_EQ(RunPumping("xdotool mousemove 550 200 sleep 0.2 click 1 sleep 0.2"), 0);
    ASSERT_TRUE(PumpUntil([&] { return keyed.clicks == 1; }));
    EXPECT_EQ(below.clicks, 1);
}

TEST_F(GtkBackendTest, PerPixelAlphaWindowShowsItsOpaquePartsAndIsClickThroughElsewhere) {
    TwoColours below(0xFF00FF00, 0xFF00FF00);
    ASSERT_TRUE(below.CreateEx(0, "x", "below", WS_POPUP | WS_VISIBLE, {700, 100, 900, 300}, nullptr, 0));
    TwoColours layered(0, 0);
    ASSERT_TRUE(layered.CreateEx(WS_EX_LAYERED, "x", "layered", WS_POPUP | WS_VISIBLE, {700, 100, 900, 300}, &below, 0));
    PixelBuffer pic(200, 200, 0);
    for (int y = 50; y < 150; ++y)
        for (int x = 50; x < 150; ++x) pic.At(x, y) = 0xFFFFFF00;  // opaque yellow square
    POINT pos{700, 100};
    SIZE size{200, 200};
    ASSERT_TRUE(UpdateLayeredWindow(layered.m_hWnd, &pos, &size, pic, ULW_ALPHA));
    Settle();
    auto shot = Shoot("per_pixel_alpha.png");
    ASSERT_TRUE(shot);
    EXPECT_EQ(shot->At(800, 200), RGB(255, 255, 0));
    EXPECT_EQ(shot->At(710, 110), RGB(0, 255, 0));
    ASSERT_EQ(RunPumping("xdotool mousemove 710 110 sleep 0.2 click 1 sleep 0.2"), 0);
    ASSERT_TRUE(PumpUntil([&] { return below.clicks == 1; }));
}

// What shows and takes clicks follows each new frame's pixels, and the window region as it changes:
// a frame or a region that moves the opaque part moves the part that is clicked too.
TEST_F(GtkBackendTest, AWindowsShapeFollowsItsPixelsAndItsRegionFromFrameToFrame) {
    TwoColours below(0xFF00FF00, 0xFF00FF00);
    ASSERT_TRUE(below.CreateEx(0, "x", "below", WS_POPUP | WS_VISIBLE, {100, 400, 500, 600}, nullptr, 0));
    TwoColours layered(0, 0), regioned(0xFFFF0000, 0xFFFF0000);
    ASSERT_TRUE(layered.CreateEx(WS_EX_LAYERED, "x", "layered", WS_POPUP | WS_VISIBLE, {100, 400, 300, 600}, &below, 0));
    ASSERT_TRUE(regioned.CreateEx(0, "x", "regioned", WS_POPUP | WS_VISIBLE, {300, 400, 500, 600}, &below, 0));
    int clicksBelow = 0;
    // The window shows its colour at shown and takes its click; through shows and takes what lies below.
    const auto expectShape = [&](TwoColours& w, COLORREF colour, POINT shown, POINT through, const std::string& name) {
        SCOPED_TRACE(name);
        Settle();
        auto shot = Shoot(name + ".png");
        ASSERT_TRUE(shot);
        EXPECT_EQ(shot->At(shown.x, shown.y), colour);
        EXPECT_EQ(shot->At(through.x, through.y), RGB(0, 255, 0));
        const int clicks = w.clicks;
        for (POINT at : {through, shown})
            ASSERT_EQ(RunPumping("xdotool mousemove " + std::to_string(at.x) + " " + std::to_string(at.y) +
                                 " sleep 0.2 click 1 sleep 0.2"),
                      0);
        EXPECT_TRUE(PumpUntil([&] { return below.clicks == clicksBelow + 1 && w.clicks == clicks + 1; }));
        clicksBelow = below.clicks;
    };
    const POINT kLeft{150, 500}, kRight{250, 500};
    for (bool opaqueLeft : {true, false, true}) {
        PixelBuffer pic(200, 200, 0);
        for (int y = 50; y < 150; ++y)
            for (int x = opaqueLeft ? 0 : 100; x < (opaqueLeft ? 100 : 200); ++x) pic.At(x, y) = 0xFFFFFF00;
        POINT pos{100, 400};
        SIZE size{200, 200};
        ASSERT_TRUE(UpdateLayeredWindow(layered.m_hWnd, &pos, &size, pic, ULW_ALPHA));
        expectShape(layered, RGB(255, 255, 0), opaqueLeft ? kLeft : kRight, opaqueLeft ? kRight : kLeft,
                    std::string("shape_frame_") + (opaqueLeft ? "left" : "right"));
    }
    const POINT kRegionLeft{350, 500}, kRegionRight{450, 500};
    ASSERT_TRUE(SetWindowRgn(regioned.m_hWnd, std::vector<RECT>{{0, 0, 100, 200}}, TRUE));
    expectShape(regioned, RGB(255, 0, 0), kRegionLeft, kRegionRight, "shape_region_left");
    ASSERT_TRUE(SetWindowRgn(regioned.m_hWnd, std::vector<RECT>{{100, 0, 200, 200}}, TRUE));
    expectShape(regioned, RGB(255, 0, 0), kRegionRight, kRegionLeft, "shape_region_right");
}

namespace {
const char kEditBox[] =
    "dialog 320 90 \"Typing\"\n"
    "control STATIC 100 10 10 300 20 \"Account:\"\n"
    "control EDIT 101 10 40 300 26 tabstop\n";
const char kQuestion[] =
    "dialog 200 80 \"Question\"\n"
    "control BUTTON 1 60 30 80 30 tabstop default \"OK\"\n";
const ResourceEntry kTable[] = {
    {"DIALOG", 600, reinterpret_cast<const unsigned char*>(kEditBox), sizeof kEditBox - 1},
    {"DIALOG", 601, reinterpret_cast<const unsigned char*>(kQuestion), sizeof kQuestion - 1},
};
}  // namespace

TEST_F(GtkBackendTest, TypedTextReachesTheFocusedEdit) {
    auto previous = SetResourceTable(kTable);
    CDialog dialog;
    ASSERT_TRUE(dialog.Create(600));
    CEdit edit;
    ASSERT_TRUE(edit.SubclassDlgItem(101, &dialog));
    dialog.SetWindowPos(0, 200, 400, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    dialog.ShowWindow(SW_SHOW);
    edit.SetFocus();
    Settle();
    ASSERT_EQ(RunPumping("xdotool mousemove 300 455 sleep 0.2 type --delay 30 'hello world'"), 0);
    EXPECT_TRUE(PumpUntil([&] { return edit.GetWindowText() == "hello world"; }));
    ASSERT_EQ(RunPumping("xdotool key BackSpace BackSpace sleep 0.2"), 0);
    EXPECT_TRUE(PumpUntil([&] { return edit.GetWindowText() == "hello wor"; }));
    Settle();
    auto shot = Shoot("edit_typed.png");
    ASSERT_TRUE(shot);
    // The dialog's face and the edit's white field with dark text in it.
    EXPECT_EQ(shot->At(205, 405), RGB(0xF0, 0xF0, 0xF0));
    EXPECT_EQ(shot->At(505, 445), RGB(255, 255, 255));
    bool darkText = false;
    for (int x = 212; x < 300 && !darkText; ++x)
        for (int y = 442; y < 464; ++y) darkText = darkText || shot->At(x, y) == RGB(0, 0, 0);
    EXPECT_TRUE(darkText);
    dialog.DestroyWindow();
    SetResourceTable(previous);
}

TEST_F(GtkBackendTest, TheClipboardIsTheDesktopsInBothDirections) {
    MessageWindow owner([](UINT, WPARAM, LPARAM) -> LRESULT { return 0; });
    ASSERT_EQ(RunPumping("printf 'player@example.com' | xclip -selection clipboard -i -loops 1 &"), 0);
    RunPumping("sleep 0.3");
    ASSERT_TRUE(OpenClipboard(owner.hwnd()));
    EXPECT_EQ(GetClipboardText(), "player@example.com");
    ASSERT_TRUE(EmptyClipboard());
    ASSERT_TRUE(SetClipboardText("\xD6\xD0 text"));  // GBK: U+4E2D
    ASSERT_TRUE(CloseClipboard());
    std::string out = ArtefactPath("clipboard.txt");
    ASSERT_EQ(RunPumping("timeout 5 xclip -selection clipboard -o > '" + out + "'"), 0);
    std::string got;
    if (FILE* f = std::fopen(out.c_str(), "rb")) {
        char buf[64];
        got.assign(buf, std::fread(buf, 1, sizeof buf, f));
        std::fclose(f);
    }
    EXPECT_EQ(got, "\xe4\xb8\xad text");
}

TEST_F(GtkBackendTest, AWorkersBoxStaysLiveWhileTheBusyWindowThreadIsFrozen) {
    auto previous = SetResourceTable(kTable);
    TwoColours main(0xFF008000, 0xFF008000);
    ASSERT_TRUE(main.CreateEx(0, "x", "busy", WS_POPUP | WS_VISIBLE, {100, 500, 300, 650}, nullptr, 0));
    Settle();
    Event boxDone(true);
    std::atomic<std::intptr_t> answer{0};
    std::thread worker([&] {
        class Box : public CDialog {
        public:
            Box() : CDialog(601) {}
            BOOL OnInitDialog() override {
                SetWindowPos(0, 700, 500, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
                return CDialog::OnInitDialog();
            }
        } box;
        answer = box.DoModal();
        boxDone.Set();
    });
    // This thread is busy (it waits without pumping) while the user clicks its window and the box.
    std::thread user([] {
        std::system("sleep 1; xdotool mousemove 150 550 click 1 sleep 0.3");
        std::system(("import -window root '" + ArtefactPath("busy_owner_live_box.png") + "'").c_str());
        std::system("xdotool mousemove 800 545 sleep 0.3 click 1");
    });
    EXPECT_EQ(WaitForSingleObject(boxDone, 20000), WAIT_OBJECT_0);
    EXPECT_EQ(main.clicks, 0);  // nothing ran on this thread meanwhile
    user.join();
    worker.join();
    EXPECT_EQ(answer.load(), IDOK);
    EXPECT_TRUE(PumpUntil([&] { return main.clicks == 1; }));  // the click waited in the queue
    SetResourceTable(previous);
}

TEST_F(GtkBackendTest, TheSystemMessageBoxWaitsForItsAnswerWhileItsThreadKeepsServing) {
    std::atomic<bool> returned{false}, forced{false}, userDone{false};
    MessageWindow served([&](UINT m, WPARAM, LPARAM) -> LRESULT { return m == WM_USER + 5 && !returned ? 55 : 0; });
    std::atomic<LRESULT> fromOtherThread{0};
    const QueueId boxThread = GetCurrentQueueId();
    std::thread user([&] {
        // While the box is up, another thread's send to this thread is still served.
        std::system("sleep 1");
        fromOtherThread = SendMessage(served.hwnd(), WM_USER + 5, 0, 0);
        std::system(("timeout 20 import -window root '" + ArtefactPath("system_message_box.png") + "'").c_str());
        std::system(PressInOwnWindow("tip", "Escape").c_str());
        forced = QuitBoxUnlessReturned(boxThread, returned, 10000);
        userDone = true;
    });
    int answer = MessageBox(0, "Load resource config fail", "tip", MB_OKCANCEL);
    returned = true;
    // A box that ended early leaves the send to be served here, so that the test fails instead of hanging.
    EXPECT_TRUE(PumpUntil([&] { return userDone.load(); }, 60000));
    user.join();
    EXPECT_FALSE(forced) << "Escape never reached the box";
    EXPECT_EQ(answer, IDCANCEL);
    EXPECT_EQ(fromOtherThread.load(), 55) << "the send was not served while the box was up";
    EXPECT_FALSE(KeyHeld(*backend_, XK_Escape)) << "Escape was left held down on the display";
}

TEST_F(GtkBackendTest, ASystemMessageBoxReturnsWhenTheBackEndEndsUnderIt) {
    QueueId boxThread = GetCurrentQueueId();
    std::atomic<bool> returned{false}, forced{false};
    std::thread ender([&] {
        std::system(("timeout 20 " + SearchOwn("leaving", "--sync") + " >/dev/null 2>&1").c_str());
        backend_.reset();
        forced = QuitBoxUnlessReturned(boxThread, returned, 10000);
    });
    int answer = MessageBox(0, "The launcher is leaving", "leaving", MB_OK);
    returned = true;
    ender.join();
    EXPECT_FALSE(forced) << "the box's caller waited on after its back end had ended";
    EXPECT_EQ(answer, IDCANCEL);
}

// A tray that quits destroys the icon embedded in it, and GDK may still write to that window before
// it learns of the loss: the error that comes back must not end the program.
TEST_F(GtkBackendTest, AnErrorAboutAWindowAnotherClientDestroyedLeavesTheProgramRunning) {
    backend_->RunOnGtkThread([] {
        Display* x = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
        Window gone = XCreateSimpleWindow(x, DefaultRootWindow(x), 0, 0, 1, 1, 0, 0, 0);
        XDestroyWindow(x, gone);
        const unsigned char title[] = "tray icon";
        XChangeProperty(x, gone, XA_WM_NAME, XA_STRING, 8, PropModeReplace, title, sizeof title - 1);
        XSync(x, False);
    });
    bool served = false;
    backend_->RunOnGtkThread([&] { served = true; });
    EXPECT_TRUE(served);
}

namespace {

// Records the tray icon's callback messages (WM_USER + 1).
class TrayOwner : public CWnd {
public:
    LRESULT WindowProc(UINT m, WPARAM w, LPARAM l) override {
        if (m == WM_USER + 1) calls.push_back({w, l});
        return CWnd::WindowProc(m, w, l);
    }
    bool Got(WPARAM id, LPARAM mouse) const {
        return std::find(calls.begin(), calls.end(), std::pair<WPARAM, LPARAM>{id, mouse}) != calls.end();
    }
    std::vector<std::pair<WPARAM, LPARAM>> calls;
};

// The desktop of a player: a window manager, and a tray host (trayer) when the test starts one; the
// launcher's own icon as icon 128.
class TrayTest : public GtkBackendTest {
protected:
    void SetUp() override {
        GtkBackendTest::SetUp();
        if (IsSkipped()) return;
        windowManager_ = testsupport::ServerProcess({"/usr/bin/openbox", "--sm-disable"});
        // A window mapped while the window manager still starts may never be shown.
        ASSERT_TRUE(testsupport::WindowManagerCaughtUp("", std::chrono::seconds(60)))
            << "the window manager did not take the screen or did not answer";
        iconBytes_ = testsupport::ReadFile(std::string(VORN_SOURCE_DIR) + "/res/png/128.png");
        table_[0] = {"ICON", 128, reinterpret_cast<const unsigned char*>(iconBytes_.data()), iconBytes_.size()};
        previous_ = SetResourceTable(table_);
        ASSERT_TRUE(owner.CreateEx(0, "x", "Tray owner", WS_POPUP | WS_VISIBLE, {200, 200, 400, 300}, nullptr, 0));
        data.hWnd = owner.m_hWnd;
        data.uID = 128;
        data.uFlags = NIF_MESSAGE | NIF_ICON | NIF_INFO;
        data.uCallbackMessage = WM_USER + 1;
        data.hIcon = LoadIcon(128);
        data.szInfoTitle = "QuellSafeLogin";
        data.szInfo = "Downloading";
        data.dwInfoFlags = NIIF_INFO;
    }
    void TearDown() override {
        if (!IsSkipped()) {
            Shell_NotifyIcon(NIM_DELETE, &data);
            owner.DestroyWindow();
            SetResourceTable(previous_);
        }
        GtkBackendTest::TearDown();
    }
    void StartTray() {
        tray_ = testsupport::ServerProcess({"/usr/bin/trayer", "--edge", "bottom", "--align", "right", "--widthtype",
                                            "request", "--height", "32", "--SetDockType", "true", "--transparent",
                                            "false", "--tint", "0x303040"});
    }
    // The tray host's window (named "panel") on the screen; empty when there is none.
    RECT TrayRect() {
        std::string file = ArtefactPath("tray_geometry.txt");
        if (RunPumping(SearchOwn("panel", "", tray_.pid()) + " getwindowgeometry --shell > '" + file + "' 2>/dev/null") !=
            0) {
            return {};
        }
        std::string text = testsupport::ReadFile(file);
        auto field = [&](const std::string& name) {
            auto at = text.find("\n" + name + "=");
            return at == std::string::npos ? 0 : std::atoi(text.c_str() + at + name.size() + 2);
        };
        int x = field("X"), y = field("Y");
        return {x, y, x + field("WIDTH"), y + field("HEIGHT")};
    }
    TrayOwner owner;
    NOTIFYICONDATA data;
    testsupport::ServerProcess tray_;

private:
    testsupport::ServerProcess windowManager_;
    std::string iconBytes_;
    ResourceEntry table_[1]{};
    std::span<const ResourceEntry> previous_;
};

}  // namespace

TEST_F(TrayTest, TheIconIsEmbeddedOnlyInATrayAndItsClicksReachTheWindow) {
    ASSERT_TRUE(Shell_NotifyIcon(NIM_ADD, &data));
    EXPECT_FALSE(WaitNotifyIconEmbedded(data.hWnd, data.uID, 60000)) << "no tray runs";
    EXPECT_TRUE(ListNotifyIcons().at(0).answered) << "the back end said so, the wait did not run out";
    EXPECT_TRUE(PumpUntil([&] { return IsNotifyIconOffered(data.hWnd, data.uID); })) << "up for a tray to come";

    StartTray();
    ASSERT_TRUE(PumpUntil([&] { return IsNotifyIconEmbedded(data.hWnd, data.uID); }, 10000)) << "a tray that comes";
    RECT tray;
    ASSERT_TRUE(PumpUntil([&] { return (tray = TrayRect()).Width() >= 16; }, 10000)) << "the tray makes room";
    Settle();
    auto shot = Shoot("tray_icon.png");
    ASSERT_TRUE(shot);
    RunPumping("convert '" + ArtefactPath("tray_icon.png") + "' -crop " + std::to_string(tray.Width() + 40) + "x" +
               std::to_string(tray.Height() + 20) + "+" + std::to_string(tray.left - 40) + "+" +
               std::to_string(tray.top - 20) + " +repage -scale 400% '" + ArtefactPath("tray_icon_close.png") + "'");
    POINT centre{(tray.left + tray.right) / 2, (tray.top + tray.bottom) / 2};
    EXPECT_NE(shot->At(centre.x, centre.y), RGB(0x30, 0x30, 0x40)) << "the icon's picture, not the bare tray";

    std::string at = std::to_string(centre.x) + " " + std::to_string(centre.y);
    ASSERT_EQ(RunPumping("xdotool mousemove " + at + " sleep 0.2 click 3 sleep 0.2"), 0);
    EXPECT_TRUE(PumpUntil([&] { return owner.Got(128, WM_RBUTTONDOWN); }));
    ASSERT_EQ(RunPumping("xdotool mousemove " + at + " sleep 0.2 click 1 sleep 0.2"), 0);
    EXPECT_TRUE(PumpUntil([&] { return owner.Got(128, WM_LBUTTONDOWN); }));

    ASSERT_TRUE(Shell_NotifyIcon(NIM_DELETE, &data));
    EXPECT_FALSE(IsNotifyIconEmbedded(data.hWnd, data.uID));
    EXPECT_TRUE(PumpUntil([&] { return TrayRect().Width() < 16; }, 10000)) << "the tray gives the room back";

    // A tray that goes away takes the embedding with it, and the icon's window hears of the loss.
    ASSERT_TRUE(Shell_NotifyIcon(NIM_ADD, &data));
    ASSERT_TRUE(WaitNotifyIconEmbedded(data.hWnd, data.uID, 10000));
    tray_.Stop();
    EXPECT_TRUE(PumpUntil([&] { return !IsNotifyIconEmbedded(data.hWnd, data.uID); }, 10000));
    EXPECT_TRUE(PumpUntil([&] { return owner.Got(128, NIN_TRAYLOST); }, 10000));
}

TEST_F(TrayTest, TheWindowsIconReachesTheDesktop) {
    HICON icon = LoadIcon(128);
    ASSERT_NE(icon, 0u);
    owner.SendMessage(WM_SETICON, ICON_BIG, LPARAM(icon));
    owner.SendMessage(WM_SETICON, ICON_SMALL, LPARAM(icon));
    Settle();
    std::string file = ArtefactPath("window_icon.txt");
    ASSERT_EQ(RunPumping("xprop -id $(" + SearchOwn("Tray owner") + " | head -n1) _NET_WM_ICON > '" + file + "'"), 0);
    EXPECT_NE(testsupport::ReadFile(file).find("Icon (48 x 48)"), std::string::npos) << "the 48 x 48 picture";
}
