#pragma once
// Window messages: per-thread queues, post and send, pumping, timers and modal loops.
//
// Every thread that creates a window or pumps owns a queue. PostMessage (any thread) appends to the
// queue of the window's thread, first in, first out per receiver. SendMessage to a window of the
// calling thread is a direct call of its window procedure; to another thread's window it blocks
// until that thread has run the handler, and while it blocks the caller serves sends addressed to
// itself (so two threads that send to each other never deadlock). A thread serves sends addressed
// to it whenever it pumps: GetMessage, PeekMessage, modal loops and waits in SendMessage.
//
// Retrieval order, as on Windows: sent messages (served, never returned), posted messages, then
// WM_PAINT for invalidated windows, then WM_TIMER for due timers. A timer's WM_TIMER is made at
// retrieval, so there is at most one pending per timer and none after KillTimer. Timers run on
// the layer's clock (platform/Clock.h), so tests drive them with the fake clock.
#include <cstdint>
#include <functional>
#include <initializer_list>

#include "platform/Sync.h"
#include "platform/WinTypes.h"

namespace platform {

// Message codes (the Windows values).
enum : UINT {
    WM_NULL = 0x0000,
    WM_CREATE = 0x0001,
    WM_DESTROY = 0x0002,
    WM_MOVE = 0x0003,
    WM_SIZE = 0x0005,
    WM_ACTIVATE = 0x0006,
    WM_SETFOCUS = 0x0007,
    WM_KILLFOCUS = 0x0008,
    WM_ENABLE = 0x000A,
    WM_SETTEXT = 0x000C,
    WM_GETTEXT = 0x000D,
    WM_PAINT = 0x000F,
    WM_CLOSE = 0x0010,
    WM_QUIT = 0x0012,
    WM_ERASEBKGND = 0x0014,
    WM_SHOWWINDOW = 0x0018,
    WM_MOUSEACTIVATE = 0x0021,
    WM_DRAWITEM = 0x002B,
    WM_SETFONT = 0x0030,
    WM_QUERYDRAGICON = 0x0037,
    WM_WINDOWPOSCHANGED = 0x0047,
    WM_GETICON = 0x007F,
    WM_SETICON = 0x0080,
    WM_NCDESTROY = 0x0082,
    WM_GETDLGCODE = 0x0087,
    WM_KEYDOWN = 0x0100,
    WM_KEYUP = 0x0101,
    WM_CHAR = 0x0102,
    WM_DEADCHAR = 0x0103,
    WM_SYSKEYDOWN = 0x0104,
    WM_SYSKEYUP = 0x0105,
    WM_SYSCHAR = 0x0106,
    WM_IME_STARTCOMPOSITION = 0x010D,
    WM_IME_ENDCOMPOSITION = 0x010E,
    WM_IME_COMPOSITION = 0x010F,
    WM_INITDIALOG = 0x0110,
    WM_COMMAND = 0x0111,
    WM_SYSCOMMAND = 0x0112,
    WM_TIMER = 0x0113,
    WM_CTLCOLOREDIT = 0x0133,
    WM_CTLCOLORBTN = 0x0135,
    WM_CTLCOLORDLG = 0x0136,
    WM_CTLCOLORSTATIC = 0x0138,
    WM_MOUSEMOVE = 0x0200,
    WM_LBUTTONDOWN = 0x0201,
    WM_LBUTTONUP = 0x0202,
    WM_LBUTTONDBLCLK = 0x0203,
    WM_RBUTTONDOWN = 0x0204,
    WM_RBUTTONUP = 0x0205,
    WM_RBUTTONDBLCLK = 0x0206,
    WM_MBUTTONDOWN = 0x0207,
    WM_MBUTTONUP = 0x0208,
    WM_MOUSEWHEEL = 0x020A,
    WM_IME_SETCONTEXT = 0x0281,
    WM_MOUSEHOVER = 0x02A1,
    WM_MOUSELEAVE = 0x02A3,
    WM_CUT = 0x0300,
    WM_COPY = 0x0301,
    WM_PASTE = 0x0302,
    WM_USER = 0x0400,
};

// WM_SYSCOMMAND codes; SC_DRAGMOVE is SC_MOVE with the caption hit code (0xF012), the drag by mouse.
enum : UINT { SC_MOVE = 0xF010, SC_DRAGMOVE = 0xF012, SC_MINIMIZE = 0xF020, SC_CLOSE = 0xF060, SC_RESTORE = 0xF120 };

// Mouse-message key state (wParam).
inline constexpr WPARAM MK_LBUTTON = 0x0001, MK_RBUTTON = 0x0002, MK_SHIFT = 0x0004, MK_CONTROL = 0x0008,
                        MK_MBUTTON = 0x0010;

struct MSG {
    HWND hwnd = 0;
    UINT message = 0;
    WPARAM wParam = 0;
    LPARAM lParam = 0;
    DWORD time = 0;  // the layer's tick when the message was queued
    POINT pt{};      // cursor position in screen coordinates when the message was queued
};

// Identifies a thread's message queue (not an operating-system thread id).
using QueueId = std::uint32_t;

// The calling thread's queue id; creates the queue on first use.
QueueId GetCurrentQueueId();
// The queue id of the thread that owns hwnd, 0 when there is no such window.
QueueId GetWindowQueueId(HWND hwnd);

// Appends a message to the queue of hwnd's thread. False when hwnd is not a window.
BOOL PostMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
// Appends a message with no window to the queue of a thread; false when that queue is gone.
BOOL PostThreadMessage(QueueId queue, UINT msg, WPARAM wParam, LPARAM lParam);
// Runs hwnd's window procedure on its thread and returns its result; 0 when hwnd is not a window
// or is destroyed before its thread serves the send.
LRESULT SendMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);

