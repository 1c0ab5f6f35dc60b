// The GTK 3 presentation thread: windows, pixels, shapes, input, clipboard, message boxes.
#include "platform/window/GtkBackend.h"

#include <gtk/gtk.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <map>
#include <string>
#include <mutex>
#include <thread>

#include "platform/CodePage.h"
#include "platform/DebugOutput.h"
#include "platform/WindowDialog.h"
#include "platform/window/DefaultLook.h"
#include "platform/window/GtkIcons.h"

namespace platform {

namespace {

struct Presented {
    GtkWidget* window = nullptr;
    GtkIMContext* im = nullptr;
    TopLevelState state;
    cairo_surface_t* image = nullptr;  // what is shown (key pixels already transparent)
    PixelBuffer shown;
    cairo_region_t* shape = nullptr;   // the shape last set (null: the whole window, as a new one has)
};

cairo_region_t* RegionOf(const std::vector<RECT>& rects) {
    cairo_region_t* region = cairo_region_create();
    for (const RECT& r : rects) {
        cairo_rectangle_int_t cr{r.left, r.top, r.Width(), r.Height()};
        cairo_region_union_rectangle(region, &cr);
    }
    return region;
}

// The region of pixels that are shown and take input: alpha above 0, within the window region.
cairo_region_t* OpaqueRegion(const PixelBuffer& px, const std::optional<std::vector<RECT>>& windowRegion) {
    std::vector<cairo_rectangle_int_t> runs;
    const std::uint32_t* row = px.pixels.data();
    for (int y = 0; y < px.height; ++y, row += px.width) {
        for (int x = 0; x < px.width;) {
            while (x < px.width && PixelAlpha(row[x]) == 0) ++x;
            const int start = x;
            while (x < px.width && PixelAlpha(row[x]) != 0) ++x;
            if (x > start) runs.push_back({start, y, x - start, 1});
        }
    }
    cairo_region_t* region = cairo_region_create_rectangles(runs.data(), static_cast<int>(runs.size()));
    if (windowRegion) {
        cairo_region_t* allowed = RegionOf(*windowRegion);
        cairo_region_intersect(region, allowed);
        cairo_region_destroy(allowed);
    }
    return region;
}

// Pixels outside the window's region are no part of the window. A compositor shows a window by its
// pixels' alpha rather than by its shape, so they become transparent.
void ClearOutsideRegion(PixelBuffer* px, const std::vector<RECT>& windowRegion) {
    PixelBuffer kept(px->width, px->height);
    for (const RECT& r : windowRegion) {
        const RECT inside = r.Intersect({0, 0, px->width, px->height});
        for (int y = inside.top; y < inside.bottom; ++y)
            std::copy_n(&px->At(inside.left, y), inside.Width(), &kept.At(inside.left, y));
    }
    px->pixels.swap(kept.pixels);
}

UINT VirtualKey(guint keyval) {
    switch (keyval) {
    case GDK_KEY_Return:
    case GDK_KEY_KP_Enter:
        return VK_RETURN;
    case GDK_KEY_Escape:
        return VK_ESCAPE;
    case GDK_KEY_Tab:
    case GDK_KEY_ISO_Left_Tab:
        return VK_TAB;
    case GDK_KEY_BackSpace:
        return VK_BACK;
    case GDK_KEY_Delete:
        return VK_DELETE;
    case GDK_KEY_Left:
        return VK_LEFT;
    case GDK_KEY_Right:
        return VK_RIGHT;
    case GDK_KEY_Up:
        return VK_UP;
    case GDK_KEY_Down:
        return VK_DOWN;
    case GDK_KEY_Home:
        return VK_HOME;
    case GDK_KEY_End:
        return VK_END;
    case GDK_KEY_Shift_L:
    case GDK_KEY_Shift_R:
        return VK_SHIFT;
    case GDK_KEY_Control_L:
    case GDK_KEY_Control_R:
        return VK_CONTROL;
    case GDK_KEY_space:
        return VK_SPACE;
    default:
        break;
    }
    guint32 c = gdk_keyval_to_unicode(gdk_keyval_to_upper(keyval));
    if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return c;
    return 0;
}

// The WM_CHAR that Windows makes of a key that types no text (controls and Ctrl+letter).
UINT ControlChar(guint keyval, bool ctrl) {
    switch (keyval) {
    case GDK_KEY_Return:
    case GDK_KEY_KP_Enter:
        return '\r';
    case GDK_KEY_Escape:
        return 0x1B;
    case GDK_KEY_Tab:
        return '\t';
    case GDK_KEY_BackSpace:
        return 0x08;
    default:
        break;
    }
    guint32 c = gdk_keyval_to_unicode(gdk_keyval_to_upper(keyval));
    if (ctrl && c >= 'A' && c <= 'Z') return c - 0x40;
    return 0;
}

#ifdef GDK_WINDOWING_X11
XErrorHandler gdkErrorHandler = nullptr;

// GDK ends the program on any X error it was not told to expect. A window that another client took
// away is no such reason: a tray that quits destroys the icon embedded in it, and GDK may still touch
// that window before it learns of the loss. Those errors are logged and passed by; others go to GDK.
int OnXError(Display* display, XErrorEvent* error) {
    if (error->error_code == BadWindow) {
        OutputDebugString("X: window " + std::to_string(error->resourceid) + " was gone (request " +
                          std::to_string(error->request_code) + ")");
        return 0;
    }
    return gdkErrorHandler(display, error);
}

void PassGoneWindowErrors() {
    if (!GDK_IS_X11_DISPLAY(gdk_display_get_default())) return;
    XErrorHandler previous = XSetErrorHandler(OnXError);
    if (previous != OnXError) gdkErrorHandler = previous;
}
#else
void PassGoneWindowErrors() {}
#endif

// The toolkit's first window costs the most by far: GTK reads its settings and theme and sets up the
// window class with it. Done as soon as GTK runs, it overlaps what the program does before it asks
// for a window (decoding its pictures, reading its documents) instead of holding up the first frame.
void PrepareFirstWindow() {
    gtk_settings_get_default();
    g_type_class_unref(g_type_class_ref(GTK_TYPE_WINDOW));
}

}  // namespace

struct Overlay {
    HWND host = 0;
    GtkWidget* window = nullptr;
};

struct OpenMessageBox {
    GtkWidget* box = nullptr;
    std::function<void(int)> done;
};

std::atomic<GtkBackend*> g_current{nullptr};

struct GtkBackend::Impl {
    std::thread thread;
    std::vector<Overlay> overlays;  // presentation thread only
    std::vector<std::function<void()>> shutdownHooks;  // presentation thread only
    std::vector<OpenMessageBox> messageBoxes;  // presentation thread only
    std::vector<GtkWidget*> folderChoosers;     // presentation thread only
    std::vector<HWND> zorder;                   // the layer's top-levels, top first; presentation thread only
    GMainContext* context = nullptr;
    GMainLoop* loop = nullptr;
    std::map<HWND, Presented> windows;  // presentation thread only
    std::unique_ptr<GtkTrayIcons> tray;  // presentation thread only, while GTK runs
    bool composited = false;
    RECT workArea{0, 0, 1280, 1024};
    std::mutex mutex;
    std::condition_variable cv;
    bool started = false;
    bool ok = false;
    // Each window's newest frame not yet shown (guarded by mutex): a frame overtaken by a later one
    // before its turn is skipped, so a presentation thread slower than the painting catches up.
    std::map<HWND, std::shared_ptr<PixelBuffer>> newestFrames;
    bool firstFrameShown = false;                       // presentation thread only
    std::deque<std::function<void()>> afterFirstFrame;  // presentation thread only

