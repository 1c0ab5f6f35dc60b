#pragma once
// A button's tooltip: one tool covering the button, with a text, an active flag and the delay
// after which it shows once the cursor rests on the button; a small popup window near the cursor.
#include <memory>
#include <string>

#include "platform/Window.h"

class CToolTip {
public:
    CToolTip();
    ~CToolTip();

    bool created = false;
    int toolCount = 0;
    std::string text;
    bool active = false;
    unsigned delayMs = 0;

    // TTM_ACTIVATE(FALSE) and TTM_SETDELAYTIME(TTDT_AUTOMATIC, 400).
    void Create();
    // Relays a message of the tool window (TTM_RELAYEVENT): a move starts the wait, the rest
    // after the delay shows the tip, leaving or pressing hides it.
    void Relay(platform::HWND tool, const platform::MSG& msg);
    void OnHover(platform::HWND tool);
    void Hide();
    bool IsShown() const;
    platform::HWND Window() const;

private:
    class Popup;
    std::unique_ptr<Popup> m_popup;
};
