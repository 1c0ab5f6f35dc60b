// Dialogs from templates, modal loops (nested, on workers), dialog keys and pre-translation,
// the edit control and the clipboard, headless.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "platform/Clipboard.h"
#include "platform/Resource.h"
#include "platform/WindowControls.h"
#include "platform/WindowBackend.h"
#include "platform/WindowDialog.h"

using namespace platform;

namespace {

// In this template text, a dialog line gives the width, height and caption. Each control line
// gives the class, id, x, y, width, height, optional flags and quoted text. The # line is not
// counted as a control, and escaped quotes in a text become plain quotes.
const char kBox[] =
    "# a small box: a text, OK (default) and Cancel, an edit\n"
    "dialog 300 120 \"Box\"\n"
    "control STATIC 100 10 10 280 20 \"Hello \\\"world\\\"\"\n"
    "control EDIT 101 10 40 200 24 tabstop\n"
    "control BUTTON 1 10 80 80 28 tabstop default \"OK\"\n"
    "control BUTTON 2 100 80 80 28 tabstop \"Cancel\"\n";

// Registers the template under type DIALOG and id 500. The length leaves out the string's
// terminating NUL.
const ResourceEntry kTable[] = {
    {"DIALOG", 500, reinterpret_cast<const unsigned char*>(kBox), sizeof kBox - 1},
};

class DialogTest : public ::testing::Test {
protected:
    // Installs this table for every test and keeps the previous one so TearDown can restore it.
    void SetUp() override { previous_ = SetResourceTable(kTable); }
    void TearDown() override { SetResourceTable(previous_); }
    std::span<const ResourceEntry> previous_;
};

// A dialog that runs a script of actions once its loop runs.
class ScriptedDialog : public CDialog {
public:
    // Every ScriptedDialog loads template 500.
    explicit ScriptedDialog(std::function<void(ScriptedDialog&)> script, CWnd* parent = nullptr)
        : CDialog(500, parent), script_(std::move(script)) {}
    BOOL OnInitDialog() override {
        CDialog::OnInitDialog();
        // The script is posted rather than called here, so it runs only once the modal loop is
        // dispatching messages, after the dialog has been created and initialised.
        PostMessage(WM_USER + 1);
        return TRUE;
    }
    LRESULT WindowProc(UINT m, WPARAM w, LPARAM l) override {
        if (m == WM_USER + 1) {
            script_(*this);
            return 0;
        }
        // Command ids are recorded before the base class handles them, so a test can tell whether
        // IDCANCEL was ever sent.
        if (m == WM_COMMAND) commands.push_back(LOWORD(w));
        return CDialog::WindowProc(m, w, l);
    }
    std::vector<int> commands;

private:
    std::function<void(ScriptedDialog&)> script_;
};

}  // namespace

TEST(DialogTemplateTest, ParsesControlsStylesAndTexts) {
    auto t = ParseDialogTemplate(kBox);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->size, (SIZE{300, 120}));
    EXPECT_EQ(t->caption, "Box");
    EXPECT_TRUE(t->style & WS_POPUP);
    ASSERT_EQ(t->controls.size(), 4u);
    EXPECT_EQ(t->controls[0].text, "Hello \"world\"");
    // A control's rect is x, y, x + width, y + height. The edit at 10, 40 with size 200 by 24
    // gives 10, 40, 210, 64.
    EXPECT_EQ(t->controls[1].rect, (RECT{10, 40, 210, 64}));
    EXPECT_TRUE(t->controls[1].style & WS_TABSTOP);
    // The low four style bits hold the button type. The default flag makes it BS_DEFPUSHBUTTON.
    EXPECT_EQ(t->controls[2].style & 0xF, BS_DEFPUSHBUTTON);
    // Controls are visible child windows even though their lines give no such flags.
    EXPECT_TRUE(t->controls[3].style & WS_VISIBLE);
    EXPECT_TRUE(t->controls[3].style & WS_CHILD);
}

