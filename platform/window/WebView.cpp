// The web view: the window's side here, the page in the web engine module (WebEngine.h), run on the
// GTK back end's presentation thread.
#include "platform/window/WebView.h"

#include <atomic>
#include <functional>
#include <map>
#include <mutex>

#include "platform/DebugOutput.h"
#include "platform/Module.h"
#include "platform/Path.h"
#include "platform/window/GtkBackend.h"
#include "platform/window/WebEngine.h"

namespace platform {

namespace {
// Events of the view for the window's thread (the application range, away from WM_USER codes).
constexpr UINT kWebEvent = 0xBF00;
constexpr const char* kEngineModule = "vorn-webengine.so";
}  // namespace

struct CWebView::Event {
    enum Kind { Navigation, Committed, Loaded } kind = Navigation;
    std::string url;
    bool linkClick = false;
    void* decision = nullptr;  // the engine's, referenced until answered
};

struct CWebView::View {
    HWND host = 0;
    GtkWidget* web = nullptr;  // presentation thread only; null until the engine has made the page
    std::atomic<bool> contextMenu{true};
    mutable std::mutex mutex;  // guards what follows
    std::string location;
    bool alive = true;  // the window still takes events
    std::map<std::uint64_t, Event*> pending;  // posted to the window's thread, not yet handled
    std::uint64_t nextEvent = 1;

    bool Alive() const {
        std::lock_guard<std::mutex> lock(mutex);
        return alive;
    }
};

namespace {

// The engine module: beside the program only, the one folder that is the program's own. Without it
// there is no web view (no pages, nothing else missing).
std::string EngineModulePath() { return JoinPath(GetModuleFolder(), kEngineModule); }

// Loads the engine once (presentation thread) and keeps it: WebKit's threads run until the process ends.
const VornWebEngineTable* Engine() {
    static Module module;
    static const VornWebEngineTable* engine = nullptr;
    if (engine || module) return engine;
    module = LoadPinnedLibrary(EngineModulePath());
    auto get = module.GetProc<const VornWebEngineTable* (*)()>("VornWebEngine");
    engine = get ? get() : nullptr;
    if (!engine) OutputDebugString("web engine not loaded: " + LastLoadError());
    return engine;
}

// The engine's shared state goes with the back end whose thread made it.
void ReleaseEngineWithBackend(GtkBackend& backend, const VornWebEngineTable& engine) {
    static bool held = false;
    if (held) return;
    held = true;
    backend.AtShutdown([&engine] {
        engine.shutdown();
        held = false;
    });
}

// Hands an event to the window's thread, which answers it (presentation thread).
void PostEvent(CWebView::View* view, CWebView::Event* event) {
    std::lock_guard<std::mutex> lock(view->mutex);
    if (!view->alive) {
        if (event->decision) Engine()->answerNavigation(event->decision, false);
        delete event;
        return;
    }
    std::uint64_t id = view->nextEvent++;
    view->pending[id] = event;
    PostMessage(view->host, kWebEvent, 0, LPARAM(id));
}

void OnNavigation(void* data, void* decision, const char* url, bool linkClick) {
    auto* event = new CWebView::Event;
    event->kind = CWebView::Event::Navigation;
    event->url = url;
    event->linkClick = linkClick;
    event->decision = decision;
    PostEvent(static_cast<CWebView::View*>(data), event);
}

void OnLoadChanged(void* data, const char* url, VornWebEngineEvents::Load load) {
    auto* view = static_cast<CWebView::View*>(data);
    {
        std::lock_guard<std::mutex> lock(view->mutex);
        view->location = url;
    }
    if (load != VornWebEngineEvents::kLoadCommitted && load != VornWebEngineEvents::kLoadFinished) return;
    auto* event = new CWebView::Event;
    event->kind = load == VornWebEngineEvents::kLoadCommitted ? CWebView::Event::Committed : CWebView::Event::Loaded;
    event->url = url;
    PostEvent(view, event);
}

bool OnContextMenu(void* data) { return static_cast<CWebView::View*>(data)->contextMenu.load(); }

const VornWebEngineEvents kEvents{OnNavigation, OnLoadChanged, OnContextMenu};

// Runs fn with the page on the presentation thread, once the page has been made; false when there is
// no view or no presentation thread to run it on.
bool WithPage(const std::shared_ptr<CWebView::View>& view, std::function<void(GtkWidget*)> fn) {
    GtkBackend* backend = GtkBackend::Current();
    if (!view || !backend) return false;
    backend->PostAfterFirstFrame([view, fn = std::move(fn)] {
        if (view->web) fn(view->web);
    });
    return true;
}

}  // namespace

CWebView::~CWebView() { DestroyView(); }

// The page is made once the first frame is on the screen: loading the engine does not hold it up.
void CWebView::CreateView() {
    GtkBackend* backend = GtkBackend::Current();
    if (!backend || view_) return;
    auto view = std::make_shared<View>();
    view->host = m_hWnd;
    backend->PostAfterFirstFrame([backend, view] {
        const VornWebEngineTable* engine = Engine();
        if (!view->Alive() || !engine) return;
        ReleaseEngineWithBackend(*backend, *engine);
        view->web = engine->createView(&kEvents, view.get());
        backend->AttachOverlay(view->host, view->web);
    });
    view_ = std::move(view);
}

void CWebView::DestroyView() {
    std::shared_ptr<View> view = std::move(view_);
    if (!view) return;
    GtkBackend* backend = GtkBackend::Current();
    if (!backend) return;  // the presentation thread is gone, and the page with it
    backend->RunOnGtkThread([backend, view] {
        {
            std::lock_guard<std::mutex> lock(view->mutex);
            view->alive = false;
            for (auto& [id, event] : view->pending) {
                if (event->decision) Engine()->answerNavigation(event->decision, false);
                delete event;
            }
            view->pending.clear();
        }
        if (!view->web) return;
        backend->DetachOverlay(view->host);
        g_object_unref(view->web);
        view->web = nullptr;
    });
}

void CWebView::EnableContextMenu(bool enable) {
    if (view_) view_->contextMenu = enable;
}

bool CWebView::Navigate(const std::string& url) {
    return WithPage(view_, [url](GtkWidget* web) { Engine()->load(web, url.c_str()); });
}

std::string CWebView::GetLocationURL() const {
    if (!view_) return {};
    std::lock_guard<std::mutex> lock(view_->mutex);
    return view_->location;
}

void CWebView::RunScript(const std::string& script) {
    WithPage(view_, [script](GtkWidget* web) { Engine()->runScript(web, script.c_str()); });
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
            void* d = event->decision;
            if (GtkBackend* backend = GtkBackend::Current()) {
                backend->PostToGtkThread([d, allow] { Engine()->answerNavigation(d, allow); });
            }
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
