// The web engine module over WebKitGTK (platform/window/WebEngine.h).
#include "platform/window/WebEngine.h"

#include <webkit2/webkit2.h>

namespace {

// Lets OnLoadChanged cast WebKit's load event straight to Load; if either enum's order changes,
// the build stops instead of events being misreported.
static_assert(int(WEBKIT_LOAD_STARTED) == VornWebEngineEvents::kLoadStarted &&
              int(WEBKIT_LOAD_REDIRECTED) == VornWebEngineEvents::kLoadRedirected &&
              int(WEBKIT_LOAD_COMMITTED) == VornWebEngineEvents::kLoadCommitted &&
              int(WEBKIT_LOAD_FINISHED) == VornWebEngineEvents::kLoadFinished);

// The views' web context, made on the presentation thread and released there when it ends (WebKit
// insists that its objects die on the thread that made them, so the process-wide default context,
// released at exit on another thread, is not used).
WebKitWebContext* g_context = nullptr;

// One per view, owned through the widget's data; each signal handler gets it as user data and
// hands its data back through events.
struct Listener {
    const VornWebEngineEvents* events;
    void* data;
};

gboolean OnDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer data) {
    // Responses and other decision types return FALSE, so WebKit applies its default; only
    // navigations and new-window requests reach the owner.
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        return FALSE;
    }
    auto* listener = static_cast<Listener*>(data);
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    // A request for a new window counts as a link click whatever its navigation type.
    const bool linkClick = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION ||
                           webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;
    // The extra reference keeps the decision alive after this handler returns, and TRUE tells
    // WebKit it will be answered later; AnswerNavigation drops that reference.
    listener->events->navigation(listener->data, g_object_ref(decision),
                                 webkit_uri_request_get_uri(webkit_navigation_action_get_request(action)), linkClick);
    return TRUE;
}

void OnLoadChanged(WebKitWebView* web, WebKitLoadEvent load, gpointer data) {
    auto* listener = static_cast<Listener*>(data);
    // The view may have no address yet, so null becomes an empty string.
    const char* uri = webkit_web_view_get_uri(web);
    listener->events->loadChanged(listener->data, uri ? uri : "", static_cast<VornWebEngineEvents::Load>(load));
}

gboolean OnContextMenu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer data) {
    auto* listener = static_cast<Listener*>(data);
    // WebKit shows no menu when the handler returns TRUE, hence the negated answer.
    return !listener->events->contextMenu(listener->data);
}

GtkWidget* CreateView(const VornWebEngineEvents* events, void* data) {
    // Made with the first view and shared by all later views until Shutdown.
    if (!g_context) g_context = webkit_web_context_new();
    GtkWidget* web = webkit_web_view_new_with_context(g_context);
    // Sinks the floating reference, so the caller holds one reference and releases it with
    // g_object_unref.
    g_object_ref_sink(web);
    auto* listener = new Listener{events, data};
    // The listener is deleted when the widget drops its data, so it lasts as long as the widget.
    g_object_set_data_full(G_OBJECT(web), "vorn-listener", listener, [](gpointer p) { delete static_cast<Listener*>(p); });
    g_signal_connect(web, "decide-policy", G_CALLBACK(OnDecidePolicy), listener);
    g_signal_connect(web, "load-changed", G_CALLBACK(OnLoadChanged), listener);
    g_signal_connect(web, "context-menu", G_CALLBACK(OnContextMenu), listener);
    return web;
}

void Load(GtkWidget* view, const char* url) { webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), url); }

void RunScript(GtkWidget* view, const char* script) {
    // Length -1 reads the script up to its NUL; with no callback the result is never collected.
    webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(view), script, -1, nullptr, nullptr, nullptr, nullptr, nullptr);
}

void AnswerNavigation(void* decision, bool allow) {
    auto* policy = static_cast<WebKitPolicyDecision*>(decision);
    if (allow) webkit_policy_decision_use(policy);
    else webkit_policy_decision_ignore(policy);
    // Drops the reference OnDecidePolicy took, after the answer is given.
    g_object_unref(policy);
}

void Shutdown() {
    if (g_context) g_object_unref(g_context);
    g_context = nullptr;
}

const VornWebEngineTable kTable{CreateView, Load, RunScript, AnswerNavigation, Shutdown};

}  // namespace

extern "C" __attribute__((visibility("default"))) const VornWebEngineTable* VornWebEngine() { return &kTable; }
