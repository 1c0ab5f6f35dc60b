#include "tests/support/WindowManager.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <memory>
#include <optional>
#include <thread>

namespace testsupport {

namespace {

constexpr std::chrono::milliseconds kLookEvery{50};

using Connection = std::unique_ptr<Display, int (*)(Display*)>;

// A 32-bit value of the root window's property, of the type given; none while the property is unset.
std::optional<unsigned long> RootValue(Display* x, const char* property, Atom type) {
    Atom actualType = None;
    int format = 0;
    unsigned long items = 0, left = 0;
    unsigned char* data = nullptr;
    std::optional<unsigned long> value;
    if (XGetWindowProperty(x, DefaultRootWindow(x), XInternAtom(x, property, False), 0, 1, False, type, &actualType,
                           &format, &items, &left, &data) == Success &&
        actualType == type && format == 32 && items == 1) {
        value = *reinterpret_cast<unsigned long*>(data);
    }
    if (data != nullptr) XFree(data);
    return value;
}

// Whether a window manager owns the screen and has named its check window on the root: the window
// that holds the selection (a manager that ended lets the selection go, while the root may still
// name its check window).
bool ScreenTaken(Display* x) {
    const std::string selection = "WM_S" + std::to_string(DefaultScreen(x));
    const Window owner = XGetSelectionOwner(x, XInternAtom(x, selection.c_str(), False));
    return owner != None && RootValue(x, "_NET_SUPPORTING_WM_CHECK", XA_WINDOW) == owner;
}

// The number of desktops the window manager published, 0 while there is none.
unsigned long DesktopCount(Display* x) {
    return RootValue(x, "_NET_NUMBER_OF_DESKTOPS", XA_CARDINAL).value_or(0);
}

// Asks the window manager for count desktops, as a pager does.
void AskForDesktops(Display* x, unsigned long count) {
    XEvent ask{};
    ask.xclient.type = ClientMessage;
    ask.xclient.window = DefaultRootWindow(x);
    ask.xclient.message_type = XInternAtom(x, "_NET_NUMBER_OF_DESKTOPS", False);
    ask.xclient.format = 32;
    ask.xclient.data.l[0] = static_cast<long>(count);
    XSendEvent(x, DefaultRootWindow(x), False, SubstructureNotifyMask | SubstructureRedirectMask, &ask);
    XSync(x, False);
}

}  // namespace

bool SleepStep(std::chrono::milliseconds pause) {
    std::this_thread::sleep_for(pause);
    return true;
}

bool WindowManagerCaughtUp(const std::string& display, std::chrono::milliseconds limit, const WaitStep& step) {
    const auto end = std::chrono::steady_clock::now() + limit;
    const auto until = [&](const std::function<bool()>& holds) {
        for (;;) {
            if (holds()) return true;
            if (std::chrono::steady_clock::now() > end || !step(kLookEvery)) return false;
        }
    };
    Connection x(nullptr, XCloseDisplay);
    const auto opened = [&] {
        x = Connection(XOpenDisplay(display.empty() ? nullptr : display.c_str()), XCloseDisplay);
        return x != nullptr;
    };
    if (!until(opened)) return false;
    unsigned long desktops = 0;
    if (!until([&] { return ScreenTaken(x.get()) && (desktops = DesktopCount(x.get())) > 0; })) return false;
    const auto answered = [&](unsigned long count) {
        return until([&] {
            AskForDesktops(x.get(), count);
            return DesktopCount(x.get()) == count;
        });
    };
    return answered(desktops + 1) && answered(desktops);
}

}  // namespace testsupport
