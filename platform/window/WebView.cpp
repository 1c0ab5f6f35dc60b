// The web view over WebKitGTK, run on the GTK back end's presentation thread.
#include "platform/window/WebView.h"

#include <webkit2/webkit2.h>

#include <atomic>
#include <map>
#include <mutex>

#include "platform/window/GtkBackend.h"

namespace platform {

namespace {
// Events of the view for the window's thread (the application range, away from WM_USER codes).
constexpr UINT kWebEvent = 0xBF00;
}  // namespace

struct CWebView::Event {
    enum Kind { Navigation, Committed, Loaded } kind = Navigation;
    std::string url;
    bool linkClick = false;
    WebKitPolicyDecision* decision = nullptr;  // referenced until answered
};

struct CWebView::View {
    HWND host = 0;
    WebKitWebView* web = nullptr;
    std::atomic<bool> contextMenu{true};
    mutable std::mutex mutex;  // guards what follows
    std::string location;
    bool alive = true;  // the window still takes events
    std::map<std::uint64_t, Event*> pending;  // posted to the window's thread, not yet handled
    std::uint64_t nextEvent = 1;
};

namespace {

void Answer(WebKitPolicyDecision* decision, bool allow) {
    if (allow) webkit_policy_decision_use(decision);
    else webkit_policy_decision_ignore(decision);
    g_object_unref(decision);
}

// The web context of the views: made on the presentation thread and released there when it ends
// (WebKit insists that its objects die on the thread that made them, so the process-wide default
// context, released at exit on another thread, is not used).
WebKitWebContext* SharedContext(GtkBackend& backend) {
    static WebKitWebContext* context = nullptr;
    if (!context) {
        context = webkit_web_context_new();
        backend.AtShutdown([] {
            g_object_unref(context);
            context = nullptr;
        });
    }
    return context;
}

// Hands an event to the window's thread, which answers it (presentation thread).
void PostEvent(CWebView::View* view, CWebView::Event* event) {
    std::lock_guard<std::mutex> lock(view->mutex);
    if (!view->alive) {
        if (event->decision) Answer(event->decision, false);
        delete event;
        return;
    }
    std::uint64_t id = view->nextEvent++;
    view->pending[id] = event;
    PostMessage(view->host, kWebEvent, 0, LPARAM(id));
}


gboolean OnDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer data) {
    auto* view = static_cast<CWebView::View*>(data);
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        return FALSE;
    }
    auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    auto* event = new CWebView::Event;
    event->kind = CWebView::Event::Navigation;
    event->url = webkit_uri_request_get_uri(request);
    event->linkClick = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION ||
                       webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;
    event->decision = WEBKIT_POLICY_DECISION(g_object_ref(decision));
    PostEvent(view, event);
    return TRUE;
}

void OnLoadChanged(WebKitWebView* web, WebKitLoadEvent load, gpointer data) {
    auto* view = static_cast<CWebView::View*>(data);
    const char* uri = webkit_web_view_get_uri(web);
    {
        std::lock_guard<std::mutex> lock(view->mutex);
        view->location = uri ? uri : "";
    }
    if (load != WEBKIT_LOAD_COMMITTED && load != WEBKIT_LOAD_FINISHED) return;
    auto* event = new CWebView::Event;
    event->kind = load == WEBKIT_LOAD_COMMITTED ? CWebView::Event::Committed : CWebView::Event::Loaded;
    event->url = uri ? uri : "";
    PostEvent(view, event);
}

}  // namespace

CWebView::~CWebView() { DestroyView(); }

void CWebView::CreateView() {
    GtkBackend* backend = GtkBackend::Current();
    if (!backend || view_) return;
    auto* view = new View;
    view->host = m_hWnd;
    backend->RunOnGtkThread([backend, view, this] {
        view->web = WEBKIT_WEB_VIEW(webkit_web_view_new_with_context(SharedContext(*backend)));
        g_object_ref_sink(view->web);
        g_signal_connect(view->web, "decide-policy", G_CALLBACK(OnDecidePolicy), view);
        g_signal_connect(view->web, "load-changed", G_CALLBACK(OnLoadChanged), view);
        g_signal_connect(view->web, "context-menu", G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu*, GdkEvent*,
                                                                    WebKitHitTestResult*, gpointer data) -> gboolean {
                             return !static_cast<View*>(data)->contextMenu.load();
                         }),
                         view);
        backend->AttachOverlay(m_hWnd, GTK_WIDGET(view->web));
    });
    view_ = view;
}

void CWebView::DestroyView() {
    View* view = view_;
    if (!view) return;
    view_ = nullptr;
    GtkBackend* backend = GtkBackend::Current();
    if (!backend) return;  // the presentation thread is gone, and the view with it
    backend->RunOnGtkThread([backend, view] {
        {
            std::lock_guard<std::mutex> lock(view->mutex);
            view->alive = false;
            for (auto& [id, event] : view->pending) {
                if (event->decision) Answer(event->decision, false);
                delete event;
            }
            view->pending.clear();
        }
        backend->DetachOverlay(view->host);
        g_object_unref(view->web);
        delete view;
    });
}

void CWebView::EnableContextMenu(bool enable) {
    if (view_) view_->contextMenu = enable;
}

bool CWebView::Navigate(const std::string& url) {
    GtkBackend* backend = GtkBackend::Current();
    if (!view_ || !backend) return false;
    View* view = view_;
    backend->PostToGtkThread([view, url] { webkit_web_view_load_uri(view->web, url.c_str()); });
    return true;
}

std::string CWebView::GetLocationURL() const {
    if (!view_) return {};
    std::lock_guard<std::mutex> lock(view_->mutex);
    return view_->location;
}

void CWebView::RunScript(const std::string& script) {
    GtkBackend* backend = GtkBackend::Current();
    if (!view_ || !backend) return;
    View* view = view_;
    backend->PostToGtkThread([view, script] {
        webkit_web_view_evaluate_javascript(view->web, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
    });
}

bool CWebView::OnBeforeNavigate(const std::string&, bool) { return true; }
void CWebView::OnNavigateComplete(const std::string&) {}
void CWebView::OnDocumentComplete(const std::string&) {}

LRESULT CWebView::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_CREATE: {
        LRESULT r = CWnd::WindowProc(message, wParam, lParam);
        if (r != -1) CreateView();
        return r;
    }
    case WM_DESTROY:
        DestroyView();
        return CWnd::WindowProc(message, wParam, lParam);
    case WM_SHOWWINDOW:
    case WM_MOVE:
    case WM_SIZE:
        if (GtkBackend* backend = GtkBackend::Current()) backend->RefreshOverlays();
        return CWnd::WindowProc(message, wParam, lParam);
    case kWebEvent: {
        Event* event = nullptr;
        if (!view_) return 0;
        {
            std::lock_guard<std::mutex> lock(view_->mutex);
            auto it = view_->pending.find(std::uint64_t(lParam));
            if (it == view_->pending.end()) return 0;
            event = it->second;
            view_->pending.erase(it);
        }
        if (event->kind == Event::Navigation) {
            bool allow = OnBeforeNavigate(event->url, event->linkClick);
            WebKitPolicyDecision* d = event->decision;
            if (GtkBackend* backend = GtkBackend::Current()) backend->PostToGtkThread([d, allow] { Answer(d, allow); });
        } else if (event->kind == Event::Committed) {
            OnNavigateComplete(event->url);
        } else {
            OnDocumentComplete(event->url);
        }
        delete event;
        return 0;
    }
    default:
        return CWnd::WindowProc(message, wParam, lParam);
    }
}

}  // namespace platform
