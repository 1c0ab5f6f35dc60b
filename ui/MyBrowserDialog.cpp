/*
 * Drives one off-screen browser through a library loaded at run time. Setup binds its exports once
 * under a mutex and starts its runtime. Create makes a browser sized by placement times zoom, with
 * this object as its listener, and MessageProcess lets the library run so that OnLoadEnd and
 * OnPageText become messages sent to the owner. UpdateOffscreen fills m_pixels between the
 * library's begin and end calls, and Draw scales that buffer back by 1 / zoom onto the owner's
 * bitmap. Input reaches the browser through the Forward methods, and Destroy, also run by the
 * destructor, releases the browser and the buffer.
 */
#include "ui/MyBrowserDialog.h"

#include <cstring>
#include <mutex>
#include <string>

#include "platform/DebugOutput.h"
#include "platform/Module.h"
#include "ui/UiNotifyMsg.h"

namespace {

// The browser library's exports, bound once by Setup from the library the login panel loaded.
struct BrowserLibrary {
    using SetupFn = int (*)(void*, const char*);
    using CreateFn = void* (*)(void*, const char*, int, int, int, int, IVxJSListener*, int, int);
    using ShowFn = void (*)(void*, bool);
    using DestroyFn = bool (*)(void*);
    using BeginFn = bool (*)(void*, void*, int&, int&);
    using DirtyFn = bool (*)(void*, int, int&, int&, int&, int&);
    using EndFn = void (*)(void*);
    using EventFn = void (*)(void*, unsigned, unsigned, long);
    using ProcessFn = void (*)();

    // When the load fails the module is empty and Bind returns before resolving any export, so
    // Bound stays false.
    platform::Module module;
    SetupFn setup = nullptr;
    CreateFn create = nullptr;
    ShowFn show = nullptr;
    DestroyFn destroy = nullptr;
    BeginFn begin = nullptr;
    DirtyFn dirty = nullptr;
    EndFn end = nullptr;
    EventFn mouse = nullptr;
    EventFn key = nullptr;
    EventFn ime = nullptr;
    ProcessFn process = nullptr;

    // True only when all eleven exports resolved; Setup, MessageProcess and Create test it, and
    // the other methods reach the pointers only through a browser that Create made after this
    // test.
    bool Bound() const {
        return setup && create && show && destroy && begin && dirty && end && mouse && key && ime && process;
    }
    void Bind(const std::string& path) {
        // The library's browsers run on WebKit's threads, which end only with the process: unloading
        // it (as the static binding does at exit) would pull their code from under them.
        module = platform::LoadPinnedLibrary(path);
        if (!module) return;
        setup = module.GetProc<SetupFn>("ZeZoruvid_Setup");
        create = module.GetProc<CreateFn>("ZeZoruvid_Browser_Create");
        show = module.GetProc<ShowFn>("ZeZoruvid_Browser_Show");
        destroy = module.GetProc<DestroyFn>("ZeZoruvid_Browser_Destroy");
        begin = module.GetProc<BeginFn>("ZeZoruvid_OSR_Buffer_Get_Begin");
        dirty = module.GetProc<DirtyFn>("ZeZoruvid_OSR_DirtyRect_Get");
        end = module.GetProc<EndFn>("ZeZoruvid_OSR_Buffer_Get_End");
        mouse = module.GetProc<EventFn>("ZeZoruvid_Mouse_Event");
        key = module.GetProc<EventFn>("ZeZoruvid_Key_Event");
        ime = module.GetProc<EventFn>("ZeZoruvid_IME_Event");
        process = module.GetProc<ProcessFn>("ZeZoruvid_Message_Process");
    }
};

// A function-local static built on first use, so every CMyBrowserDialog shares one binding, and
// its construction does not depend on the order of other statics.
BrowserLibrary& Library() {
    static BrowserLibrary library;
    return library;
}

// Serialises Bind between concurrent Setup calls; calls through the bound pointers take no lock.
std::mutex g_bindMutex;

// The messages that ForwardMouseMessage hands to the library's mouse export; anything else it gets
// goes to the IME test or is dropped.
bool IsMouseMessage(platform::UINT m) {
    using namespace platform;
    switch (m) {
        case WM_MOUSEMOVE: case WM_LBUTTONDOWN: case WM_LBUTTONUP: case WM_RBUTTONDOWN: case WM_RBUTTONUP:
        case WM_MBUTTONDOWN: case WM_MBUTTONUP: case WM_MOUSEWHEEL: case WM_MOUSELEAVE:
            return true;
        default:
            return false;
    }
}

bool IsImeMessage(platform::UINT m) {
    using namespace platform;
    return m == WM_IME_STARTCOMPOSITION || m == WM_IME_ENDCOMPOSITION || m == WM_IME_COMPOSITION ||
           m == WM_IME_SETCONTEXT;
}

bool IsKeyMessage(platform::UINT m) {
    using namespace platform;
    return m == WM_KEYDOWN || m == WM_KEYUP || m == WM_CHAR || m == WM_SYSKEYDOWN || m == WM_SYSKEYUP ||
           m == WM_SYSCHAR;
}

// An unknown kind prints its number, so 7 becomes "kind 7".
std::string BrowserLogKindName(int kind) {
    switch (kind) {
        case kBrowserLogLoadFailed: return "a page did not load";
        case kBrowserLogConsole: return "console message";
        case kBrowserLogConsoleWarning: return "console warning";
        case kBrowserLogConsoleError: return "console error";
        default: return "kind " + std::to_string(kind);
    }
}

}  // namespace

