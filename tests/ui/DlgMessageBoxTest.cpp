// The skinned message box: buttons by button set, results, placement, text, the fallback to the
// plain box, a worker thread's box while the owner thread waits in a send, and nested boxes.
#include "ui/DlgMessageBox.h"

#include <atomic>
#include <thread>

#include "platform/WindowDialog.h"
#include "tests/ui/ToolkitFixture.h"

namespace {

using uitest::Pump;

// Skin rectangles in the box's client coordinates: the text area, OK and Cancel for a question, a
// lone OK under the OK1 entry for an information box, and the close button. The tests below expect
// the controls at exactly these rectangles.
const char* kSkinXY =
    "<TextBox>30,56,381,150</TextBox><ButtonBoxOK>80,172,185,204</ButtonBoxOK>"
    "<ButtonBoxCancel>226,172,331,204</ButtonBoxCancel><ButtonBoxOK1>153,172,258,204</ButtonBoxOK1>"
    "<ButtonBoxClose>370,6,405,42</ButtonBoxClose>";
// TextColor 65535 is 0x00FFFF, the value that the text-pixel scan compares PixelColor against.
const char* kSkinShow = "<TextBox><TextColor>65535</TextColor><TextFont>12</TextFont></TextBox>";

// A box that tells other threads its window and what it looked like once it is up.
class WatchedBox : public CDlgMessageBox {
public:
    // Has no parent window and sets the type and text fields directly, as DoModal's caller would.
    WatchedBox(platform::UINT type, std::string text) : CDlgMessageBox(nullptr) {
        m_nType = type;
        m_strText = std::move(text);
    }
    // Records the layout after the base class has placed and shown or hidden the controls,
    // converting the rectangles to client coordinates so they compare with the skin. hwnd is
    // atomic and is stored last, so another thread that sees it non-zero knows the box exists. The
    // plain fields are read only after DoModal has returned or the watching thread has been
    // joined.
    platform::BOOL OnInitDialog() override {
        platform::BOOL r = CDlgMessageBox::OnInitDialog();
        if (r) {
            okRect = platform::ScreenToClient(m_hWnd, platform::GetWindowRect(m_btnOK.m_hWnd));
            cancelShown = (m_btnCancel.GetStyle() & platform::WS_VISIBLE) != 0;
            cancelRect = platform::ScreenToClient(m_hWnd, platform::GetWindowRect(m_btnCancel.m_hWnd));
            closeRect = platform::ScreenToClient(m_hWnd, platform::GetWindowRect(m_btnClose.m_hWnd));
            boxRect = platform::GetWindowRect(m_hWnd);
            hwnd = m_hWnd;
        }
        return r;
    }
    platform::RECT okRect, cancelRect, closeRect, boxRect;
    bool cancelShown = false;
    std::atomic<platform::HWND> hwnd{0};
};

// Clicks the control `id` of the box once the box is up, from the calling thread.
void ClickWhenUp(WatchedBox& box, int id) {
    // Waits until the window exists and is visible, so the click does not arrive before the dialog
    // has its controls.
    guitest::PollUntil([&] { return box.hwnd != 0 && platform::IsWindowVisible(box.hwnd); }, 10000);
    // Aims at the centre of the control's window rectangle and sends a button-down, then a
    // button-up, to the box window, making one click.
    platform::RECT r = platform::GetWindowRect(platform::GetDlgItem(box.hwnd, id));
    platform::POINT p{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
    platform::DeliverMouse(box.hwnd, platform::WM_LBUTTONDOWN, p, platform::MK_LBUTTON);
    platform::DeliverMouse(box.hwnd, platform::WM_LBUTTONUP, p);
}

// Runs the box modally on the calling thread while another thread clicks `id`.
int RunAndClick(WatchedBox& box, int id) {
    // The clicker starts first because DoModal runs the box's loop on this thread and returns only
    // once the box is closed. The join afterwards ensures the recorded fields are complete before
    // they are read.
    std::thread clicker([&] { ClickWhenUp(box, id); });
    int result = int(box.DoModal());
    clicker.join();
    return result;
}

class MessageBoxTest : public uitest::ToolkitTest {
protected:
    void SetUp() override {
        ToolkitTest::SetUp();
        // Every box in these tests uses the rectangles, text colour and font above.
        UseSkin(kSkinXY, kSkinShow);
    }
};

TEST_F(MessageBoxTest, InformationHasOkAloneAndQuestionHasOkAndCancel) {
    // Each case clicks one control and gives the answer expected from it; in both button sets,
    // Close answers IDCANCEL, as Cancel does.
    struct Case { platform::UINT type; int click; int result; };
    for (const Case& c : {Case{platform::MB_OK, CDlgMessageBox::kOk, platform::IDOK},
                          Case{platform::MB_OK, CDlgMessageBox::kClose, platform::IDCANCEL},
                          Case{platform::MB_OKCANCEL, CDlgMessageBox::kOk, platform::IDOK},
                          Case{platform::MB_OKCANCEL, CDlgMessageBox::kCancel, platform::IDCANCEL},
                          Case{platform::MB_OKCANCEL, CDlgMessageBox::kClose, platform::IDCANCEL}}) {
        WatchedBox box(c.type, "Continue?");
        EXPECT_EQ(RunAndClick(box, c.click), c.result) << "type " << c.type << " click " << c.click;
        // The close button keeps its skin rectangle in both button sets.
        EXPECT_EQ(box.closeRect, (platform::RECT{370, 6, 405, 42}));
        if (c.type == platform::MB_OK) {
            EXPECT_FALSE(box.cancelShown) << "an information box has no Cancel";
            // With Cancel hidden, OK takes the OK1 rectangle instead of the OK one.
            EXPECT_EQ(box.okRect, (platform::RECT{153, 172, 258, 204}));
        } else {
            EXPECT_TRUE(box.cancelShown) << "a question always has its Cancel";
            EXPECT_EQ(box.okRect, (platform::RECT{80, 172, 185, 204}));
            EXPECT_EQ(box.cancelRect, (platform::RECT{226, 172, 331, 204}));
        }
    }
}

TEST_F(MessageBoxTest, OpensAtThePicturesSizeInTheMiddleOfTheWorkArea) {
    WatchedBox box(platform::MB_OK, "The update is complete.");
    auto okPicture = uitest::Picture(6076);
    platform::PixelBuffer shown;
    std::thread watcher([&] {
        // Visibility alone is not enough: painting happens on the box's thread after the window
        // shows. The second poll therefore waits until the OK picture appears in the copy. (52,
        // 16) lies inside the 105 x 32 button.
        guitest::PollUntil([&] { return box.hwnd != 0 && platform::IsWindowVisible(box.hwnd); }, 10000);
        guitest::PollUntil([&] {
            shown = platform::CopySurface(box.hwnd);
            return shown.width == 411 && shown.At(153 + 52, 172 + 16) == okPicture->At(52, 16);
        }, 10000);
        ClickWhenUp(box, CDlgMessageBox::kOk);
    });
    box.DoModal();
    watcher.join();
    // The window is 411 x 232, the size of the dialog picture that is checked below.
    EXPECT_EQ(box.boxRect, (platform::RECT{755, 404, 755 + 411, 404 + 232}));
    guitest::SavePixels("message_box_information", shown);
    // The box is a plain rectangle, so a see-through corner of its picture would show black.
    auto picture = uitest::Picture(6075);
    for (const auto& [x, y] : {std::pair{0, 0}, {410, 0}, {0, 231}, {410, 231}})
        EXPECT_EQ(picture->At(x, y) >> 24, 0xFFu) << "the picture's corner at " << x << "," << y;
}

TEST_F(MessageBoxTest, PaintsThePictureAndWrapsTheTextInsideItsRectangle) {
    WatchedBox box(platform::MB_OKCANCEL,
                   "The game client is still running. Close it and press OK to continue the update, or Cancel.");
    platform::PixelBuffer shown;
    auto okPicture = uitest::Picture(6076);
    std::thread watcher([&] {
        guitest::PollUntil([&] { return box.hwnd != 0 && platform::IsWindowVisible(box.hwnd); }, 10000);
        // Painting happens on the box's thread; wait until the OK button shows.
        guitest::PollUntil([&] {
            shown = platform::CopySurface(box.hwnd);
            return shown.width == 411 && shown.At(80 + 52, 172 + 16) == okPicture->At(52, 16);
        }, 10000);
        ClickWhenUp(box, CDlgMessageBox::kOk);
    });
    box.DoModal();
    watcher.join();
    // Stops the test if the box never painted at full width, before any pixel is read from a
    // smaller copy.
    ASSERT_EQ(shown.width, 411);
    EXPECT_EQ(shown.At(80 + 52, 172 + 16), okPicture->At(52, 16));
    guitest::SavePixels("message_box_question", shown);
    int inside = 0, outside = 0, lines = 0, lastRow = -10, firstRow = -1;
    for (int y = 0; y < shown.height; ++y)
        for (int x = 0; x < shown.width; ++x) {
            if (platform::PixelColor(shown.At(x, y)) != 0x00FFFF) continue;
            bool in = x >= 30 && x < 381 && y >= 56 && y < 150;
            in ? ++inside : ++outside;
            if (firstRow < 0) firstRow = y;
            if (y > lastRow + 3) ++lines;
            lastRow = y;
        }
    EXPECT_GT(inside, 50);
    EXPECT_EQ(outside, 0);
    EXPECT_GE(lines, 2) << "a long message wraps";
    // The first text row must fall within the top 10 rows of the text rectangle.
    EXPECT_LT(firstRow, 56 + 10) << "the text starts at the rectangle's top";
    auto picture = uitest::Picture(6075);
    // (200, 20) lies above the text rectangle and away from every button, so it shows the dialog
    // picture unchanged.
    EXPECT_EQ(shown.At(200, 20), picture->At(200, 20));
}

platform::UINT g_askedType = 0xFFFF;
std::string g_askedCaption;
// Answers every plain box with IDCANCEL and records the type and caption it was given.
int AnswerCancel(const std::string&, const std::string& caption, platform::UINT type) {
    g_askedType = type;
    g_askedCaption = caption;
    return platform::IDCANCEL;
}

TEST_F(MessageBoxTest, WithoutItsPictureThePlainBoxAsksTheSameQuestion) {
    platform::SetMessageBoxAnswerer(&AnswerCancel);
    // With g_bMsgBoxSkinned cleared, DoModal goes to the plain box and so to the answerer above.
    g_bMsgBoxSkinned = false;
    for (platform::UINT type : {platform::MB_OK, platform::MB_OKCANCEL}) {
        CDlgMessageBox box(nullptr);
        box.m_nType = type;
        box.m_strText = "Load failed";
        int result = int(box.DoModal());
        EXPECT_EQ(g_askedType, type);
        EXPECT_EQ(g_askedCaption, "tip");
        // An information box yields IDOK even though the answer was Cancel; a question passes
        // IDCANCEL through.
        EXPECT_EQ(result, type == platform::MB_OK ? platform::IDOK : platform::IDCANCEL);
    }
    // Clears the answerer set at the start of the test.
    platform::SetMessageBoxAnswerer(nullptr);
}

// A worker raises the box while the owner thread waits in a send to the worker; the worker's own
// send back to the owner is served during that wait.
TEST_F(MessageBoxTest, WorkerThreadsBoxWhileTheOwnerWaitsInASend) {
    std::atomic<platform::HWND> workerWindow{0};
    std::atomic<bool> stop{false};
    WatchedBox* box = nullptr;
    std::atomic<bool> boxMade{false};
    std::thread worker([&] {
        WatchedBox local(platform::MB_OKCANCEL, "Close the running client?");
        // Set before boxMade, so the main thread reads a valid pointer. local lives until the
        // worker leaves its loop, and that happens only after stop is set, which comes after the
        // click.
        box = &local;
        platform::HWND owner = 0;
        // On the owner's request, the worker first sends back to the owner. That send is served
        // because the owner's thread is waiting in its own SendMessage. The box's result then
        // becomes the reply to the owner's send.
        platform::MessageWindow w([&](platform::UINT m, platform::WPARAM wp, platform::LPARAM) -> platform::LRESULT {
            if (m != platform::WM_USER + 116) return 0;
            owner = platform::HWND(wp);
            platform::SendMessage(owner, platform::WM_USER + 1, 0, 0);  // served while the owner waits
            return local.DoModal();
        });
        boxMade = true;
        workerWindow = w.hwnd();
        // Pumps this thread until stop is set, so the owner's request is dispatched to w.
        while (!stop) {
            platform::MSG msg;
            if (platform::PeekMessage(&msg)) platform::DispatchMessage(&msg);
            else platform::WaitMessage(10);
        }
    });
    int ownerServed = 0;
    platform::LRESULT answer = 0;
    std::thread owner([&] {
        platform::MessageWindow w([&](platform::UINT m, platform::WPARAM, platform::LPARAM) -> platform::LRESULT {
            if (m == platform::WM_USER + 1) ++ownerServed;
            return 0;
        });
        guitest::PollUntil([&] { return workerWindow != 0; }, 10000);
        // Blocks until the worker's handler returns the box's result.
        answer = platform::SendMessage(workerWindow, platform::WM_USER + 116, w.hwnd(), 0);
    });
    guitest::PollUntil([&] { return boxMade.load(); }, 10000);
    // The click comes from the main thread once the worker's box is up.
    ClickWhenUp(*box, CDlgMessageBox::kOk);
    owner.join();
    // stop is set only after the owner has its answer, so the worker keeps pumping through the
    // whole exchange.
    stop = true;
    worker.join();
    EXPECT_EQ(answer, platform::IDOK);
    // Exactly one WM_USER + 1 reached the owner, and it arrived during the owner's wait.
    EXPECT_EQ(ownerServed, 1);
}

TEST_F(MessageBoxTest, BoxesNestAndEachReturnsItsOwnAnswer) {
    WatchedBox outer(platform::MB_OKCANCEL, "outer"), inner(platform::MB_OK, "inner");
    int innerResult = 0;
    uitest::Recorder helper;
    helper.CreateEx(0, "vorn_helper", "", platform::WS_POPUP, {0, 0, 1, 1}, nullptr, 0);
    struct Raiser : uitest::Recorder {
        std::function<void()> raise;
        // Runs raise when WM_USER + 5 arrives, then lets Recorder handle the message as well.
        platform::LRESULT WindowProc(platform::UINT m, platform::WPARAM w, platform::LPARAM l) override {
            if (m == platform::WM_USER + 5) raise();
            return Recorder::WindowProc(m, w, l);
        }
    } raiser;
    raiser.CreateEx(0, "vorn_raiser", "", platform::WS_POPUP, {0, 0, 1, 1}, nullptr, 0);
    // The inner box runs modally inside the outer box's loop and has its own clicker thread.
    raiser.raise = [&] { innerResult = RunAndClick(inner, CDlgMessageBox::kOk); };
    std::thread clicker([&] {
        guitest::PollUntil([&] { return outer.hwnd != 0; }, 10000);
        platform::PostMessage(raiser.m_hWnd, platform::WM_USER + 5, 0, 0);  // raised inside the outer loop
        // Waits until the inner box has been shown and destroyed before clicking the outer box, so
        // the Cancel cannot arrive while the inner loop still runs.
        guitest::PollUntil([&] { return inner.hwnd != 0 && !platform::IsWindow(inner.hwnd); }, 10000);
        ClickWhenUp(outer, CDlgMessageBox::kCancel);
    });
    // Returns only after the inner box has closed and the outer box has received its Cancel.
    int outerResult = int(outer.DoModal());
    clicker.join();
    EXPECT_EQ(innerResult, platform::IDOK);
    EXPECT_EQ(outerResult, platform::IDCANCEL);
}

}  // namespace
