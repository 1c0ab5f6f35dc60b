// Stand-in for the browser library ZeZoruvid: an off-screen browser over WebKitGTK (see README.md).
//
// GTK is single-threaded, so every GTK and WebKit call runs on one thread: the thread that
// already runs the default main context (the window layer's presentation thread), or a thread of
// this library that initialises GTK and runs its main loop. Callers block until their call has
// run there. Listener callbacks never run on that thread: they are queued and delivered by
// ZeZoruvid_Message_Process on the caller's thread, so that a listener may send window messages
// to its owner without any risk of a deadlock.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ui/IVxJSListener.h"

namespace {

// ----- the GTK thread -----

std::mutex g_startMutex;
bool g_gtkReady = false;
bool g_gtkFailed = false;

// The GTK thread this library started, ended and joined when the library is unloaded.
struct OwnGtkThread {
    std::thread thread;
    ~OwnGtkThread() {
        if (!thread.joinable()) return;
        g_main_context_invoke(
            nullptr, [](gpointer) -> gboolean {
                gtk_main_quit();
                return G_SOURCE_REMOVE;
            },
            nullptr);
        thread.join();
    }
};
OwnGtkThread g_gtkThread;

void StartOwnGtkThread() {
    std::condition_variable cv;
    std::unique_lock lock(g_startMutex);
    g_gtkThread.thread = std::thread([&cv] {
        bool ok = gtk_init_check(nullptr, nullptr);
        {
            std::lock_guard inner(g_startMutex);
            g_gtkReady = ok;
            g_gtkFailed = !ok;
        }
        cv.notify_all();
        if (ok) gtk_main();
    });
    cv.wait(lock, [] { return g_gtkReady || g_gtkFailed; });
}

// True when GTK runs somewhere in the process (started here if nobody else did).
bool EnsureGtk() {
    {
        std::lock_guard lock(g_startMutex);
        if (g_gtkReady) return true;
        if (g_gtkFailed) return false;
        if (gdk_display_get_default() != nullptr) {  // the window layer already runs GTK
            g_gtkReady = true;
            return true;
        }
    }
    StartOwnGtkThread();
    std::lock_guard lock(g_startMutex);
    return g_gtkReady;
}

struct Call {
    std::function<void()> fn;
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;
};

gboolean RunCall(gpointer data) {
    auto* call = static_cast<Call*>(data);
    call->fn();
    std::lock_guard lock(call->mutex);
    call->done = true;
    call->cv.notify_all();
    return G_SOURCE_REMOVE;
}

// Runs fn on the GTK thread and waits for it.
void OnGtk(std::function<void()> fn) {
    GMainContext* context = g_main_context_default();
    if (g_main_context_is_owner(context)) {
        fn();
        return;
    }
    Call call;
    call.fn = std::move(fn);
    g_main_context_invoke(context, RunCall, &call);
    std::unique_lock lock(call.mutex);
    call.cv.wait(lock, [&call] { return call.done; });
}

// ----- one browser -----

struct Pending {
    enum Kind { Log, LoadEnd, PageText } kind;
    std::string text;
    int logKind = kBrowserLogLoadFailed;  // of a Log
};

struct Browser {
    GtkWidget* window = nullptr;  // GtkOffscreenWindow
    WebKitWebView* view = nullptr;
    int x = 0, y = 0, width = 0, height = 0;
    IVxJSListener* listener = nullptr;
    bool shown = false;

    std::mutex mutex;  // guards what the GTK thread and the caller share below
    std::deque<Pending> pending;
    std::vector<std::uint32_t> frame;  // the last picture handed out
    bool fetching = false;
};

std::mutex g_browsersMutex;
std::vector<Browser*> g_browsers;

bool IsBrowser(void* handle) {
    std::lock_guard lock(g_browsersMutex);
    return std::find(g_browsers.begin(), g_browsers.end(), handle) != g_browsers.end();
}

void Queue(Browser* b, Pending::Kind kind, std::string text, int logKind = kBrowserLogLoadFailed) {
    std::lock_guard lock(b->mutex);
    b->pending.push_back({kind, std::move(text), logKind});
}

void OnLoadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    auto* b = static_cast<Browser*>(data);
    if (event == WEBKIT_LOAD_COMMITTED) {
        // The address a page ends on is what a web login hands to the program.
        const char* uri = webkit_web_view_get_uri(view);
        if (uri != nullptr) Queue(b, Pending::PageText, uri);
    } else if (event == WEBKIT_LOAD_FINISHED) {
        Queue(b, Pending::LoadEnd, {});
    }
}

