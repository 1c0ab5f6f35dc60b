#pragma once
// The application: prepares the process, loads the skin pictures, the game configuration and the
// update settings, applies the UpdateRes.ini switch and runs the top window modally. It is the
// handler of every message box of the process.
#include <mutex>
#include <string>

#include "platform/WinTypes.h"

class CDlgMessageBox;

class CYwSafeLoginApp {
public:
    CYwSafeLoginApp();
    ~CYwSafeLoginApp();

    // The start-up road; always FALSE (the process ends after it).
    platform::BOOL InitInstance();
    // Shows the skinned message box modally on the calling thread; closing a second box also closes
    // the first one still open.
    int DoMessageBox(const std::string& prompt, platform::UINT type);
private:
    std::mutex m_boxLock;
    CDlgMessageBox* m_pOpenMessageBox = nullptr;  // under m_boxLock
};

// The UpdateRes.ini switch: value 1 deletes the skin's background pictures and, when all went,
// writes 0 back. Any other value does nothing.
void ApplyUpdateResSwitch();