    // Runs fn on the presentation thread without waiting.
    void Post(std::function<void()> fn) {
        auto* heap = new std::function<void()>(std::move(fn));
        g_main_context_invoke_full(
            context, G_PRIORITY_DEFAULT,
            [](gpointer data) -> gboolean {
                (*static_cast<std::function<void()>*>(data))();
                return G_SOURCE_REMOVE;
            },
            heap, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
    }

    void RunAndWait(std::function<void()> fn) {
        std::mutex m;
        std::condition_variable done;
        bool finished = false;
        Post([&] {
            fn();
            std::lock_guard<std::mutex> lock(m);
            finished = true;
            done.notify_all();
        });
        std::unique_lock<std::mutex> lock(m);
        done.wait(lock, [&] { return finished; });
    }

    // The one place that ends the presentation thread: quits its loop where one runs, then joins it.
    // Where GTK could not start, the thread has ended by itself and there is no loop to quit.
    void StopThread() {
        if (loop) Post([this] { g_main_loop_quit(loop); });
        thread.join();
    }

    // Runs fn now when the first frame is out and nothing waits before it, else queues it.
    void RunAfterFirstFrame(std::function<void()> fn) {
        if (firstFrameShown && afterFirstFrame.empty()) fn();
        else afterFirstFrame.push_back(std::move(fn));
    }

    // A window has drawn its first picture: what waited for it runs once the frame is on its way to
    // the screen and nothing more urgent is pending; it is dropped when the back end ends first.
    void FirstFrameShown() {
        if (firstFrameShown) return;
        firstFrameShown = true;
        g_idle_add_full(
            G_PRIORITY_LOW,
            [](gpointer data) -> gboolean {
                auto* self = static_cast<Impl*>(data);
                gdk_display_flush(gdk_display_get_default());
                while (!self->afterFirstFrame.empty() && g_main_loop_is_running(self->loop)) {
                    std::function<void()> fn = std::move(self->afterFirstFrame.front());
                    self->afterFirstFrame.pop_front();
                    fn();
                }
                self->afterFirstFrame.clear();
                return G_SOURCE_REMOVE;
            },
            this, nullptr);
    }

    Presented* Find(HWND h) {
        auto it = windows.find(h);
        return it == windows.end() ? nullptr : &it->second;
    }

    HWND HwndOf(GtkWidget* w) {
        for (auto& [h, p] : windows) {
            if (p.window == w) return h;
        }
        return 0;
    }

    void Create(HWND h) {
        Presented& p = windows[h];
        p.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        GtkWindow* win = GTK_WINDOW(p.window);
        gtk_window_set_decorated(win, FALSE);
        gtk_widget_set_app_paintable(p.window, TRUE);
        GdkScreen* screen = gtk_widget_get_screen(p.window);
        if (composited) {
            if (GdkVisual* rgba = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(p.window, rgba);
        }
        gtk_widget_add_events(p.window, GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK | GDK_POINTER_MOTION_MASK |
                                            GDK_LEAVE_NOTIFY_MASK | GDK_KEY_PRESS_MASK | GDK_KEY_RELEASE_MASK |
                                            GDK_FOCUS_CHANGE_MASK | GDK_SCROLL_MASK);
        p.im = gtk_im_multicontext_new();
        g_signal_connect(p.im, "commit", G_CALLBACK(+[](GtkIMContext*, gchar* text, gpointer) { DeliverText(text); }),
                         nullptr);
        g_signal_connect(p.window, "realize", G_CALLBACK(+[](GtkWidget* w, gpointer data) {
                             auto* self = static_cast<Impl*>(data);
                             if (Presented* pr = self->Find(self->HwndOf(w))) {
                                 gtk_im_context_set_client_window(pr->im, gtk_widget_get_window(w));
                             }
                         }),
                         this);
        g_signal_connect(p.window, "draw", G_CALLBACK(+[](GtkWidget* w, cairo_t* cr, gpointer data) -> gboolean {
                             auto* self = static_cast<Impl*>(data);
                             Presented* pr = self->Find(self->HwndOf(w));
                             cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
                             if (pr && pr->image) {
                                 cairo_set_source_surface(cr, pr->image, 0, 0);
                             } else {
                                 cairo_set_source_rgba(cr, 0, 0, 0, 0);
                             }
                             cairo_paint(cr);
                             if (pr && pr->image) self->FirstFrameShown();
                             return TRUE;
                         }),
                         this);
        auto mouse = +[](GtkWidget* w, GdkEvent* e, gpointer data) -> gboolean {
            auto* self = static_cast<Impl*>(data);
            HWND h = self->HwndOf(w);
            if (!h) return FALSE;
            return self->Mouse(h, e);
        };
        g_signal_connect(p.window, "button-press-event", G_CALLBACK(mouse), this);
        g_signal_connect(p.window, "button-release-event", G_CALLBACK(mouse), this);
        g_signal_connect(p.window, "motion-notify-event", G_CALLBACK(mouse), this);
        g_signal_connect(p.window, "leave-notify-event", G_CALLBACK(mouse), this);
        auto key = +[](GtkWidget* w, GdkEventKey* e, gpointer data) -> gboolean {
            auto* self = static_cast<Impl*>(data);
            Presented* pr = self->Find(self->HwndOf(w));
            if (!pr) return FALSE;
            self->Key(*pr, e);
            return TRUE;
        };
        g_signal_connect(p.window, "key-press-event", G_CALLBACK(key), this);
        g_signal_connect(p.window, "key-release-event", G_CALLBACK(key), this);
        g_signal_connect(p.window, "focus-in-event", G_CALLBACK(+[](GtkWidget* w, GdkEvent*, gpointer data) -> gboolean {
                             auto* self = static_cast<Impl*>(data);
                             HWND h = self->HwndOf(w);
                             if (Presented* pr = self->Find(h)) gtk_im_context_focus_in(pr->im);
                             return FALSE;
                         }),
                         this);
        // The window manager puts a window it maps on top, over the overlays shown meanwhile (a page
        // that loaded while the launcher sat in the tray): each overlay goes back above its host.
        g_signal_connect(p.window, "map-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                             auto* self = static_cast<Impl*>(data);
                             if (!self->overlays.empty()) self->Restack();
                             return FALSE;
                         }),
                         this);
        g_signal_connect(p.window, "delete-event", G_CALLBACK(+[](GtkWidget* w, GdkEvent*, gpointer data) -> gboolean {
                             auto* self = static_cast<Impl*>(data);
                             if (HWND h = self->HwndOf(w)) DeliverClose(h);
                             return TRUE;
                         }),
                         this);
        // The window's native side is made now, while the program is still building its window, so
        // that showing it later only maps it.
        gtk_widget_realize(p.window);
    }

