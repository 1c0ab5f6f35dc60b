#pragma once
// A button's tooltip: one tool with a text, an active flag and the delay before it shows.
#include <string>

struct CToolTip {
    bool created = false;
    int toolCount = 0;
    std::string text;
    bool active = false;
    unsigned delayMs = 0;

    void Create() {
        created = true;
        active = false;  // TTM_ACTIVATE(FALSE)
        delayMs = 400;   // TTM_SETDELAYTIME(TTDT_AUTOMATIC, 400)
    }
};