// The address is left out: addresses of a web login carry its token.
gboolean OnLoadFailed(WebKitWebView*, WebKitLoadEvent, gchar*, GError* error, gpointer data) {
    Queue(static_cast<Browser*>(data), Pending::Log, std::string("load failed: ") + (error ? error->message : ""));
    return FALSE;
}

// window.webkit.messageHandlers.zezoruvid.postMessage(text): a page hands a text to the program.
void OnScriptMessage(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    if (!jsc_value_is_string(value)) return;
    gchar* text = jsc_value_to_string(value);
    Queue(static_cast<Browser*>(data), Pending::PageText, text);
    g_free(text);
}

// Every page's console writes also go to the library, as "<BrowserLogKind> <text>".
constexpr const char* kConsoleScript =
    "(function() {"
    "  var library = window.webkit.messageHandlers.zezoruvidconsole;"
    "  [['log', 1], ['info', 1], ['debug', 1], ['warn', 2], ['error', 3]].forEach(function(level) {"
    "    var original = console[level[0]];"
    "    console[level[0]] = function() {"
    "      try { library.postMessage(level[1] + ' ' + Array.prototype.map.call(arguments, String).join(' ')); }"
    "      catch (e) {}"
    "      return original.apply(console, arguments);"
    "    };"
    "  });"
    "})();";

void OnConsoleMessage(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    if (!jsc_value_is_string(value)) return;
    gchar* message = jsc_value_to_string(value);
    char* text = nullptr;
    const long kind = std::strtol(message, &text, 10);
    if (*text == ' ') ++text;
    Queue(static_cast<Browser*>(data), Pending::Log, text, static_cast<int>(kind));
    g_free(message);
}

// The library's own web context (GTK thread only). WebKit's default context would be torn down by
// an exit handler on the main thread, which WebKit refuses for objects of another thread.
WebKitWebContext* Context() {
    static WebKitWebContext* context = webkit_web_context_new_ephemeral();
    return context;
}

void CreateOnGtk(Browser* b, const std::string& url) {
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    g_signal_connect(content, "script-message-received::zezoruvid", G_CALLBACK(OnScriptMessage), b);
    webkit_user_content_manager_register_script_message_handler(content, "zezoruvid");
    g_signal_connect(content, "script-message-received::zezoruvidconsole", G_CALLBACK(OnConsoleMessage), b);
    webkit_user_content_manager_register_script_message_handler(content, "zezoruvidconsole");
    WebKitUserScript* console = webkit_user_script_new(kConsoleScript, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                                       WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, console);
    webkit_user_script_unref(console);
    b->view = WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", Context(), "user-content-manager", content, nullptr));
    g_object_unref(content);
    g_signal_connect(b->view, "load-changed", G_CALLBACK(OnLoadChanged), b);
    g_signal_connect(b->view, "load-failed", G_CALLBACK(OnLoadFailed), b);
    b->window = gtk_offscreen_window_new();
    gtk_window_set_default_size(GTK_WINDOW(b->window), std::max(b->width, 1), std::max(b->height, 1));
    gtk_widget_set_size_request(GTK_WIDGET(b->view), std::max(b->width, 1), std::max(b->height, 1));
    gtk_container_add(GTK_CONTAINER(b->window), GTK_WIDGET(b->view));
    gtk_widget_show_all(b->window);
    gtk_widget_grab_focus(GTK_WIDGET(b->view));
    webkit_web_view_load_uri(b->view, url.c_str());
}