    gboolean Mouse(HWND h, GdkEvent* e) {
        double rx = 0, ry = 0;
        gdk_event_get_root_coords(e, &rx, &ry);
        POINT screen{int(rx), int(ry)};
        GdkModifierType mods{};
        gdk_event_get_state(e, &mods);
        WPARAM keys = (mods & GDK_BUTTON1_MASK ? MK_LBUTTON : 0) | (mods & GDK_BUTTON3_MASK ? MK_RBUTTON : 0) |
                      (mods & GDK_SHIFT_MASK ? MK_SHIFT : 0) | (mods & GDK_CONTROL_MASK ? MK_CONTROL : 0);
        switch (e->type) {
        case GDK_BUTTON_PRESS: {
            guint b = e->button.button;
            if (b == 1) DeliverMouse(h, WM_LBUTTONDOWN, screen, keys | MK_LBUTTON);
            if (b == 3) DeliverMouse(h, WM_RBUTTONDOWN, screen, keys | MK_RBUTTON);
            if (b == 2) DeliverMouse(h, WM_MBUTTONDOWN, screen, keys | MK_MBUTTON);
            return TRUE;
        }
        case GDK_BUTTON_RELEASE: {
            guint b = e->button.button;
            if (b == 1) DeliverMouse(h, WM_LBUTTONUP, screen, keys & ~WPARAM(MK_LBUTTON));
            if (b == 3) DeliverMouse(h, WM_RBUTTONUP, screen, keys & ~WPARAM(MK_RBUTTON));
            if (b == 2) DeliverMouse(h, WM_MBUTTONUP, screen, keys);
            return TRUE;
        }
        case GDK_MOTION_NOTIFY:
            DeliverMouse(h, WM_MOUSEMOVE, screen, keys);
            return TRUE;
        case GDK_LEAVE_NOTIFY:
            if (e->crossing.mode == GDK_CROSSING_NORMAL) DeliverMouse(h, WM_MOUSELEAVE, screen, keys);
            return TRUE;
        default:
            return FALSE;
        }
    }

