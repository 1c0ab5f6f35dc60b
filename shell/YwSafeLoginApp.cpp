/*
 * Starts the process: it turns off core dumps, installs the crash filter, moves the working
 * directory to the module's folder, loads the skin pictures, the game configuration and the update
 * settings, applies the update switch, and then runs the translucent top window modally until it
 * closes. The constructor installs DoMessageBox as the process-wide message-box handler. The
 * destructor removes that handler and then frees the global skin images and text buffers.
 */
#include "shell/YwSafeLoginApp.h"

#include <cstdlib>

#include "common/GameLoadInfo.h"
#include "common/Helpers.h"
#include "common/SkinSettings.h"
#include "platform/CrashHandler.h"
#include "platform/Module.h"
#include "platform/Path.h"
#include "platform/Profile.h"
#include "platform/WindowDialog.h"
#include "shell/TranslucentDlg.h"
#include "shell/YwSafeLoginDlg.h"
#include "ui/HtmlCtrl.h"
#include "ui/AfxMessageBox.h"
#include "ui/DlgMessageBox.h"

namespace {
// This is a relative path, so it is resolved against the module folder that InitInstance makes
// current before the switch is read.
constexpr const char* kUpdateResFile = "./ini/UpdateRes.ini";
}  // namespace

CYwSafeLoginApp::CYwSafeLoginApp() {
    g_pCaBundleText = nullptr;
    // The lambda captures this, so the destructor must clear the handler before the object goes
    // away.
    SetMessageBoxHandler([this](const std::string& text, platform::UINT type) { return DoMessageBox(text, type); });
}

CYwSafeLoginApp::~CYwSafeLoginApp() {
    SetMessageBoxHandler({});
    g_pSkinBackground.reset();
    g_pSkinLayer.reset();
    g_pMsgBoxImage.reset();
    delete[] g_pGameConfigText;
    g_pGameConfigText = nullptr;
    delete[] g_pSkinConfigText;
    g_pSkinConfigText = nullptr;
    delete[] g_pCaBundleText;
    g_pCaBundleText = nullptr;
}

void ApplyUpdateResSwitch() {
    std::string value = platform::GetPrivateProfileString("UpdateRes", "update", "", 260, kUpdateResFile);
    // atoi reads only the leading digits: "1" or "1x" triggers the deletion, while an empty value,
    // "0" or "2" leaves the pictures in place.
    if (std::atoi(value.c_str()) != 1) return;
    // The 0 is written back only when the deletion reports success, so a failed deletion is tried
    // again on the next start.
    if (DeleteBackgroundPics()) platform::WritePrivateProfileString("UpdateRes", "update", "0", kUpdateResFile);
}

platform::BOOL CYwSafeLoginApp::InitInstance() {
    // A crash leaves only the filter's dump, which holds no memory: a core file would hold the
    // passwords and tokens.
    platform::DisableCoreDumps();
    platform::SetUnhandledExceptionFilter(CrashDumpFilter);
    // Every later relative path, such as the skin files and the ini file, depends on this step, so
    // the process can be started from any directory.
    platform::SetCurrentDirectory(platform::GetModuleFolder());
    g_pSkinBackground.reset();
    g_pSkinLayer.reset();
    LoadSkinImages();
    // A background object without a loaded image counts as a failure too, since the top window has
    // nothing to draw.
    if (!g_pSkinBackground || !g_pSkinBackground->m_pImage) {
        platform::MessageBox(0, "Load resource fail", "tip", platform::MB_OK);
        return platform::FALSE;
    }
    if (!g_GameLoadInfo.Load() || !g_GameLoadInfo.LoadAutoUpdateConfig()) {
        platform::MessageBox(0, "Load resource config fail", "tip", platform::MB_OK);
        return platform::FALSE;
    }
    ApplyUpdateResSwitch();
    CTranslucentDlg top;
    // The owner of every message box and dialog made without a parent, on any thread.
    platform::AfxSetMainWnd(&top);
    top.DoModal();
    platform::AfxSetMainWnd(nullptr);
    return platform::FALSE;
}

int CYwSafeLoginApp::DoMessageBox(const std::string& prompt, platform::UINT type) {
    CDlgMessageBox box(nullptr);
    {
        std::lock_guard<std::mutex> guard(m_boxLock);
        // Only the first box to open is registered, so a nested box never replaces it and can
        // close it when that nested box ends.
        if (m_pOpenMessageBox == nullptr) m_pOpenMessageBox = &box;
    }
    box.m_nType = type;
    box.m_strText = prompt;
    const int result = static_cast<int>(box.DoModal());
    std::lock_guard<std::mutex> guard(m_boxLock);
    // A newer box closing takes the older one still open with it.
    if (m_pOpenMessageBox != nullptr && m_pOpenMessageBox != &box && platform::IsWindow(m_pOpenMessageBox->m_hWnd))
        platform::PostMessage(m_pOpenMessageBox->m_hWnd, platform::WM_CLOSE, 0, 0);
    // The slot is cleared whichever box returns, so a later box starts from an empty slot.
    m_pOpenMessageBox = nullptr;
    return result;
}