// The offscreen window's picture as 32-bit pixels (blue, green, red, alpha in memory), top row first.
std::vector<std::uint32_t> SnapshotOnGtk(Browser* b) {
    std::vector<std::uint32_t> out(std::size_t(b->width) * b->height, 0xFFFFFFFFu);
    cairo_surface_t* source = gtk_offscreen_window_get_surface(GTK_OFFSCREEN_WINDOW(b->window));
    if (source == nullptr || out.empty()) return out;
    // The offscreen surface may live in the display server: paint it into an image of our own.
    cairo_surface_t* image = cairo_image_surface_create_for_data(reinterpret_cast<unsigned char*>(out.data()),
                                                                 CAIRO_FORMAT_ARGB32, b->width, b->height,
                                                                 b->width * 4);
    cairo_t* cr = cairo_create(image);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_surface(cr, source, 0, 0);
    cairo_paint(cr);
    cairo_destroy(cr);
    cairo_surface_flush(image);
    cairo_surface_destroy(image);
    return out;
}

// ----- input -----

constexpr unsigned kMouseMove = 0x200, kLDown = 0x201, kLUp = 0x202, kRDown = 0x204, kRUp = 0x205,
                   kMDown = 0x207, kMUp = 0x208, kWheel = 0x20A;
constexpr unsigned kKeyDown = 0x100, kKeyUp = 0x101, kChar = 0x102, kSysKeyDown = 0x104, kSysKeyUp = 0x105;
constexpr unsigned kImeComposition = 0x10F;

GdkEvent* NewEvent(Browser* b, GdkEventType type) {
    GdkEvent* ev = gdk_event_new(type);
    GdkWindow* window = gtk_widget_get_window(GTK_WIDGET(b->view));
    ev->any.window = GDK_WINDOW(g_object_ref(window));
    ev->any.send_event = TRUE;
    GdkSeat* seat = gdk_display_get_default_seat(gdk_window_get_display(window));
    gdk_event_set_device(ev, type == GDK_KEY_PRESS || type == GDK_KEY_RELEASE ? gdk_seat_get_keyboard(seat)
                                                                              : gdk_seat_get_pointer(seat));
    return ev;
}

void Dispatch(Browser* b, GdkEvent* ev) {
    gtk_widget_event(GTK_WIDGET(b->view), ev);
    gdk_event_free(ev);
}

void MouseOnGtk(Browser* b, unsigned message, unsigned wParam, long lParam) {
    double px = double(std::int16_t(lParam & 0xFFFF)) - b->x;
    double py = double(std::int16_t((lParam >> 16) & 0xFFFF)) - b->y;
    guint state = ((wParam & 1) ? GDK_BUTTON1_MASK : 0) | ((wParam & 2) ? GDK_BUTTON3_MASK : 0) |
                  ((wParam & 4) ? GDK_SHIFT_MASK : 0) | ((wParam & 8) ? GDK_CONTROL_MASK : 0);
    if (message == kMouseMove) {
        GdkEvent* ev = NewEvent(b, GDK_MOTION_NOTIFY);
        ev->motion.x = px;
        ev->motion.y = py;
        ev->motion.state = state;
        ev->motion.time = GDK_CURRENT_TIME;
        Dispatch(b, ev);
        return;
    }
    if (message == kWheel) {
        GdkEvent* ev = NewEvent(b, GDK_SCROLL);
        ev->scroll.direction = std::int16_t((wParam >> 16) & 0xFFFF) > 0 ? GDK_SCROLL_UP : GDK_SCROLL_DOWN;
        ev->scroll.x = px;
        ev->scroll.y = py;
        Dispatch(b, ev);
        return;
    }
    guint button = 0;
    GdkEventType type = GDK_BUTTON_PRESS;
    switch (message) {
        case kLDown: button = 1; break;
        case kLUp: button = 1; type = GDK_BUTTON_RELEASE; break;
        case kMDown: button = 2; break;
        case kMUp: button = 2; type = GDK_BUTTON_RELEASE; break;
        case kRDown: button = 3; break;
        case kRUp: button = 3; type = GDK_BUTTON_RELEASE; break;
        default: return;  // mouse leave: nothing to tell a view that has no pointer of its own
    }
    GdkEvent* ev = NewEvent(b, type);
    ev->button.button = button;
    ev->button.x = px;
    ev->button.y = py;
    ev->button.state = state;
    ev->button.time = GDK_CURRENT_TIME;
    Dispatch(b, ev);
}