// Binds only when the library is still unbound, so a failed load is tried again on the next call.
// The library's setup then runs on every call with the runtime folder, and the temporary path
// string lives until setup returns.
void CMyBrowserDialog::Setup(const std::string& dir) {
    BrowserLibrary& lib = Library();
    {
        std::lock_guard lock(g_bindMutex);
        if (!lib.Bound()) lib.Bind(dir + "/ZeZoruvid.dll");
    }
    if (lib.Bound()) lib.setup(nullptr, (dir + "/Chrome").c_str());
}

void CMyBrowserDialog::MessageProcess() {
    if (Library().Bound()) Library().process();
}

CMyBrowserDialog::~CMyBrowserDialog() { Destroy(); }

void CMyBrowserDialog::SetUrl(const std::string& url) {
    if (!url.empty()) m_url = url;
}

void CMyBrowserDialog::SetRect(const platform::RECT& rect) { m_rect = rect; }

// m_zoom starts at -1, so the first call always stores its value and every later call returns
// early; Destroy does not reset it.
void CMyBrowserDialog::SetZoom(double zoom) {
    if (m_zoomSet || m_zoom > 0) return;
    m_zoom = zoom;
    m_zoomSet = true;
}

// A null owner keeps the owner from an earlier call. Nothing is created when a browser already
// exists, the owner window is gone, no url was set or the library is unbound. Each of these cases
// returns false and logs the failure.
bool CMyBrowserDialog::Create(platform::CWnd* owner) {
    if (owner != nullptr) m_owner = owner;
    BrowserLibrary& lib = Library();
    bool created = false;
    if (m_browser == nullptr && m_owner != nullptr && platform::IsWindow(m_owner->GetSafeHwnd()) && !m_url.empty() &&
        lib.Bound()) {
        // The browser renders at placement size times zoom: a 200 x 100 placement at zoom 1.5
        // gives a 300 x 150 browser and a 180000-byte buffer at 4 bytes per pixel. An unset zoom
        // counts as 1.
        double z = EffectiveZoom();
        int width = static_cast<int>((m_rect.right - m_rect.left) * z);
        int height = static_cast<int>((m_rect.bottom - m_rect.top) * z);
        // A zoom of 0 or below (or a placement turned inside out) leaves nothing to paint into.
        width = width < 0 ? 0 : width;
        height = height < 0 ? 0 : height;
        // The owner's handle goes to the library as an opaque pointer, and this object becomes the
        // listener whose callbacks arrive during MessageProcess.
        m_browser = lib.create(reinterpret_cast<void*>(std::uintptr_t(m_owner->GetSafeHwnd())), m_url.c_str(),
                               m_rect.left, m_rect.top, width, height, this, 14, 0);
        // Draw indexes this buffer by m_bufferWidth and m_bufferHeight, so the three are set
        // together, zero-filled, whatever create returned.
        m_pixels.assign(std::size_t(width) * height * 4, 0);
        m_bufferWidth = width;
        m_bufferHeight = height;
        created = m_browser != nullptr;
    }
    if (!created) platform::OutputDebugString("CreateBrowser Fail");
    return created;
}

// Returns false when there is no browser or the library's begin call fails. The library gets the
// buffer and its byte count, and reports in count how many dirty rectangles it has. At least one
// is read; each read asks for index 0 and replaces m_dirty.
bool CMyBrowserDialog::UpdateOffscreen() {
    if (m_browser == nullptr) return false;
    BrowserLibrary& lib = Library();
    int bytes = static_cast<int>(m_pixels.size());  // the buffer's size travels with it
    int count = 0;
    if (!lib.begin(m_browser, m_pixels.data(), bytes, count)) return false;
    for (int i = 0; i < (count < 1 ? 1 : count); ++i) {
        int x = 0, y = 0, w = 0, h = 0;
        lib.dirty(m_browser, 0, x, y, w, h);
        m_dirty = {x, y, x + w, y + h};
    }
    lib.end(m_browser);
    // The comparison uses m_rect's unzoomed size, not the buffer's size.
    return m_dirty.Width() == m_rect.Width() && m_dirty.Height() == m_rect.Height();
}