    void Key(Presented& p, GdkEventKey* e) {
        bool press = e->type == GDK_KEY_PRESS;
        bool ctrl = (e->state & GDK_CONTROL_MASK) != 0;
        UINT vk = VirtualKey(e->keyval);
        UINT ch = press ? ControlChar(e->keyval, ctrl) : 0;
        if (vk) DeliverKey(press ? WM_KEYDOWN : WM_KEYUP, vk, ch);
        // Text goes through the input method (which may compose it) unless it is a control key.
        if (!ch && !ctrl) gtk_im_context_filter_keypress(p.im, e);
    }

    void Apply(const TopLevelState& s) {
        Presented* p = Find(s.hwnd);
        if (!p) {
            Create(s.hwnd);
            p = Find(s.hwnd);
        }
        bool iconChanged = p->state.icon != s.icon;
        p->state = s;
        GtkWindow* win = GTK_WINDOW(p->window);
        if (iconChanged) {
            GdkPixbuf* icon = IconPixbuf(s.icon);
            gtk_window_set_icon(win, icon);
            if (icon) g_object_unref(icon);
        }
        std::string title = AnsiToUtf8(s.title);
        gtk_window_set_title(win, title.c_str());
        gtk_window_set_keep_above(win, s.topmost);
        if (Presented* owner = Find(s.owner)) gtk_window_set_transient_for(win, GTK_WINDOW(owner->window));
        int w = std::max(1, s.rect.Width()), h = std::max(1, s.rect.Height());
        gtk_widget_set_size_request(p->window, w, h);
        gtk_window_resize(win, w, h);
        gtk_window_move(win, s.rect.left, s.rect.top);
        if (s.visible && !gtk_widget_get_visible(p->window)) {
            gtk_widget_show(p->window);
            if (GdkWindow* gw = gtk_widget_get_window(p->window)) gdk_window_move(gw, s.rect.left, s.rect.top);
        }
        if (!s.visible && gtk_widget_get_visible(p->window)) gtk_widget_hide(p->window);
        Reshape(*p);
        UpdateOverlays();
    }