guint KeyvalFromVirtualKey(unsigned vk) {
    switch (vk) {
        case 0x08: return GDK_KEY_BackSpace;
        case 0x09: return GDK_KEY_Tab;
        case 0x0D: return GDK_KEY_Return;
        case 0x1B: return GDK_KEY_Escape;
        case 0x23: return GDK_KEY_End;
        case 0x24: return GDK_KEY_Home;
        case 0x25: return GDK_KEY_Left;
        case 0x26: return GDK_KEY_Up;
        case 0x27: return GDK_KEY_Right;
        case 0x28: return GDK_KEY_Down;
        case 0x2E: return GDK_KEY_Delete;
        default: return 0;  // printable keys arrive as WM_CHAR
    }
}

void SendKey(Browser* b, GdkEventType type, guint keyval) {
    GdkEvent* ev = NewEvent(b, type);
    ev->key.keyval = keyval;
    ev->key.time = GDK_CURRENT_TIME;
    GdkKeymapKey* keys = nullptr;
    gint count = 0;
    if (gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(gdk_display_get_default()), keyval, &keys,
                                          &count) &&
        count > 0)
        ev->key.hardware_keycode = guint16(keys[0].keycode);
    g_free(keys);
    Dispatch(b, ev);
}

void InsertText(Browser* b, const std::string& utf8) {
    gchar* quoted = g_strescape(utf8.c_str(), nullptr);
    std::string script = std::string("document.execCommand('insertText', false, \"") + quoted + "\");";
    g_free(quoted);
    webkit_web_view_evaluate_javascript(b->view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
}

void KeyOnGtk(Browser* b, unsigned message, unsigned wParam) {
    if (message == kChar) {
        if (wParam < 0x20 || wParam >= 0x7F) return;  // control characters come as key-downs
        InsertText(b, std::string(1, char(wParam)));
        return;
    }
    guint keyval = KeyvalFromVirtualKey(wParam);
    if (keyval == 0) return;
    SendKey(b, message == kKeyDown || message == kSysKeyDown ? GDK_KEY_PRESS : GDK_KEY_RELEASE, keyval);
}

// A composed character (wParam, as WM_IME_CHAR carries it: one GBK character) is committed.
void ImeOnGtk(Browser* b, unsigned message, unsigned wParam) {
    if (message != kImeComposition || wParam == 0) return;
    std::string gbk;
    if (wParam > 0xFF) gbk.push_back(char((wParam >> 8) & 0xFF));
    gbk.push_back(char(wParam & 0xFF));
    gchar* utf8 = g_convert(gbk.data(), gssize(gbk.size()), "UTF-8", "GBK", nullptr, nullptr, nullptr);
    if (utf8 != nullptr) InsertText(b, utf8);
    g_free(utf8);
}

}  // namespace