TEST(DialogTemplateTest, RejectsMalformedTemplatesWithTheLine) {
    // Each malformed text must be rejected, and the parser must report the line at fault. It
    // reports 0 for empty text, 1 for a control before any dialog line, 1 for a short dialog line,
    // 2 for a bad id or an unknown flag, 1 for an unclosed quote, and 2 for a second dialog line.
    struct Case {
        const char* text;
        int line;
    } cases[] = {
        {"", 0},
        {"control BUTTON 1 0 0 10 10\n", 1},
        {"dialog 10\n", 1},
        {"dialog 10 10\ncontrol BUTTON x 0 0 10 10\n", 2},
        {"dialog 10 10\ncontrol BUTTON 1 0 0 10 10 sparkly\n", 2},
        {"dialog 10 10 \"open\n", 1},
        {"dialog 10 10\ndialog 10 10\n", 2},
    };
    for (const Case& c : cases) {
        int line = -1;
        EXPECT_FALSE(ParseDialogTemplate(c.text, &line)) << c.text;
        EXPECT_EQ(line, c.line) << c.text;
    }
}

TEST_F(DialogTest, EnterIsTheDefaultButtonAndEscapeIsCancel) {
    struct Case {
        UINT key;
        std::intptr_t result;
    } cases[] = {{VK_RETURN, IDOK}, {VK_ESCAPE, IDCANCEL}};
    for (const Case& c : cases) {
        // The key goes to the focused window. Enter ends the dialog with the default button's id,
        // IDOK, and Escape ends it with IDCANCEL.
        ScriptedDialog box([&](ScriptedDialog&) { DeliverKey(WM_KEYDOWN, c.key); });
        EXPECT_EQ(box.DoModal(), c.result);
        // The dialog's window is already destroyed when DoModal returns.
        EXPECT_FALSE(IsWindow(box.m_hWnd));
    }
    // The table has no template 9999, so DoModal fails with -1.
    EXPECT_EQ(CDialog(9999).DoModal(), -1);  // no such template
}

TEST_F(DialogTest, AControlThatSwallowsEscapeKeepsTheDialogOpen) {
    class NoEscapeEdit : public CEdit {
    public:
        BOOL PreTranslateMessage(MSG* m) override {
            // Returns TRUE only for an Escape key-down, which tells the pre-translation chain that
            // the message is handled.
            return m->message == WM_KEYDOWN && m->wParam == VK_ESCAPE;
        }
    };
    NoEscapeEdit edit;
    int step = 0;
    ScriptedDialog box([&](ScriptedDialog& d) {
        // The first run sends Escape and posts the script again, so the second run checks the
        // commands only after the Escape has gone through the loop.
        if (step++ == 0) {
            edit.SubclassDlgItem(101, &d);
            edit.SetFocus();
            DeliverKey(WM_KEYDOWN, VK_ESCAPE);  // swallowed by the edit on its way up
            d.PostMessage(WM_USER + 1);
        } else {
            EXPECT_EQ(std::count(d.commands.begin(), d.commands.end(), IDCANCEL), 0);
            DeliverKey(WM_KEYDOWN, VK_RETURN);
        }
    });
    EXPECT_EQ(box.DoModal(), IDOK);
}

TEST_F(DialogTest, ModalLoopsNestAndTheOwnerIsDisabledMeanwhile) {
    std::vector<std::string> trace;
    ScriptedDialog outer([&](ScriptedDialog& o) {
        ScriptedDialog inner(
            [&](ScriptedDialog& i) {
                trace.push_back("inner runs");
                // The inner dialog has o as its parent, so o is disabled while the inner loop runs
                // and enabled again once it ends.
                EXPECT_FALSE(IsWindowEnabled(o.m_hWnd));
                i.EndDialog(7);
            },
            &o);
        // DoModal returns the value passed to EndDialog.
        trace.push_back(inner.DoModal() == 7 ? "inner ended" : "inner failed");
        EXPECT_TRUE(IsWindowEnabled(o.m_hWnd));
        o.EndDialog(8);
    });
    EXPECT_EQ(outer.DoModal(), 8);
    EXPECT_EQ(trace, (std::vector<std::string>{"inner runs", "inner ended"}));
}

