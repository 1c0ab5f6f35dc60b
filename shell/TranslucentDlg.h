#pragma once
// The launcher's visible top window: the skin picture, with the main window as its control layer.
#include "ui/TranslucentDialog.h"

class CTranslucentDlg : public CTranslucentDialog {
public:
    enum { IDD = 156 };
    CTranslucentDlg();

    platform::BOOL PreTranslateMessage(platform::MSG* msg) override;
    // The window manager's close of the picture: the launcher leaves as by its main window's close.
    void OnCancel() override;

protected:
    CStandardDialog* CreateStandardDialog() override;
    void InitChildren() override {}
};
