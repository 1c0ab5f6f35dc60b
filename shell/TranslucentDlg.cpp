/*
 * The skin picture window creates the main login window as its control layer, keeps Enter and
 * Escape from the base dialog's handling, and passes its own cancel to that main window first.
 */
#include "shell/TranslucentDlg.h"

#include "shell/YwSafeLoginDlg.h"

CTranslucentDlg::CTranslucentDlg() : CTranslucentDialog(IDD, nullptr) {}

CStandardDialog* CTranslucentDlg::CreateStandardDialog() { return new CYwSafeLoginDlg(this); }

// Enter passes on undigested; Escape never ends the top window's modal loop.
platform::BOOL CTranslucentDlg::PreTranslateMessage(platform::MSG* msg) {
    if (msg->message == platform::WM_KEYDOWN) {
        if (msg->wParam == platform::VK_RETURN) return platform::FALSE;
        if (msg->wParam == platform::VK_ESCAPE) return platform::TRUE;
    }
    return CTranslucentDialog::PreTranslateMessage(msg);
}

void CTranslucentDlg::OnCancel() {
    // The main window's cancel runs before the picture's own, so leaving goes through the main
    // window's close.
    if (CStandardDialog* main = GetStandardDialog()) main->OnCancel();
    CTranslucentDialog::OnCancel();
}
