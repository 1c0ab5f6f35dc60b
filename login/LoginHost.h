#pragma once
// What the login side needs of the main window: continuing after a login, its current game
// record, its login panel, and whether it is closing. The main window implements it; login/ never
// links the shell.
#include "platform/WinTypes.h"

struct GameRecord;

class ILoginHost {
public:
    virtual platform::BOOL ContinueAfterCheck() = 0;
    virtual GameRecord* CurrentGame() = 0;
    virtual class CDlgStartGame* LoginPanel() = 0;
    // True once the player chose to leave (Exit, the window manager's close, a termination).
    virtual bool Closing() const = 0;

protected:
    ~ILoginHost() = default;
};