// A box made without a parent, on the main thread or on a worker, belongs to the application's main
// window and keeps it disabled while it runs.
TEST_F(DialogTest, ABoxWithoutAParentIsOwnedByTheMainWindowAndDisablesIt) {
    CWnd main;
    ASSERT_TRUE(main.CreateEx(0, "Main", "", WS_POPUP | WS_VISIBLE, RECT{0, 0, 200, 200}, nullptr, 0));
    AfxSetMainWnd(&main);
    for (bool onWorker : {false, true}) {
        SCOPED_TRACE(onWorker ? "worker" : "main thread");
        // These are atomic because the script runs on the worker thread in the second round.
        std::atomic<HWND> owner{0};
        std::atomic<bool> mainEnabled{true};
        auto runBox = [&] {
            ScriptedDialog box([&](ScriptedDialog& d) {
                owner = GetOwner(d.m_hWnd);
                mainEnabled = IsWindowEnabled(main.m_hWnd) != FALSE;
                d.EndDialog(IDOK);
            });
            EXPECT_EQ(box.DoModal(), IDOK);
        };
        if (onWorker) {
            std::thread worker(runBox);
            worker.join();
        } else {
            runBox();
        }
        // In both rounds the box was owned by the main window. The main window was disabled while
        // the box ran and is enabled again afterwards.
        EXPECT_EQ(owner.load(), main.m_hWnd);
        EXPECT_FALSE(mainEnabled.load());
        EXPECT_TRUE(IsWindowEnabled(main.m_hWnd));
    }
    // The main window itself, run modally before it has a window, has no owner.
    ScriptedDialog self([&](ScriptedDialog& d) {
        EXPECT_EQ(GetOwner(d.m_hWnd), HWND(0));
        d.EndDialog(IDOK);
    });
    // The dialog is made the main window before it has a window of its own, so it cannot be its
    // own owner and GetOwner gives 0.
    AfxSetMainWnd(&self);
    EXPECT_EQ(self.DoModal(), IDOK);
    // Clears the main window so later tests do not see this dialog after it is gone.
    AfxSetMainWnd(nullptr);
}

