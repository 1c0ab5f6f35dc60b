// Starts a program and ends it as soon as its first large top-level window has been painted, so
// that hyperfine times exec to first paint:
//
//   bench_FirstPaint [--min-size WxH] <program> [arguments...]
//
// Run on an X display without a window manager, where the program's windows are children of the
// root window. Every such window gets a damage record when it is created; the first damage report
// of a viewable window of at least the minimum size (640x480 by default) that belongs to the
// program (_NET_WM_PID) ends the run with 0. The program is ended with SIGKILL; 1 after 30 s.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xdamage.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr auto kLimit = std::chrono::seconds(30);
constexpr int kOpenAttempts = 50;
constexpr useconds_t kOpenPauseUs = 100000;

long WindowPid(Display* display, Window window) {
    static const Atom netWmPid = XInternAtom(display, "_NET_WM_PID", False);
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    long pid = -1;
    if (XGetWindowProperty(display, window, netWmPid, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after,
                           &data) == Success &&
        data != nullptr && count == 1 && format == 32) {
        pid = *reinterpret_cast<long*>(data);
    }
    if (data != nullptr) XFree(data);
    return pid;
}

bool IsPaintedMainWindow(Display* display, Window window, pid_t pid, int minWidth, int minHeight) {
    XWindowAttributes attributes;
    if (XGetWindowAttributes(display, window, &attributes) == 0) return false;
    return attributes.map_state == IsViewable && attributes.width >= minWidth && attributes.height >= minHeight &&
           WindowPid(display, window) == pid;
}

int IgnoreErrors(Display*, XErrorEvent*) { return 0; }  // a window may vanish while we look at it

void End(pid_t pid) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

}  // namespace

int main(int argc, char** argv) {
    int first = 1, minWidth = 640, minHeight = 480;
    if (argc > 2 && std::strcmp(argv[1], "--min-size") == 0) {
        if (std::sscanf(argv[2], "%dx%d", &minWidth, &minHeight) != 2) return 2;
        first = 3;
    }
    if (first >= argc) {
        std::fprintf(stderr, "usage: bench_FirstPaint [--min-size WxH] <program> [arguments...]\n");
        return 2;
    }
    // The server may still be taking down the connections of the previous run's program.
    Display* display = nullptr;
    for (int attempt = 0; attempt < kOpenAttempts && display == nullptr; ++attempt) {
        display = XOpenDisplay(nullptr);
        if (display == nullptr) usleep(kOpenPauseUs);
    }
    int damageEvent = 0, damageError = 0;
    if (display == nullptr || !XDamageQueryExtension(display, &damageEvent, &damageError)) {
        std::fprintf(stderr, "bench_FirstPaint: no X display with the DAMAGE extension\n");
        return 2;
    }
    XSetErrorHandler(IgnoreErrors);
    XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);
    XSync(display, False);

    const pid_t pid = fork();
    if (pid == 0) {
        execv(argv[first], argv + first);
        _exit(127);
    }
    const auto end = std::chrono::steady_clock::now() + kLimit;
    while (std::chrono::steady_clock::now() < end) {
        if (XPending(display) == 0) {
            pollfd fd{ConnectionNumber(display), POLLIN, 0};
            poll(&fd, 1, 100);
            continue;
        }
        XEvent event;
        XNextEvent(display, &event);
        if (event.type == CreateNotify) {
            XDamageCreate(display, event.xcreatewindow.window, XDamageReportNonEmpty);
        } else if (event.type == damageEvent + XDamageNotify) {
            const auto* damage = reinterpret_cast<XDamageNotifyEvent*>(&event);
            if (IsPaintedMainWindow(display, damage->drawable, pid, minWidth, minHeight)) {
                End(pid);
                return 0;
            }
            XDamageSubtract(display, damage->damage, None, None);
        }
    }
    std::fprintf(stderr, "bench_FirstPaint: no painted window within 30 s\n");
    End(pid);
    return 1;
}