extern "C" {

int ZeZoruvid_Setup(void*, const char*) { return EnsureGtk() ? 1 : 0; }

void* ZeZoruvid_Browser_Create(void*, const char* url, int x, int y, int width, int height,
                               IVxJSListener* listener, int, int) {
    if (url == nullptr || width < 0 || height < 0 || !EnsureGtk()) return nullptr;
    auto* b = new Browser;
    b->x = x;
    b->y = y;
    b->width = width;
    b->height = height;
    b->listener = listener;
    std::string address(url);
    OnGtk([b, &address] { CreateOnGtk(b, address); });
    std::lock_guard lock(g_browsersMutex);
    g_browsers.push_back(b);
    return b;
}

void ZeZoruvid_Browser_Show(void* handle, bool show) {
    if (IsBrowser(handle)) static_cast<Browser*>(handle)->shown = show;
}

bool ZeZoruvid_Browser_Destroy(void* handle) {
    if (!IsBrowser(handle)) return false;
    {
        std::lock_guard lock(g_browsersMutex);
        g_browsers.erase(std::find(g_browsers.begin(), g_browsers.end(), handle));
    }
    auto* b = static_cast<Browser*>(handle);
    OnGtk([b] {
        g_signal_handlers_disconnect_by_data(b->view, b);
        gtk_widget_destroy(b->window);
    });
    delete b;
    return true;
}

// bufferBytes carries the size of the caller's buffer in, so that the copy never runs past it.
// The whole view counts as dirty whenever the picture changed since the last fetch.
bool ZeZoruvid_OSR_Buffer_Get_Begin(void* handle, void* buffer, int& bufferBytes, int& dirtyCount) {
    if (!IsBrowser(handle) || buffer == nullptr) return false;
    auto* b = static_cast<Browser*>(handle);
    std::vector<std::uint32_t> picture;
    OnGtk([b, &picture] { picture = SnapshotOnGtk(b); });
    std::lock_guard lock(b->mutex);
    if (picture == b->frame) return false;
    b->frame = std::move(picture);
    std::size_t bytes = std::min<std::size_t>(bufferBytes < 0 ? 0 : std::size_t(bufferBytes), b->frame.size() * 4);
    std::memcpy(buffer, b->frame.data(), bytes);
    dirtyCount = 1;
    b->fetching = true;
    return true;
}

bool ZeZoruvid_OSR_DirtyRect_Get(void* handle, int, int& x, int& y, int& width, int& height) {
    if (!IsBrowser(handle)) return false;
    auto* b = static_cast<Browser*>(handle);
    x = 0;
    y = 0;
    width = b->width;
    height = b->height;
    return true;
}

void ZeZoruvid_OSR_Buffer_Get_End(void* handle) {
    if (!IsBrowser(handle)) return;
    auto* b = static_cast<Browser*>(handle);
    std::lock_guard lock(b->mutex);
    b->fetching = false;
}

void ZeZoruvid_Mouse_Event(void* handle, unsigned message, unsigned wParam, long lParam) {
    if (!IsBrowser(handle)) return;
    auto* b = static_cast<Browser*>(handle);
    OnGtk([=] { MouseOnGtk(b, message, wParam, lParam); });
}

void ZeZoruvid_Key_Event(void* handle, unsigned message, unsigned wParam, long) {
    if (!IsBrowser(handle)) return;
    auto* b = static_cast<Browser*>(handle);
    OnGtk([=] { KeyOnGtk(b, message, wParam); });
}

void ZeZoruvid_IME_Event(void* handle, unsigned message, unsigned wParam, long) {
    if (!IsBrowser(handle)) return;
    auto* b = static_cast<Browser*>(handle);
    OnGtk([=] { ImeOnGtk(b, message, wParam); });
}

// Delivers what the browsers reported since the last call, on the calling thread.
void ZeZoruvid_Message_Process() {
    std::vector<Browser*> browsers;
    {
        std::lock_guard lock(g_browsersMutex);
        browsers = g_browsers;
    }
    for (Browser* b : browsers) {
        if (!IsBrowser(b)) continue;  // an earlier callback destroyed it
        std::deque<Pending> todo;
        {
            std::lock_guard lock(b->mutex);
            todo.swap(b->pending);
        }
        for (const Pending& p : todo) {
            if (!IsBrowser(b)) break;  // a callback destroyed it
            switch (p.kind) {
                case Pending::Log: b->listener->OnLog(p.logKind, 0, p.text.c_str()); break;
                case Pending::LoadEnd: b->listener->OnLoadEnd(0, true); break;
                case Pending::PageText: b->listener->OnPageText(0, p.text.c_str()); break;
            }
        }
    }
}

}  // extern "C"