    void UpdateOverlays() {
        bool shownNow = false;
        for (Overlay& o : overlays) {
            RECT r = GetWindowRect(o.host);
            HWND top = GetTopLevel(o.host);
            Presented* p = Find(top);
            bool visible = IsWindowVisible(o.host) && !IsIconic(top) && p && p->state.visible && !r.IsEmpty();
            if (p) gtk_window_set_transient_for(GTK_WINDOW(o.window), GTK_WINDOW(p->window));
            gtk_widget_set_size_request(o.window, std::max(1, r.Width()), std::max(1, r.Height()));
            gtk_window_resize(GTK_WINDOW(o.window), std::max(1, r.Width()), std::max(1, r.Height()));
            gtk_window_move(GTK_WINDOW(o.window), r.left, r.top);
            if (visible && !gtk_widget_get_visible(o.window)) {
                gtk_widget_show_all(o.window);
                shownNow = true;
            }
            if (!visible && gtk_widget_get_visible(o.window)) gtk_widget_hide(o.window);
            if (visible) {
                if (GdkWindow* gw = gtk_widget_get_window(o.window)) gdk_window_move(gw, r.left, r.top);
            }
        }
        if (shownNow) Restack();
    }

    // The layer's order on the screen, each overlay right above its host. X knows nothing of an
    // overlay's place in that order, and a window manager may take "above the host" for "on top", so
    // the windows are raised from the bottom up, each followed by its overlays: a box opened over the
    // host stays over the page. GTK's own dialogs (message boxes, folder choosers) stand outside the
    // layer's order and stay on top.
    void Restack() {
        auto raise = [](GtkWidget* w) {
            if (gtk_widget_get_realized(w) && gtk_widget_get_visible(w)) gdk_window_raise(gtk_widget_get_window(w));
        };
        for (auto it = zorder.rbegin(); it != zorder.rend(); ++it) {
            Presented* p = Find(*it);
            if (!p) continue;
            raise(p->window);
            for (Overlay& o : overlays) {
                if (GetTopLevel(o.host) == *it) raise(o.window);
            }
        }
        for (const OpenMessageBox& box : messageBoxes) raise(box.box);
        for (GtkWidget* chooser : folderChoosers) raise(chooser);
    }