// Lets a window's object be updated from any thread while only the window's own thread touches its
// members: true when the calling thread owns hwnd (or hwnd is no window), and the caller then acts
// itself at once; otherwise call is queued for hwnd's thread, behind what was posted to hwnd before,
// and the result is false (the caller does not wait). A queued call is dropped with its window.
bool OnWindowThreadOrQueue(HWND hwnd, std::function<void()> call);

// Waits for the next message of the calling thread (for hwndFilter and its descendants when not 0)
// and removes it. Returns FALSE for WM_QUIT.
BOOL GetMessage(MSG* msg, HWND hwndFilter = 0);
enum : UINT { PM_NOREMOVE = 0, PM_REMOVE = 1 };
// Like GetMessage without waiting: FALSE when nothing is there.
BOOL PeekMessage(MSG* msg, HWND hwndFilter = 0, UINT removeFlags = PM_REMOVE);
// Calls the window procedure of msg->hwnd (thread messages are dropped).
LRESULT DispatchMessage(const MSG* msg);
// Makes the calling thread's next retrieval (after its posted messages) return WM_QUIT.
void PostQuitMessage(int exitCode);

// Ends every message loop of the process, on every thread that has a queue: each thread's next
// retrieval returns WM_QUIT with exitCode, which the modal loops post again for the loops below
// them, so every open dialog and message box returns as cancelled. For leaving the program.
void PostQuitMessageToAllThreads(int exitCode);

// Held by every modal loop (dialogs, message boxes, folder choosers) while it runs on the calling thread.
class ModalLoopScope {
public:
    ModalLoopScope();
    ~ModalLoopScope();
    ModalLoopScope(const ModalLoopScope&) = delete;
    ModalLoopScope& operator=(const ModalLoopScope&) = delete;
};
// How many modal loops run on the calling thread right now, nested ones included.
int ModalLoopDepth();

// Serves sends addressed to the calling thread and waits until it has a posted message, a due
// timer, a paint or a quit, or until timeoutMs of the layer's clock passed. True when something
// is there to retrieve.
bool WaitMessage(std::uint32_t timeoutMs);

// Waits until obj is signalled or timeoutMs of the layer's clock passed, serving the sends addressed to
// the calling thread meanwhile and leaving its posted messages queued (MsgWaitForMultipleObjects for
// sent messages, looped): a thread that is sending to the caller can be waited for without a spin.
// WAIT_OBJECT_0 or WAIT_TIMEOUT.
std::uint32_t WaitServingSends(Waitable& obj, std::uint32_t timeoutMs);
// Like WaitServingSends for any of objs, and also ends when the calling thread has a posted message,
// a due timer, a paint or a quit to retrieve (MsgWaitForMultipleObjects for all input); nothing is
// retrieved. WAIT_OBJECT_0 + i for the first signalled objs[i], WAIT_OBJECT_0 + objs.size() for a
// message, or WAIT_TIMEOUT.
std::uint32_t MsgWaitForMultipleObjects(std::initializer_list<Waitable*> objs, std::uint32_t timeoutMs);

// Offers msg to the PreTranslateMessage of its target window and then of each parent (or owner,
// for a top-level window) up the chain; TRUE when one of them handled it.
BOOL PreTranslateChain(MSG* msg);
// One step of a message loop: retrieve (waiting), pre-translate, dispatch. FALSE on WM_QUIT,
// which is posted again so that outer loops see it too.
BOOL PumpMessage();

// Timers of the calling thread's windows (periods below 10 ms are 10 ms). A second SetTimer with the
// same window and id restarts it. Returns the id (non-zero) or 0 when hwnd is no window of this thread.
UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT elapseMs);
BOOL KillTimer(HWND hwnd, UINT_PTR id);

// The layer's tick in milliseconds (the clock of platform/Clock.h), as the message time stamps use it.
DWORD GetMessageTime();

// A window with no place on the screen that only receives messages, owned by the calling thread:
// the way for a plain worker thread to receive sent and posted messages. Its handler runs on that
// thread when it pumps. Destroyed with DestroyWindow (platform/Window.h) or by the wrapper below.
using MessageHandler = std::function<LRESULT(UINT msg, WPARAM wParam, LPARAM lParam)>;
HWND CreateMessageWindow(MessageHandler handler);

// RAII owner of a message-only window.
class MessageWindow {
public:
    explicit MessageWindow(MessageHandler handler);
    ~MessageWindow();
    MessageWindow(const MessageWindow&) = delete;
    MessageWindow& operator=(const MessageWindow&) = delete;
    HWND hwnd() const { return hwnd_; }

private:
    HWND hwnd_;
};

}  // namespace platform
