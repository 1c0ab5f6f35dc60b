#pragma once
// Dialogs: windows built from templates kept as resources of type "DIALOG", run modally (with a
// modal loop that nests and runs on any thread) or modeless, with the dialog keys (Enter = IDOK or
// the default button, Esc = IDCANCEL, Tab = next control), and the system message box.
//
// Template format (text, one line each; '#' starts a comment line; coordinates in pixels):
//   dialog <width> <height> [style ...] ["caption"]
//   control <class> <id> <x> <y> <width> <height> [style ...] ["text"]
// Classes: BUTTON, STATIC, EDIT, or a class the toolkit registers (RegisterControlClass); any other
// name makes a plain window. Styles: visible, disabled, child, popup, caption, sysmenu, tabstop,
// group, clipchildren, default (BS_DEFPUSHBUTTON), ownerdraw (BS_OWNERDRAW / SS_OWNERDRAW), notify
// (SS_NOTIFY), password (ES_PASSWORD), autohscroll (ES_AUTOHSCROLL), or a number (0x... or decimal)
// or-ed into the style. Texts are GBK bytes between double quotes; \" and \\ escape. A dialog is a
// popup unless it says child; its controls are child windows, visible unless they say hidden.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Window.h"

namespace platform {

struct ControlTemplate {
    std::string className;
    int id = 0;
    RECT rect{};
    DWORD style = 0;
    std::string text;
};

struct DialogTemplate {
    SIZE size{};
    DWORD style = 0;
    std::string caption;
    std::vector<ControlTemplate> controls;
};

// Parses a template; nullopt (with the line number in *errorLine) for a malformed one.
std::optional<DialogTemplate> ParseDialogTemplate(std::string_view text, int* errorLine = nullptr);
// The template resource ("DIALOG", id), parsed.
std::optional<DialogTemplate> LoadDialogTemplate(unsigned id);


class CDialog : public CWnd {
public:
    explicit CDialog(UINT templateId = 0, CWnd* parent = nullptr);
    ~CDialog() override;

    // Runs the dialog modally on the calling thread: creates it from its template, disables its
    // owner, shows it, runs the modal loop until EndDialog, re-enables the owner, destroys the
    // window and returns the result (-1 when the template is missing or the window cannot be made).
    // The owner is the parent's top-level window; without a parent, the application's main window
    // (AfxGetMainWnd), as the window library does.
    virtual std::intptr_t DoModal();
    // Creates the dialog modeless from a template resource (or the constructor's).
    virtual BOOL Create(UINT templateId, CWnd* parent = nullptr);
    BOOL CreateIndirect(const DialogTemplate& tmpl, CWnd* parent);

    // Called by WM_INITDIALOG; the base runs DoDataExchange. TRUE: the first tab stop gets the focus.
    virtual BOOL OnInitDialog();
    // Binds the template's controls to member objects with DDX_Control.
    virtual void DoDataExchange() {}
    void DDX_Control(int id, CWnd& control);
    virtual void OnOK();      // EndDialog(IDOK)
    virtual void OnCancel();  // EndDialog(IDCANCEL)
    // Ends a modal dialog's loop with result (the window is destroyed by DoModal); hides a modeless one.
    void EndDialog(int result);

    // The modal loop of this window: pumps (with pre-translation) until EndModalLoop; a WM_QUIT ends it
    // and is posted again for the outer loop.
    virtual int RunModalLoop();
    virtual void EndModalLoop(int result);
    bool IsModal() const { return m_bInModalLoop; }

    BOOL PreTranslateMessage(MSG* msg) override;
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;

    UINT m_nIDTemplate = 0;
    CWnd* m_pParentWnd = nullptr;

private:
    BOOL CreateFromTemplate(const DialogTemplate& tmpl, CWnd* parent);
    CWnd* ModalOwner() const;
    void FocusNextTabStop(bool backwards);
    int DefaultButtonId() const;

    bool m_bInModalLoop = false;
    bool m_bEndModal = false;
    int m_nModalResult = -1;
};

// The application's main window (CWinApp::m_pMainWnd), for every thread: the owner of modal dialogs
// made without a parent. Not owned; set it to nullptr before the object goes.
CWnd* AfxGetMainWnd();
void AfxSetMainWnd(CWnd* window);

// The system message box (the fallback of the skinned one): MB_OK or MB_OKCANCEL, IDOK or IDCANCEL.
// The back end shows it; the calling thread keeps serving its sends and messages while it waits.
enum : UINT { MB_OK = 0x0, MB_OKCANCEL = 0x1, MB_ICONINFORMATION = 0x40 };
int MessageBox(HWND owner, const std::string& text, const std::string& caption, UINT type);
// Tests answer system message boxes through this seam (nullptr: the back end asks the user).
using MessageBoxAnswerer = int (*)(const std::string& text, const std::string& caption, UINT type);
void SetMessageBoxAnswerer(MessageBoxAnswerer answerer);

}  // namespace platform
