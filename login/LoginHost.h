#pragma once
// What the login side asks of the main window, without linking the shell.
#include "platform/WinTypes.h"

struct GameRecord;
class CDlgStartGame;

class ILoginHost {
public:
    virtual platform::BOOL ContinueAfterCheck() = 0;
    virtual GameRecord* CurrentGame() = 0;
    virtual class CDlgStartGame* LoginPanel() = 0;

protected:
    ~ILoginHost() = default;
};
