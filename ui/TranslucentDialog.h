#pragma once
// The two-layer window: the translucent dialog is the visible picture, a layered window drawn from
// the skin background with per-pixel alpha and holding no controls; the standard dialog over it
// carries the real controls in a colour-keyed layered tool window, every key-coloured pixel of
// which is see-through for eye and mouse.
#include <memory>

#include "platform/WindowDialog.h"

class IRenderListener {
public:
    virtual ~IRenderListener() = default;
    // Redraws the layered window now.
    virtual void OnRender() = 0;
};

class CStandardDialog : public platform::CDialog {
public:
    CStandardDialog(platform::UINT idd, platform::COLORREF key, platform::CWnd* parent);
    ~CStandardDialog() override;

    platform::BOOL OnInitDialog() override;
    // Close the translucent window first, then end this one.
    void OnOK() override;
    void OnCancel() override;
    platform::LRESULT WindowProc(platform::UINT message, platform::WPARAM wParam, platform::LPARAM lParam) override;

    platform::COLORREF m_crKey;
};

// What UpdateLayeredWindow is told about blending; source-over with the picture's own alpha.
struct BLENDFUNCTION {
    platform::BYTE BlendOp = 0;
    platform::BYTE BlendFlags = 0;
    platform::BYTE SourceConstantAlpha = 255;
    platform::BYTE AlphaFormat = 0;
};
constexpr platform::BYTE AC_SRC_OVER = 0x00;
constexpr platform::BYTE AC_SRC_ALPHA = 0x01;

class CTranslucentDialog : public platform::CDialog, public IRenderListener {
public:
    CTranslucentDialog(platform::UINT idd, platform::CWnd* parent);
    ~CTranslucentDialog() override;

    platform::BOOL OnInitDialog() override;
    void OnRender() override { RenderLayered(); }
    // Composes the skin background and its second layer and shows them with per-pixel alpha.
    void RenderLayered();
    CStandardDialog* GetStandardDialog() const { return m_pStandardDlg.get(); }

    platform::LRESULT WindowProc(platform::UINT message, platform::WPARAM wParam, platform::LPARAM lParam) override;

protected:
    // The control layer, made with new and not yet created; null for none.
    virtual CStandardDialog* CreateStandardDialog() = 0;
    // Whatever the derived window needs before the first render.
    virtual void InitChildren() = 0;

    BLENDFUNCTION m_blend;
    std::unique_ptr<CStandardDialog> m_pStandardDlg;

private:
    platform::LRESULT OnCreateWindow(platform::UINT message, platform::WPARAM wParam, platform::LPARAM lParam);
    void FollowWithControlLayer();
};
