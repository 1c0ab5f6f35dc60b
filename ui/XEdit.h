#pragma once
// The login panel's single-line edit box: a hint text in its own colour while empty and
// unfocused (shown in clear also in password mode), a background bitmap, notices to its notify
// window when real text was typed and when it sat with its hint for three seconds, and an
// e-mail-like text picked up from the clipboard on a click.
#include <memory>
#include <string>

#include "platform/WindowControls.h"
#include "ui/Bitmap.h"

class CXEdit : public platform::CEdit {
public:
    ~CXEdit() override;

    void SetBkBitmap(platform::UINT id);
    void SetBkColor(platform::COLORREF colour);
    void SetBitmapTransparent(platform::BOOL transparent) { m_bBitmapTransparent = transparent; }
    void SetFontFace(const std::string& face) { m_strFaceName = face; }
    void SetFontSize(int points) { m_nFontSize = points; }
    void SetFontBold(platform::BOOL bold) { m_bBold = bold; }
    void ApplyFont();
    void SetHintText(const std::string& hint);
    void SetHintTextColor(platform::COLORREF colour);
    void SetInputTextColor(platform::COLORREF colour);
    void SetPasswordMode(bool on) { m_bPasswordMode = on; }
    void EnableIdleNotify(platform::BOOL on);
    void SetNotifyWnd(platform::HWND wnd);

    platform::COLORREF GetCurrentTextColor() const { return m_crCurrent; }
    const std::string& GetHintText() const { return m_strHint; }
    bool IsIdleTimerArmed() const { return m_bIdleArmed; }

    platform::BOOL PreTranslateMessage(platform::MSG* msg) override;
    platform::LRESULT WindowProc(platform::UINT message, platform::WPARAM wParam, platform::LPARAM lParam) override;
    platform::BOOL OnChildNotify(platform::UINT message, platform::WPARAM wParam, platform::LPARAM lParam,
                                 platform::LRESULT* result) override;

private:
    void ArmIdleTimer();
    void OnTextChanged();
    void OnIdleTimer();
    bool PickUpClipboard();
    void PaintBackground();
    void Send(platform::UINT message);

    std::string m_strFaceName;
    int m_nFontSize = 9;
    platform::BOOL m_bBold = 0;
    platform::COLORREF m_crKey = 0xFFFFFF;
    platform::BOOL m_bBitmapTransparent = 1;
    platform::COLORREF m_crBackground = 0x00FF00;
    platform::COLORREF m_crCurrent = 0xFFFFFF;
    platform::COLORREF m_crInput = 0xFFFFFF;
    platform::COLORREF m_crHint = 0x808080;
    std::shared_ptr<const Bitmap> m_bitmap;
    platform::BOOL m_bIdleArmed = 0;
    bool m_bIdleNotify = false;
    bool m_bPasswordMode = false;
    std::string m_strHint;
    platform::HWND m_hNotify = 0;
};