TEST_F(DialogTest, AWorkerRunsItsOwnModalBoxWhileTheMainThreadSendsToIt) {
    std::atomic<HWND> box{0};
    std::atomic<std::intptr_t> result{0};
    std::thread worker([&] {
        ScriptedDialog d([&](ScriptedDialog& self) { box = self.m_hWnd; });
        result = d.DoModal();
    });
    // Waits up to about five seconds for the worker's box to publish its handle.
    for (int i = 0; i < 5000 && !box; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(box);
    // Closing it from here runs on the worker's thread, inside its modal loop.
    SendMessage(box, WM_CLOSE, 0, 0);
    worker.join();
    // Closing a dialog with WM_CLOSE ends it as cancelled.
    EXPECT_EQ(result.load(), IDCANCEL);
}

TEST_F(DialogTest, WmQuitEndsTheModalLoopAndReachesTheOuterLoop) {
    ScriptedDialog box([](ScriptedDialog&) { PostQuitMessage(4); });
    // A quit posted inside the modal loop makes DoModal return -1. The WM_QUIT stays queued with
    // exit code 4 for the outer loop to read.
    EXPECT_EQ(box.DoModal(), -1);
    MSG msg;
    ASSERT_TRUE(PeekMessage(&msg));
    EXPECT_EQ(msg.message, UINT(WM_QUIT));
    EXPECT_EQ(msg.wParam, 4u);
}

// Leaving the program ends the modal loops of every thread, nested ones too, each as cancelled; the
// depth counts the loops a thread runs.
TEST_F(DialogTest, QuittingAllThreadsEndsEveryModalLoopAndTheDepthCountsThem) {
    std::atomic<HWND> workerBox{0};
    std::atomic<std::intptr_t> workerResult{0};
    std::atomic<int> workerDepth{0};
    std::thread worker([&] {
        ScriptedDialog d([&](ScriptedDialog& self) {
            workerDepth = ModalLoopDepth();
            workerBox = self.m_hWnd;
        });
        workerResult = d.DoModal();
    });
    std::vector<int> depths;
    std::intptr_t innerResult = 0;
    ScriptedDialog outer([&](ScriptedDialog& o) {
        depths.push_back(ModalLoopDepth());
        ScriptedDialog inner(
            [&](ScriptedDialog&) {
                depths.push_back(ModalLoopDepth());
                // Waits until the worker's box is running, so that its loop is one of those the
                // quit reaches.
                for (int i = 0; i < 5000 && !workerBox; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
                PostQuitMessageToAllThreads(0);
            },
            &o);
        innerResult = inner.DoModal();
    });
    EXPECT_EQ(outer.DoModal(), -1);
    worker.join();
    EXPECT_EQ(innerResult, -1);
    EXPECT_EQ(workerResult.load(), -1);
    // The depth is 1 inside the outer loop and 2 inside the inner one. The worker counts only its
    // own loops, so it sees 1, and once every loop has ended the depth is 0.
    EXPECT_EQ(depths, (std::vector<int>{1, 2}));
    EXPECT_EQ(workerDepth.load(), 1);
    EXPECT_EQ(ModalLoopDepth(), 0);
}

class EditTest : public DialogTest {
protected:
    void SetUp() override {
        DialogTest::SetUp();
        // The dialog is created modeless, not with DoModal, so the tests drive the queue
        // themselves through Pump.
        ASSERT_TRUE(dialog.Create(500));
        ASSERT_TRUE(edit.SubclassDlgItem(101, &dialog));
        dialog.ShowWindow(SW_SHOW);
        edit.SetFocus();
    }
    void Type(const std::string& utf8) {
        DeliverText(utf8);
        // Input is delivered first and then pumped, so each helper call finishes all of its
        // effects before the next one starts.
        Pump();
    }
    void Key(UINT vk) {
        DeliverKey(WM_KEYDOWN, vk);
        DeliverKey(WM_KEYUP, vk);
        Pump();
    }
    static void Pump() {
        MSG msg;
        // Dispatches at most 1000 queued messages. Each one is first offered to the
        // pre-translation chain, as a dialog loop would do.
        for (int i = 0; i < 1000 && PeekMessage(&msg); ++i) {
            if (!PreTranslateChain(&msg)) DispatchMessage(&msg);
        }
    }
    class Watcher : public CDialog {
    public:
        BOOL OnCommand(WPARAM w, LPARAM l) override {
            // Counts the edit's EN_CHANGE notifications that reach the dialog.
            if (HIWORD(w) == EN_CHANGE) ++changes;
            return CDialog::OnCommand(w, l);
        }
        int changes = 0;
    };
    Watcher dialog;
    CEdit edit;
};

TEST_F(EditTest, TypingEditsAtTheCaretAndNotifiesEachChange) {
    Type("abc");
    Key(VK_LEFT);
    Type("X");
    EXPECT_EQ(edit.GetWindowText(), "abXc");
    edit.SendMessage(WM_CHAR, VK_BACK, 1);
    EXPECT_EQ(edit.GetWindowText(), "abc");
    Key(VK_HOME);
    Key(VK_DELETE);
    EXPECT_EQ(edit.GetWindowText(), "bc");
    // There are six changes: a, b, c, X, the backspace and the delete. The Left and Home keys move
    // the caret and send no notification.
    EXPECT_EQ(dialog.changes, 6);
    Type("\n");  // Enter goes to the dialog, not into the text
    EXPECT_EQ(edit.GetWindowText(), "bc");
}

TEST_F(EditTest, TwoByteCharactersStayWhole) {
    Type("a\xe4\xb8\xad");  // 'a' and U+4E2D, GBK D6 D0
    // The UTF-8 input is stored as the two GBK bytes given above.
    EXPECT_EQ(edit.GetWindowText(), "a\xD6\xD0");
    Key(VK_LEFT);
    int s, e;
    edit.GetSel(&s, &e);
    // Left moves back over the two-byte character as a whole, so the caret lands at 1 and not at
    // 2.
    EXPECT_EQ(s, 1);
    edit.SendMessage(WM_CHAR, VK_BACK, 1);
    // A backspace at offset 1 removes 'a' and leaves the two-byte character whole.
    EXPECT_EQ(edit.GetWindowText(), "\xD6\xD0");
}

TEST_F(EditTest, PasswordModeRefusesCopyAndCutButPastes) {
    ASSERT_TRUE(OpenClipboard(0));
    EmptyClipboard();
    SetClipboardText("clip");
    CloseClipboard();
    edit.SendMessage(EM_SETPASSWORDCHAR, '*');
    Type("secret");
    // The display shows one star for each character.
    EXPECT_EQ(edit.DisplayText(), "******");
    edit.SendMessage(EM_SETSEL, 0, -1);
    edit.SendMessage(WM_COPY);
    edit.SendMessage(WM_CUT);
    // In password mode, copy and cut leave both the text and the clipboard unchanged.
    EXPECT_EQ(edit.GetWindowText(), "secret");
    ASSERT_TRUE(OpenClipboard(0));
    EXPECT_EQ(GetClipboardText(), "clip");
    CloseClipboard();
    edit.SendMessage(WM_PASTE);
    EXPECT_EQ(edit.GetWindowText(), "clip");
    // Without the password character copy works.
    edit.SendMessage(EM_SETPASSWORDCHAR, 0);
    edit.SendMessage(EM_SETSEL, 0, 2);
    edit.SendMessage(WM_CUT);
    // Cutting the selection 0 to 2 removes "cl" from "clip" and puts it on the clipboard.
    EXPECT_EQ(edit.GetWindowText(), "ip");
    ASSERT_TRUE(OpenClipboard(0));
    EXPECT_EQ(GetClipboardText(), "cl");
    CloseClipboard();
}

// Several buttons share one id: the clicked one holds the focus, so BM_GETSTATE tells them apart
// in the shared command handler.
TEST(ButtonTest, AClickFocusesTheButtonSoItsStateTellsWhichOfOneIdWasPressed) {
    class Panel : public CWnd {
    public:
        BOOL OnCommand(WPARAM wParam, LPARAM) override {
            // All three buttons share id 1031. The loop takes the first button whose state is
            // non-zero, which the comment above says is the focused one.
            if (LOWORD(wParam) != 1031) return FALSE;
            for (std::size_t i = 0; i < 3; ++i) {
                if (buttons[i].SendMessage(BM_GETSTATE) != 0) {
                    pressed.push_back(int(i));
                    break;
                }
            }
            return TRUE;
        }
        CButton buttons[3];
        std::vector<int> pressed;
    } panel;
    ASSERT_TRUE(panel.CreateEx(0, "Panel", "", WS_POPUP | WS_VISIBLE, RECT{0, 0, 300, 100}, nullptr, 0));
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(panel.buttons[i].CreateEx(0, "BUTTON", "", WS_CHILD | WS_VISIBLE, RECT{i * 100, 0, i * 100 + 90, 40},
                                              &panel, 1031));
    }
    auto click = [](int x) {
        DeliverMouse(0, WM_LBUTTONDOWN, {x, 20}, MK_LBUTTON);
        DeliverMouse(0, WM_LBUTTONUP, {x, 20}, 0);
        MSG msg;
        for (int i = 0; i < 100 && PeekMessage(&msg); ++i) DispatchMessage(&msg);
    };
    click(150);
    click(250);
    click(50);
    // Each button is 90 pixels wide and starts at i times 100. So clicks at 150, 250 and 50 hit
    // buttons 1, 2 and 0.
    EXPECT_EQ(panel.pressed, (std::vector<int>{1, 2, 0}));
    EXPECT_EQ(GetFocus(), panel.buttons[0].m_hWnd);
}

// A player clicks into the second box and types at once, before the window's thread has handled the
// click: the text goes where the click put the focus, not into the box that had it before.
TEST(EditInputTest, KeysTypedRightAfterAClickReachTheBoxClicked) {
    CWnd panel;
    ASSERT_TRUE(panel.CreateEx(0, "Panel", "", WS_POPUP | WS_VISIBLE, RECT{0, 0, 300, 100}, nullptr, 0));
    CEdit first, second;
    ASSERT_TRUE(first.CreateEx(0, "EDIT", "", WS_CHILD | WS_VISIBLE, RECT{0, 0, 140, 30}, &panel, 201));
    ASSERT_TRUE(second.CreateEx(0, "EDIT", "", WS_CHILD | WS_VISIBLE, RECT{150, 0, 290, 30}, &panel, 202));
    first.SetFocus();

    DeliverMouse(0, WM_LBUTTONDOWN, {200, 15}, MK_LBUTTON);
    DeliverMouse(0, WM_LBUTTONUP, {200, 15}, 0);
    // The whole click and the typing are queued before anything is dispatched.
    DeliverText("pw");
    DeliverKey(WM_KEYDOWN, 'X', 'x');
    DeliverKey(WM_KEYUP, 'X');
    MSG msg;
    for (int i = 0; i < 100 && PeekMessage(&msg); ++i) {
        if (!PreTranslateChain(&msg)) DispatchMessage(&msg);
    }
    EXPECT_EQ(second.GetWindowText(), "pwx");
    EXPECT_EQ(first.GetWindowText(), "");
    EXPECT_EQ(GetFocus(), second.m_hWnd);
}

TEST(ClipboardTest, OneThreadAtATimeAndOnlyWhileOpen) {
    // Setting text fails while the clipboard is not open. Further down, another thread cannot open
    // it while this thread holds it.
    EXPECT_FALSE(SetClipboardText("x"));
    ASSERT_TRUE(OpenClipboard(0));
    std::thread other([] { EXPECT_FALSE(OpenClipboard(0)); });
    other.join();
    EXPECT_TRUE(SetClipboardText("x"));
    EXPECT_TRUE(EmptyClipboard());
    // EmptyClipboard removes the text that was just set. After closing, reading still gives
    // nullopt.
    EXPECT_EQ(GetClipboardText(), std::nullopt);
    EXPECT_TRUE(CloseClipboard());
    EXPECT_EQ(GetClipboardText(), std::nullopt);
}

TEST(MessageBoxTest, TheAnswererSeamAnswersAndWithoutABackEndTheBoxIsOk) {
    // Without an answerer installed, the box answers IDOK even for MB_OKCANCEL.
    EXPECT_EQ(MessageBox(0, "text", "tip", MB_OKCANCEL), IDOK);  // no back end shows it
    static std::string seen;
    SetMessageBoxAnswerer([](const std::string& text, const std::string& caption, UINT type) {
        seen = text + "|" + caption + "|" + std::to_string(type);
        return int(IDCANCEL);
    });
    EXPECT_EQ(MessageBox(0, "Load resource fail", "tip", MB_OK), IDCANCEL);
    // The answerer receives the text, the caption and the type, and MB_OK prints as 0.
    EXPECT_EQ(seen, "Load resource fail|tip|0");
    SetMessageBoxAnswerer(nullptr);
}
