// Dialog templates, modal and modeless dialogs, dialog keys and the system message box.
#include "platform/WindowDialog.h"

#include <atomic>
#include <cstdlib>
#include <memory>

#include "platform/CodePage.h"
#include "platform/Resource.h"
#include "platform/WindowBackend.h"
#include "platform/WindowControls.h"
#include "platform/WindowInternal.h"

namespace platform {

namespace {

// Splits a template line into words; quoted texts are one word each (kept with their quote mark).
std::optional<std::vector<std::string>> Words(std::string_view line) {
    std::vector<std::string> words;
    std::size_t i = 0;
    while (i < line.size()) {
        if (line[i] == ' ' || line[i] == '\t' || line[i] == '\r') {
            ++i;
            continue;
        }
        std::string word;
        if (line[i] == '"') {
            word = "\"";
            ++i;
            bool closed = false;
            while (i < line.size()) {
                char c = line[i++];
                if (c == '\\' && i < line.size()) {
                    word += line[i++];
                } else if (c == '"') {
                    closed = true;
                    break;
                } else {
                    word += c;
                }
            }
            // A quote left open to the end of the line makes the whole line malformed, which
            // ParseDialogTemplate reports as a failure on that line.
            if (!closed) return std::nullopt;
        } else {
            while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r') word += line[i++];
        }
        // Words are never empty: an unquoted word has at least one character and a quoted one
        // keeps its leading quote, so "" becomes the one-character word holding just the quote
        // mark.
        words.push_back(word);
    }
    return words;
}

// Base 0 lets strtol take 0x hex, a leading-0 octal and decimal: "0x10" gives 16 and "010" gives
// 8. Any trailing character fails, so "12px" gives nullopt, and so does an empty word.
std::optional<int> Number(const std::string& w) {
    if (w.empty()) return std::nullopt;
    char* end = nullptr;
    long v = std::strtol(w.c_str(), &end, 0);
    if (*end != '\0') return std::nullopt;
    return int(v);
}

// Named styles are tried before numbers. "hidden" maps to 0 so that it passes as a style word; the
// caller records it separately. "ownerdraw" is not in the table because its value depends on the
// class.
std::optional<DWORD> StyleWord(const std::string& w) {
    static const std::pair<const char*, DWORD> names[] = {
        {"visible", WS_VISIBLE}, {"disabled", WS_DISABLED},     {"child", WS_CHILD},
        {"popup", WS_POPUP},     {"caption", WS_CAPTION},       {"sysmenu", WS_SYSMENU},
        {"tabstop", WS_TABSTOP}, {"group", WS_GROUP},           {"clipchildren", WS_CLIPCHILDREN},
        {"default", BS_DEFPUSHBUTTON}, {"notify", SS_NOTIFY},   {"password", ES_PASSWORD},
        {"autohscroll", ES_AUTOHSCROLL}, {"hidden", 0},
    };
    for (auto& [name, value] : names) {
        if (w == name) return value;
    }
    if (auto n = Number(w)) return DWORD(*n);
    return std::nullopt;
}

// Reads the trailing "[style ...] ["text"]" words from index i.
bool StylesAndText(const std::vector<std::string>& words, std::size_t i, DWORD* style, std::string* text,
                   bool* hidden, const std::string& className) {
    for (; i < words.size(); ++i) {
        const std::string& w = words[i];
        // A quoted word is the text. It must be the last word on the line, and substr(1) drops the
        // quote mark that Words kept to tell it apart from a style.
        if (!w.empty() && w[0] == '"') {
            if (i + 1 != words.size()) return false;
            *text = w.substr(1);
            return true;
        }
        // There is no continue after "hidden", so it goes on to StyleWord, which ORs in 0; its
        // only effect is the flag.
        if (w == "hidden") *hidden = true;
        if (w == "ownerdraw") {
            *style |= className == "STATIC" ? SS_OWNERDRAW : BS_OWNERDRAW;
            continue;
        }
        auto s = StyleWord(w);
        if (!s) return false;
        *style |= *s;
    }
    return true;
}

}  // namespace

std::optional<DialogTemplate> ParseDialogTemplate(std::string_view text, int* errorLine) {
    DialogTemplate t;
    bool haveDialog = false;
    int lineNo = 0;
    // lineNo counts blank and comment lines too, so *errorLine matches the line in the text as
    // written.
    auto fail = [&] {
        if (errorLine) *errorLine = lineNo;
        return std::nullopt;
    };
    while (!text.empty()) {
        ++lineNo;
        std::size_t nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        // A last line without a newline is still read. A trailing newline ends the loop without
        // producing an extra empty line.
        text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
        auto words = Words(line);
        if (!words) return fail();
        // Indexing [0][0] is in range because words are never empty. A quoted first word starts
        // with '"', so only a bare first word beginning with '#' makes a comment.
        if (words->empty() || (*words)[0][0] == '#') continue;
        const auto& w = *words;
        bool hidden = false;
        // Only the first dialog line is taken. A second one, a control before it, or a dialog line
        // with fewer than three words falls to the failure branch.
        if (w[0] == "dialog" && !haveDialog && w.size() >= 3) {
            auto cx = Number(w[1]), cy = Number(w[2]);
            if (!cx || !cy || *cx < 0 || *cy < 0) return fail();
            t.size = {*cx, *cy};
            if (!StylesAndText(w, 3, &t.style, &t.caption, &hidden, "")) return fail();
            if (!(t.style & WS_CHILD)) t.style |= WS_POPUP;
            haveDialog = true;
        } else if (w[0] == "control" && haveDialog && w.size() >= 7) {
            ControlTemplate c;
            c.className = w[1];
            auto id = Number(w[2]), x = Number(w[3]), y = Number(w[4]), cx = Number(w[5]), cy = Number(w[6]);
            if (!id || !x || !y || !cx || !cy || *cx < 0 || *cy < 0) return fail();
            c.id = *id;
            // Width and height become the right and bottom edges: x 10, y 20, width 80, height 24
            // give {10, 20, 90, 44}.
            c.rect = {*x, *y, *x + *cx, *y + *cy};
            if (!StylesAndText(w, 7, &c.style, &c.text, &hidden, c.className)) return fail();
            c.style |= WS_CHILD;
            // "hidden" only holds back the automatic WS_VISIBLE, so an explicit "visible" on the
            // same line still makes the control visible.
            if (!hidden) c.style |= WS_VISIBLE;
            t.controls.push_back(std::move(c));
        } else {
            return fail();
        }
    }
    // Text that is empty or holds only comments fails, and *errorLine is then the number of the
    // last line read.
    if (!haveDialog) return fail();
    return t;
}

std::optional<DialogTemplate> LoadDialogTemplate(unsigned id) {
    auto bytes = FindResource("DIALOG", id);
    // A missing resource gives nullopt before parsing starts, and a malformed one gives nullopt
    // with no line number reported.
    if (bytes.empty()) return std::nullopt;
    return ParseDialogTemplate(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

namespace {

// A layer-owned window for a template control whose class has no registered object.
class PlainControl : public CWnd {
public:
    PlainControl() { m_bAutoDelete = true; }
};

std::atomic<MessageBoxAnswerer> g_answerer{nullptr};
std::atomic<CWnd*> g_mainWindow{nullptr};

}  // namespace

CDialog::CDialog(UINT templateId, CWnd* parent) : m_nIDTemplate(templateId), m_pParentWnd(parent) {}

CDialog::~CDialog() = default;

BOOL CDialog::CreateFromTemplate(const DialogTemplate& tmpl, CWnd* parent) {
    // The dialog is created hidden, so it does not show before its controls exist and OnInitDialog
    // has run; it is shown at the end only if the template asked for it.
    DWORD style = tmpl.style & ~WS_VISIBLE;
    RECT r{0, 0, tmpl.size.cx, tmpl.size.cy};
    if (!CreateEx(0, "#dialog", tmpl.caption, style, r, parent, 0)) return FALSE;
    for (const ControlTemplate& c : tmpl.controls) {
        // A class registered with the toolkit builds its own object; any other class gets a
        // PlainControl. If a control cannot be created, only its object is deleted and the other
        // controls are still made.
        ControlFactory factory = wincore::FindControlClass(c.className);
        CWnd* control = factory ? factory() : new PlainControl;
        if (!control->CreateEx(0, c.className, c.text, c.style, c.rect, this, UINT(c.id))) delete control;
    }
    // OnInitDialog's BOOL comes back through WindowProc. It may also end the dialog or destroy the
    // window, which is why the next steps check for both.
    BOOL focusFirst = BOOL(SendMessage(WM_INITDIALOG, 0, 0));
    if (!m_hWnd) return FALSE;
    // m_bEndModal is already set when OnInitDialog called EndDialog on a dialog that was not yet
    // visible. In that case the dialog is neither focused nor shown.
    if (focusFirst && !m_bEndModal) FocusNextTabStop(false);
    if ((tmpl.style & WS_VISIBLE) && !m_bEndModal) ShowWindow(SW_SHOW);
    return TRUE;
}

BOOL CDialog::CreateIndirect(const DialogTemplate& tmpl, CWnd* parent) {
    m_pParentWnd = parent;
    return CreateFromTemplate(tmpl, parent);
}

BOOL CDialog::Create(UINT templateId, CWnd* parent) {
    // A zero id or a null parent keeps the value given to the constructor.
    if (templateId) m_nIDTemplate = templateId;
    if (parent) m_pParentWnd = parent;
    auto tmpl = LoadDialogTemplate(m_nIDTemplate);
    if (!tmpl) return FALSE;
    return CreateFromTemplate(*tmpl, m_pParentWnd);
}

CWnd* AfxGetMainWnd() { return g_mainWindow.load(); }
void AfxSetMainWnd(CWnd* window) { g_mainWindow = window; }

CWnd* CDialog::ModalOwner() const {
    if (m_pParentWnd) return m_pParentWnd;
    CWnd* main = AfxGetMainWnd();
    // The main window stands in as owner only when it is not this dialog and still has a window.
    return main && main != this && main->m_hWnd ? main : nullptr;
}

std::intptr_t CDialog::DoModal() {
    auto tmpl = LoadDialogTemplate(m_nIDTemplate);
    if (!tmpl) return -1;
    CWnd* parent = ModalOwner();
    HWND owner = parent ? GetTopLevel(parent->m_hWnd) : 0;
    // The owner is disabled, and later re-enabled, only if it was enabled on entry. An owner
    // already disabled by an outer modal dialog therefore stays disabled when this one returns.
    bool disabledOwner = owner && platform::IsWindowEnabled(owner);
    if (disabledOwner) platform::EnableWindow(owner, FALSE);
    m_bEndModal = false;
    m_nModalResult = -1;
    tmpl->style &= ~WS_VISIBLE;
    std::intptr_t result = -1;
    if (CreateFromTemplate(*tmpl, parent)) {
        // When OnInitDialog has ended the dialog, it is never shown, and RunModalLoop returns at
        // once with the result set by EndDialog.
        if (!m_bEndModal) {
            ShowWindow(SW_SHOWNORMAL);
            SetActiveWindow(m_hWnd);
        }
        result = RunModalLoop();
    }
    // The owner is re-enabled and activated before the dialog is destroyed.
    if (disabledOwner) {
        platform::EnableWindow(owner, TRUE);
        SetActiveWindow(owner);
    }
    // The window may already be gone if it was destroyed while the loop ran.
    if (m_hWnd) DestroyWindow();
    return result;
}

int CDialog::RunModalLoop() {
    ModalLoopScope modal;
    m_bInModalLoop = true;
    MSG msg;
    while (!m_bEndModal) {
        // GetMessage returns false for WM_QUIT. The quit is posted again with its exit code so
        // that the outer loop also ends.
        if (!GetMessage(&msg)) {
            PostQuitMessage(int(msg.wParam));
            break;
        }
        if (!PreTranslateChain(&msg)) DispatchMessage(&msg);
        // A dialog destroyed from inside a handler ends the loop and returns m_nModalResult, which
        // is -1 unless EndDialog set it.
        if (!m_hWnd) break;
    }
    m_bInModalLoop = false;
    return m_nModalResult;
}

void CDialog::EndModalLoop(int result) {
    m_nModalResult = result;
    m_bEndModal = true;
    // Wake the loop, which may be waiting for a message.
    PostThreadMessage(GetCurrentQueueId(), WM_NULL, 0, 0);
}

void CDialog::EndDialog(int result) {
    // The result is stored in both branches, so a hidden modeless dialog still remembers it. A
    // loop is ended when one is running, or when the dialog is not visible, as while OnInitDialog
    // runs.
    m_nModalResult = result;
    if (m_bInModalLoop || !IsWindowVisible()) {
        EndModalLoop(result);
    } else {
        ShowWindow(SW_HIDE);
    }
}

BOOL CDialog::OnInitDialog() {
    DoDataExchange();
    return TRUE;
}

void CDialog::DDX_Control(int id, CWnd& control) {
    // A control that already has a window is skipped, so running DoDataExchange again does not
    // subclass it twice.
    if (control.m_hWnd) return;
    control.SubclassDlgItem(UINT(id), this);
}

void CDialog::OnOK() { EndDialog(IDOK); }
void CDialog::OnCancel() { EndDialog(IDCANCEL); }

BOOL CDialog::OnCommand(WPARAM wParam, LPARAM) {
    switch (LOWORD(wParam)) {
    case IDOK:
        OnOK();
        return TRUE;
    case IDCANCEL:
        OnCancel();
        return TRUE;
    default:
        // Any other command returns FALSE, leaving it to the caller.
        return FALSE;
    }
}

LRESULT CDialog::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_INITDIALOG:
        return OnInitDialog();
    case WM_CLOSE:
        // As the dialog manager does: closing is Cancel.
        SendMessage(WM_COMMAND, IDCANCEL, 0);
        return 0;
    default:
        return CWnd::WindowProc(message, wParam, lParam);
    }
}

int CDialog::DefaultButtonId() const {
    // The low four bits hold the button type, so an owner-drawn button (0xB) never counts as the
    // default. A style ending in 0x1 does count. With no default button, Enter means IDOK.
    for (HWND c : GetChildren(m_hWnd)) {
        if (GetClassName(c) == "BUTTON" && (platform::GetStyle(c) & 0xF) == BS_DEFPUSHBUTTON) return platform::GetDlgCtrlID(c);
    }
    return IDOK;
}

void CDialog::FocusNextTabStop(bool backwards) {
    std::vector<HWND> stops;
    for (HWND c : GetChildren(m_hWnd)) {
        DWORD s = platform::GetStyle(c);
        // Only children that are tab stops, visible and enabled take part, in the order
        // GetChildren returns them.
        if ((s & WS_TABSTOP) && (s & WS_VISIBLE) && !(s & WS_DISABLED)) stops.push_back(c);
    }
    if (stops.empty()) return;
    HWND focus = GetFocus();
    auto it = std::find(stops.begin(), stops.end(), focus);
    std::size_t next;
    if (it == stops.end()) {
        next = backwards ? stops.size() - 1 : 0;
    } else {
        std::size_t i = std::size_t(it - stops.begin());
        // Moving past either end wraps around: with three stops and the focus on the first, going
        // backwards gives (0 + 3 - 1) % 3 = 2, the last stop.
        next = backwards ? (i + stops.size() - 1) % stops.size() : (i + 1) % stops.size();
    }
    platform::SetFocus(stops[next]);
}

BOOL CDialog::PreTranslateMessage(MSG* msg) {
    if (msg->message != WM_KEYDOWN) return FALSE;
    // Only key presses aimed at the dialog itself or at a window below it in the parent chain are
    // handled; the walk up the parents decides.
    if (msg->hwnd != m_hWnd && !(GetTopLevel(msg->hwnd) == GetTopLevel(m_hWnd) && [&] {
            for (HWND h = msg->hwnd; h; h = platform::GetParent(h)) {
                if (h == m_hWnd) return true;
            }
            return false;
        }())) {
        return FALSE;
    }
    // The focused control is asked with WM_GETDLGCODE whether it keeps Enter, Esc or Tab. A key
    // sent to the dialog window itself wants nothing.
    LRESULT wants = msg->hwnd != m_hWnd ? platform::SendMessage(msg->hwnd, WM_GETDLGCODE, msg->wParam, 0) : 0;
    switch (msg->wParam) {
    case VK_RETURN: {
        if (wants & DLGC_WANTALLKEYS) return FALSE;
        int id = DefaultButtonId();
        // The lParam is the default button's window, or 0 when the IDOK fallback names no control.
        SendMessage(WM_COMMAND, MAKEWPARAM(WORD(id), 0), LPARAM(platform::GetDlgItem(m_hWnd, id)));
        return TRUE;
    }
    case VK_ESCAPE:
        if (wants & DLGC_WANTALLKEYS) return FALSE;
        SendMessage(WM_COMMAND, IDCANCEL, LPARAM(platform::GetDlgItem(m_hWnd, IDCANCEL)));
        return TRUE;
    case VK_TAB:
        if (wants & (DLGC_WANTTAB | DLGC_WANTALLKEYS)) return FALSE;
        // Bit 0x8000 of GetKeyState is set while Shift is held, which turns Tab into a move
        // backwards.
        FocusNextTabStop((GetKeyState(VK_SHIFT) & 0x8000) != 0);
        return TRUE;
    default:
        return FALSE;
    }
}

void SetMessageBoxAnswerer(MessageBoxAnswerer answerer) { g_answerer = answerer; }

int MessageBox(HWND, const std::string& text, const std::string& caption, UINT type) {
    // An installed answerer replies at once, without showing a box or waiting.
    if (MessageBoxAnswerer answer = g_answerer.load()) return answer(text, caption, type);
    struct Answer {
        std::atomic<int> value{0};
        QueueId queue = 0;
    };
    // The record is shared with the callback, so it stays valid if the back end answers after this
    // call has returned, for example after a WM_QUIT.
    auto answer = std::make_shared<Answer>();
    answer->queue = GetCurrentQueueId();
    bool shown = false;
    WithWindowBackend([&](WindowBackend& backend) {
        shown = backend.ShowMessageBox(AnsiToUtf8(text), AnsiToUtf8(caption), type, [answer](int r) {
            answer->value = r;
            PostThreadMessage(answer->queue, WM_NULL, 0, 0);
        });
    });
    // When the back end cannot show a box, the answer is IDOK.
    if (!shown) return IDOK;
    // The box is modal to this thread: it keeps serving what is sent and posted to it.
    ModalLoopScope modal;
    MSG msg;
    // An answer of 0 is read as no answer yet, so the loop waits for a non-zero one. The WM_NULL
    // posted by the callback wakes GetMessage.
    while (answer->value == 0) {
        if (!GetMessage(&msg)) {
            PostQuitMessage(int(msg.wParam));
            break;
        }
        if (!PreTranslateChain(&msg)) DispatchMessage(&msg);
    }
    // The value is still 0 only when WM_QUIT ended the wait, and that case returns IDCANCEL.
    return answer->value ? answer->value.load() : IDCANCEL;
}

}  // namespace platform
