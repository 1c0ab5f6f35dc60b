#pragma once
// Tooltips: a small top-level window with a text that shows near the cursor after it rested on a
// tool (a window, or a rectangle of it) for the initial delay, and hides when the cursor leaves the
// tool, a button is pressed, or after the automatic pop-up time (ten times the initial delay). The
// owner relays its mouse messages (RelayEvent, usually from PreTranslateMessage).
#include <string>
#include <vector>

#include "platform/Window.h"

namespace platform {

inline constexpr UINT TTDT_AUTOMATIC = 0;

class CToolTipCtrl : public CWnd {
public:
    // Creates the (hidden) tip window, owned by parent's top-level window.
    BOOL Create(CWnd* parent, DWORD style = 0);
    // A tool: wnd's client rectangle rect (its whole client area when null), with an id and a text.
    BOOL AddTool(CWnd* wnd, const std::string& text, const RECT* rect = nullptr, UINT id = 0);
    int GetToolCount() const { return int(tools_.size()); }
    void UpdateTipText(const std::string& text, CWnd* wnd, UINT id = 0);
    std::string GetToolText(CWnd* wnd, UINT id = 0) const;
    void Activate(BOOL active);
    BOOL IsActive() const { return active_; }
    void SetDelayTime(UINT which, UINT ms);
    UINT GetDelayTime() const { return delayMs_; }
    void RelayEvent(const MSG* msg);
    // The text on show, empty while the tip is hidden.
    std::string ShownText() const;

    void OnTimer(UINT_PTR id) override;

private:
    struct Tool {
        HWND hwnd = 0;
        UINT id = 0;
        std::optional<RECT> rect;
        std::string text;
    };
    const Tool* ToolAt(HWND hwnd, POINT client) const;
    void Hide();

    std::vector<Tool> tools_;
    bool active_ = true;
    UINT delayMs_ = 500;
    const Tool* pending_ = nullptr;  // waiting for the initial delay
    const Tool* shown_ = nullptr;
};

}  // namespace platform