    // Answers a message box and closes it.
    void AnswerMessageBox(GtkWidget* box, int answer) {
        for (auto it = messageBoxes.begin(); it != messageBoxes.end(); ++it) {
            if (it->box != box) continue;
            auto done = std::move(it->done);
            messageBoxes.erase(it);
            done(answer);
            gtk_widget_destroy(box);
            return;
        }
    }

    // Whether frame is its window's newest, which it then stops being.
    bool TakeIfNewest(HWND h, const std::shared_ptr<PixelBuffer>& frame) {
        std::lock_guard<std::mutex> lock(mutex);
        const auto newest = newestFrames.find(h);
        if (newest == newestFrames.end() || newest->second != frame) return false;
        newestFrames.erase(newest);
        return true;
    }

    void Show(HWND h, const std::shared_ptr<PixelBuffer>& pixels) {
        if (!TakeIfNewest(h, pixels)) return;
        Presented* p = Find(h);
        if (!p) return;
        p->shown = std::move(*pixels);
        if (p->state.colorKey) {
            for (auto& px : p->shown.pixels) {
                if (PixelColor(px) == *p->state.colorKey) px = 0;
            }
        } else if (!p->state.layered) {
            for (auto& px : p->shown.pixels) px |= 0xFF000000u;
        }
        if (p->state.region) ClearOutsideRegion(&p->shown, *p->state.region);
        if (p->image) cairo_surface_destroy(p->image);
        p->image = cairo_image_surface_create_for_data(reinterpret_cast<unsigned char*>(p->shown.pixels.data()),
                                                       CAIRO_FORMAT_ARGB32, p->shown.width, p->shown.height,
                                                       p->shown.width * 4);
        Reshape(*p);
        gtk_widget_queue_draw(p->window);
        UpdateOverlays();
    }

    // The shape goes to the window (and so to the X server and the compositor) only when it changes:
    // most frames change pixels, not where the window is.
    void Reshape(Presented& p) {
        if (!gtk_widget_get_realized(p.window) && !p.image) return;
        const bool cut = (p.state.layered || p.state.colorKey || p.state.region) && p.image;
        cairo_region_t* region = cut ? OpaqueRegion(p.shown, p.state.region) : nullptr;
        if (cairo_region_equal(region, p.shape)) {
            if (region) cairo_region_destroy(region);
            return;
        }
        if (!composited || !region) gtk_widget_shape_combine_region(p.window, region);
        gtk_widget_input_shape_combine_region(p.window, region);
        if (p.shape) cairo_region_destroy(p.shape);
        p.shape = region;
    }