// Maps each destination pixel back into the buffer by multiplying its offset from the placement by
// zoom and truncating. With zoom 1.5 and placement left 10, destination x 12 reads buffer column
// int(2 * 1.5) = 3. The area drawn is the buffer size divided by zoom, clipped to the owner
// bitmap. The breaks stop a row or column where rounding would step past the buffer's edge.
void CMyBrowserDialog::Draw(platform::PixelBuffer& ownerBitmap) const {
    // A zoom set to 0 or below has no inverse to scale by.
    double z = m_zoomSet ? m_zoom : 1.0;
    if (z <= 0 || m_pixels.empty() || m_bufferWidth <= 0 || m_bufferHeight <= 0) return;
    int width = static_cast<int>(m_bufferWidth / z), height = static_cast<int>(m_bufferHeight / z);
    platform::RECT dest = platform::RECT{m_rect.left, m_rect.top, m_rect.left + width, m_rect.top + height}.Intersect(
        {0, 0, ownerBitmap.width, ownerBitmap.height});
    for (int y = dest.top; y < dest.bottom; ++y) {
        int sy = static_cast<int>((y - m_rect.top) * z);
        if (sy >= m_bufferHeight) break;
        for (int x = dest.left; x < dest.right; ++x) {
            int sx = static_cast<int>((x - m_rect.left) * z);
            if (sx >= m_bufferWidth) break;
            std::uint32_t p;
            // memcpy reads 4 bytes from the byte vector with no alignment requirement, and the
            // bytes keep their order in the pixel.
            std::memcpy(&p, &m_pixels[(std::size_t(sy) * m_bufferWidth + sx) * 4], 4);
            ownerBitmap.At(x, y) = p | 0xFF000000u;  // a DIB has no alpha
        }
    }
}

// Null before Create has sized the buffer, after Destroy, and when Create sized it to zero, for
// example at zoom 0.
void* CMyBrowserDialog::GetBuffer() { return m_pixels.empty() ? nullptr : m_pixels.data(); }

// A second call finds no browser and an empty buffer, so the library's destroy runs at most once.
// shrink_to_fit asks the vector to give back its memory as well. Owner, url, placement and zoom
// are kept, so Create can run again.
void CMyBrowserDialog::Destroy() {
    if (m_browser != nullptr) {
        Library().destroy(m_browser);
        m_browser = nullptr;
    }
    m_pixels.clear();
    m_pixels.shrink_to_fit();
    m_bufferWidth = 0;
    m_bufferHeight = 0;
}

// Only the kind goes to the debug output: a login page's console text may hold the address it
// redirects to, and with it the token.
void CMyBrowserDialog::OnLog(int kind, int, const char*) {
    platform::OutputDebugString("browser log: " + BrowserLogKindName(kind));
}

// The browser is shown only when the library reports the page ready, and the owner is then told
// synchronously. A callback that arrives after Destroy does nothing.
void CMyBrowserDialog::OnLoadEnd(int, bool ready) {
    if (!ready || m_browser == nullptr) return;
    Library().show(m_browser, true);
    if (m_owner != nullptr) platform::SendMessage(m_owner->GetSafeHwnd(), UiNotifyMsg::kPageLoaded, 0, 0);
}

bool CMyBrowserDialog::OnQuery(int, int) { return true; }

// Page texts carry login tokens: they go to the owner only, never to any log.
bool CMyBrowserDialog::OnPageText(int, const char* text) {
    // SendMessage returns only after the owner has handled the message, so the copy outlives the
    // owner's use of lParam; an owner that keeps the text must copy it.
    if (text == nullptr) return true;
    std::string copy(text);
    if (m_owner != nullptr)
        platform::SendMessage(m_owner->GetSafeHwnd(), UiNotifyMsg::kBrowserPageText, 0,
                              reinterpret_cast<platform::LPARAM>(copy.c_str()));
    return true;
}

// Returns 1 without a browser and 0 otherwise, even for a message the library is not given. Key
// messages come through ForwardKeyMessage instead.
int CMyBrowserDialog::ForwardMouseMessage(platform::UINT message, platform::WPARAM wParam, platform::LPARAM lParam) {
    if (m_browser == nullptr) return 1;
    BrowserLibrary& lib = Library();
    if (IsMouseMessage(message))
        lib.mouse(m_browser, message, static_cast<unsigned>(wParam), static_cast<long>(lParam));
    else if (IsImeMessage(message))
        lib.ime(m_browser, message, static_cast<unsigned>(wParam), static_cast<long>(lParam));
    return 0;
}

// Returns 1 for no browser or a null msg; only the listed key messages reach the library.
int CMyBrowserDialog::ForwardKeyMessage(const platform::MSG* msg) {
    if (m_browser == nullptr || msg == nullptr) return 1;
    if (IsKeyMessage(msg->message))
        Library().key(m_browser, msg->message, static_cast<unsigned>(msg->wParam), static_cast<long>(msg->lParam));
    return 0;
}
