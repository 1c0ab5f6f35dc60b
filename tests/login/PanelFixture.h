#pragma once
// The login panel in a main window that paints the skin, with the built-in skin document, the
// login peers and a test host; message boxes of the login side are recorded.
#include <gtest/gtest.h>
#include <tinyxml.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/GameLoadInfo.h"
#include "common/ScrambledFile.h"
#include "common/SkinSettings.h"
#include "login/DlgStartGame.h"
#include "platform/Window.h"
#include "tests/login/LoginPeers.h"
#include "tests/login/TestHost.h"
#include "ui/AfxMessageBox.h"
#include "ui/Compose.h"

namespace logintest {

// Draws the skin background over its client area, as the main window does.
class SkinWindow : public platform::CWnd {
public:
    platform::LRESULT WindowProc(platform::UINT m, platform::WPARAM w, platform::LPARAM l) override {
        if (m != platform::WM_PAINT) return CWnd::WindowProc(m, w, l);
        platform::RECT c;
        GetClientRect(&c);
        platform::PixelBuffer mem(c.Width(), c.Height(), 0xFF101010u);
        compose::DrawImage(mem, 0, 0, g_pSkinBackground->m_pImage.get());
        compose::BlitToWindow(m_hWnd, mem);
        platform::ValidateRect(m_hWnd, nullptr);
        return 0;
    }
};

// The message boxes the login side raised, in order.
class MessageLog {
public:
    MessageLog() {
        previous_ = SetMessageBoxHandler([this](const std::string& text, platform::UINT) {
            std::lock_guard<std::mutex> lock(mutex_);
            texts_.push_back(text);
            return platform::IDOK;
        });
    }
    ~MessageLog() { SetMessageBoxHandler(previous_); }
    std::vector<std::string> Texts() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return texts_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> texts_;
    MessageBoxHandler previous_;
};

inline void LoadBuiltinSkin() {
    TiXmlBase::SetCondenseWhiteSpace(false);
    char* text = nullptr;
    ASSERT_TRUE(LoadBuiltinDocument(7004, kDocumentWorkBuffer, &text));
    std::unique_ptr<char[]> owned(text);
    SkinConfigDoc.Clear();
    SkinConfigDoc.Parse(owned.get());
    LoadSkinImages();
    LoadMsgBoxImage();
    LoginError = "The account or the password is wrong.";
    ConnectError = "The login service cannot be reached.";
}

// Runs every pending message and paint of the calling thread, pre-translated as a message loop does.
inline void Pump() {
    platform::MSG msg;
    for (int i = 0; i < 10000 && platform::PeekMessage(&msg); ++i)
        if (!platform::PreTranslateChain(&msg)) platform::DispatchMessage(&msg);
}

class PanelTest : public ::testing::Test {
protected:
    void SetUp() override {
        LoadBuiltinSkin();
        ASSERT_TRUE(peers.StartServer());
    }
    void TearDown() override {
        panel.reset();
        SkinConfigDoc.Clear();
    }
    // The main window at (100, 50) at the skin's size with the panel at "DownInfo".
    void MakePanel() {
        const Bitmap* skin = g_pSkinBackground->m_pImage.get();
        main.CreateEx(0, "vorn_main", "", platform::WS_POPUP, {100, 50, 100 + skin->width, 50 + skin->height}, nullptr,
                      0);
        panel = std::make_unique<CDlgStartGame>(&main);
        host.panel = panel.get();
        panel->m_pMainDlg = &host;
        ASSERT_TRUE(panel->Create(CDlgStartGame::IDD, &main));
        panel->MoveWindow(SkinGetRect("DownInfo", {0, 0, 0, 0}));
        panel->ShowWindow(platform::SW_SHOW);
        main.ShowWindow(platform::SW_SHOW);
        main.UpdateWindow();
        Pump();
    }
    void Type(const std::string& account, const std::string& password) {
        panel->m_editAccount.SetWindowText(account);
        panel->m_editPassword.SetWindowText(password);
    }
    // Presses Start and lets the panel handle what the worker posted.
    void PressStart() {
        panel->OnLogin();
        Pump();
    }

    LoginPeers peers;
    TestHost host{&peers.record};
    MessageLog messages;
    SkinWindow main;
    std::unique_ptr<CDlgStartGame> panel;
};

}  // namespace logintest