    void Destroy(HWND h) {
        Presented* p = Find(h);
        if (!p) return;
        if (p->im) g_object_unref(p->im);
        gtk_widget_destroy(p->window);
        if (p->image) cairo_surface_destroy(p->image);
        if (p->shape) cairo_region_destroy(p->shape);
        windows.erase(h);
    }
};

GtkBackend::GtkBackend() : impl_(std::make_unique<Impl>()) {}

std::unique_ptr<GtkBackend> GtkBackend::Start() {
    if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY")) return nullptr;
    std::unique_ptr<GtkBackend> backend(new GtkBackend);
    Impl* impl = backend->impl_.get();
    impl->thread = std::thread([impl] {
        // GDK attaches its event sources to the global default context: this thread runs it.
        GMainContext* context = g_main_context_default();
        g_main_context_acquire(context);
        bool ok = gtk_init_check(nullptr, nullptr);
        {
            std::lock_guard<std::mutex> lock(impl->mutex);
            impl->context = context;
            impl->ok = ok;
            if (ok) {
                PassGoneWindowErrors();
                GdkScreen* screen = gdk_screen_get_default();
                impl->composited = gdk_screen_is_composited(screen);
                GdkMonitor* monitor = gdk_display_get_primary_monitor(gdk_display_get_default());
                if (!monitor) monitor = gdk_display_get_monitor(gdk_display_get_default(), 0);
                if (monitor) {
                    GdkRectangle area;
                    gdk_monitor_get_workarea(monitor, &area);
                    impl->workArea = {area.x, area.y, area.x + area.width, area.y + area.height};
                }
                impl->loop = g_main_loop_new(context, FALSE);
                impl->tray = std::make_unique<GtkTrayIcons>();
            }
            impl->started = true;
            impl->cv.notify_all();
        }
        if (ok) {
            PrepareFirstWindow();
            g_main_loop_run(impl->loop);
        }
        // Leave nothing behind on this thread's context.
        impl->tray.reset();
        for (Overlay& o : impl->overlays) gtk_widget_destroy(o.window);
        impl->overlays.clear();
        for (auto it = impl->windows.begin(); it != impl->windows.end();) impl->Destroy((it++)->first);
        while (g_main_context_iteration(context, FALSE)) {
        }
        for (auto& hook : impl->shutdownHooks) hook();
        impl->shutdownHooks.clear();
        while (g_main_context_iteration(context, FALSE)) {
        }
        // A box still open is gone with the back end: its caller stops waiting.
        while (!impl->messageBoxes.empty()) impl->AnswerMessageBox(impl->messageBoxes.front().box, IDCANCEL);
        if (impl->loop) g_main_loop_unref(impl->loop);
        g_main_context_release(context);
    });
    {
        std::unique_lock<std::mutex> lock(impl->mutex);
        impl->cv.wait(lock, [impl] { return impl->started; });
    }
    // The thread that could not open a display ends by itself; the back end's end joins it.
    if (!impl->ok) return nullptr;
    InstallDefaultLook();
    SetWindowBackend(backend.get());
    g_current = backend.get();
    return backend;
}

GtkBackend::~GtkBackend() {
    GtkBackend* self = this;
    if (g_current.compare_exchange_strong(self, nullptr)) SetWindowBackend(nullptr);
    impl_->StopThread();
}

void GtkBackend::TopLevelChanged(const TopLevelState& state) {
    impl_->Post([impl = impl_.get(), state] { impl->Apply(state); });
}

void GtkBackend::NotifyIconChanged(const NotifyIconState& state) {
    // The tray is gone once GTK shuts down, while late changes may still be drained.
    impl_->Post([impl = impl_.get(), state] {
        if (impl->tray) impl->tray->Apply(state);
    });
}

void GtkBackend::NotifyIconRemoved(HWND hwnd, UINT id) {
    impl_->Post([impl = impl_.get(), hwnd, id] {
        if (impl->tray) impl->tray->Remove(hwnd, id);
    });
}

void GtkBackend::TopLevelDestroyed(HWND hwnd) {
    impl_->Post([impl = impl_.get(), hwnd] { impl->Destroy(hwnd); });
}

void GtkBackend::Present(HWND hwnd, PixelBuffer pixels) {
    // The snapshot itself goes to the presentation thread: a frame is copied once, off the surface.
    auto frame = std::make_shared<PixelBuffer>(std::move(pixels));
    {
        std::lock_guard<std::mutex> lock(impl_->mutex);
        impl_->newestFrames[hwnd] = frame;
    }
    impl_->Post([impl = impl_.get(), hwnd, frame] { impl->Show(hwnd, frame); });
}

void GtkBackend::Restacked(const std::vector<HWND>& order) {
    impl_->Post([impl = impl_.get(), order] {
        impl->zorder = order;
        impl->Restack();
    });
}

RECT GtkBackend::WorkArea() {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->workArea;
}

bool GtkBackend::Composited() const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->composited;
}

std::optional<std::string> GtkBackend::ReadClipboardUtf8() {
    std::string text;
    impl_->RunAndWait([&] {
        gchar* t = gtk_clipboard_wait_for_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
        if (t) {
            text = t;
            g_free(t);
        }
    });
    return text;
}

void GtkBackend::WriteClipboardUtf8(const std::string& text) {
    impl_->RunAndWait([&] {
        GtkClipboard* cb = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
        if (text.empty()) {
            gtk_clipboard_clear(cb);
        } else {
            gtk_clipboard_set_text(cb, text.c_str(), int(text.size()));
            gtk_clipboard_store(cb);
        }
    });
}

bool GtkBackend::ShowMessageBox(const std::string& text, const std::string& caption, UINT type,
                                std::function<void(int)> done) {
    impl_->Post([impl = impl_.get(), text, caption, type, done] {
        bool okCancel = (type & 0xF) == MB_OKCANCEL;
        GtkWidget* box = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_INFO,
                                                okCancel ? GTK_BUTTONS_OK_CANCEL : GTK_BUTTONS_OK, "%s", text.c_str());
        gtk_window_set_title(GTK_WINDOW(box), caption.c_str());
        gtk_window_set_position(GTK_WINDOW(box), GTK_WIN_POS_CENTER);
        impl->messageBoxes.push_back({box, done});
        g_signal_connect(box, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer data) {
                             static_cast<Impl*>(data)->AnswerMessageBox(GTK_WIDGET(d),
                                                                        response == GTK_RESPONSE_OK ? IDOK : IDCANCEL);
                         }),
                         impl);
        gtk_widget_show_all(box);
    });
    return true;
}

bool GtkBackend::ShowFolderChooser(const std::string& title, const std::string& initial,
                                   std::function<void(std::optional<std::string>)> done) {
    impl_->Post([impl = impl_.get(), title, initial, done] {
        GtkWidget* chooser = gtk_file_chooser_dialog_new(title.c_str(), nullptr, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER,
                                                         "_Cancel", GTK_RESPONSE_CANCEL, "_Select", GTK_RESPONSE_ACCEPT,
                                                         nullptr);
        gtk_window_set_position(GTK_WINDOW(chooser), GTK_WIN_POS_CENTER);
        if (!initial.empty()) gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser), initial.c_str());
        using Done = std::function<void(std::optional<std::string>)>;
        g_signal_connect_data(chooser, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer data) {
                                  std::optional<std::string> folder;
                                  if (response == GTK_RESPONSE_ACCEPT) {
                                      if (gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(d))) {
                                          folder = name;
                                          g_free(name);
                                      }
                                  }
                                  (*static_cast<Done*>(data))(folder);
                                  gtk_widget_destroy(GTK_WIDGET(d));
                              }),
                              new Done(done), [](gpointer data, GClosure*) { delete static_cast<Done*>(data); },
                              GConnectFlags(0));
        impl->folderChoosers.push_back(chooser);
        g_signal_connect(chooser, "destroy", G_CALLBACK(+[](GtkWidget* w, gpointer data) {
                             auto& list = static_cast<Impl*>(data)->folderChoosers;
                             list.erase(std::remove(list.begin(), list.end(), w), list.end());
                         }),
                         impl);
        gtk_widget_show_all(chooser);
    });
    return true;
}

void GtkBackend::RunOnGtkThread(std::function<void()> fn) { impl_->RunAndWait(std::move(fn)); }

void GtkBackend::PostToGtkThread(std::function<void()> fn) { impl_->Post(std::move(fn)); }

void GtkBackend::PostAfterFirstFrame(std::function<void()> fn) {
    impl_->Post([impl = impl_.get(), fn = std::move(fn)]() mutable { impl->RunAfterFirstFrame(std::move(fn)); });
}

GtkBackend* GtkBackend::Current() { return g_current; }

void GtkBackend::AttachOverlay(HWND host, GtkWidget* widget) {
    Overlay o;
    o.host = host;
    o.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_decorated(GTK_WINDOW(o.window), FALSE);
    // A page that appears (a news page loaded) must not take the keyboard from what is typed into its host.
    gtk_window_set_focus_on_map(GTK_WINDOW(o.window), FALSE);
    gtk_container_add(GTK_CONTAINER(o.window), widget);
    impl_->overlays.push_back(o);
    impl_->UpdateOverlays();
}

void GtkBackend::DetachOverlay(HWND host) {
    auto& list = impl_->overlays;
    for (auto it = list.begin(); it != list.end(); ++it) {
        if (it->host == host) {
            gtk_widget_destroy(it->window);
            list.erase(it);
            return;
        }
    }
}

void GtkBackend::AtShutdown(std::function<void()> fn) { impl_->shutdownHooks.push_back(std::move(fn)); }

void GtkBackend::RefreshOverlays() {
    impl_->Post([impl = impl_.get()] { impl->UpdateOverlays(); });
}

void GtkBackend::Flush() {
    impl_->RunAndWait([] {});
}

}  // namespace platform
