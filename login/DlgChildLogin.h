#pragma once
// The game-start page: never shown; it starts the game client with the login token and tells the
// main window that the launcher may leave.
#include <array>
#include <memory>
#include <mutex>
#include <string>

#include "platform/WindowControls.h"
#include "platform/WindowDialog.h"
#include "ui/TButton.h"

struct GameRecord;

namespace GameStartMsg {
constexpr platform::UINT kGameStarted = platform::WM_USER + 101;  // wParam 888, lParam: the game's pid
constexpr platform::UINT kShowPage = platform::WM_USER + 102;     // wParam 888, lParam: the page
constexpr platform::WPARAM kTag = 888;
constexpr platform::LPARAM kLoginPage = 4;
}  // namespace GameStartMsg

class CDlgChildLogin : public platform::CDialog {
public:
    enum { IDD = 133 };

    explicit CDlgChildLogin(platform::CWnd* parent = nullptr);
    ~CDlgChildLogin() override;

    // Starts the game client of the record with the token: 1 when it was started, else 0.
    int StartGame(std::string token);
    // The update threads hand over their own copy of the current game record.
    void SetGameRecord(std::shared_ptr<const GameRecord> record);

    void DoDataExchange() override;
    platform::LRESULT WindowProc(platform::UINT message, platform::WPARAM wParam, platform::LPARAM lParam) override;

private:
    std::shared_ptr<const GameRecord> GameRecordCopy() const;

    std::array<CTButton, 6> m_buttons;
    std::array<platform::CEdit, 2> m_edits;
    mutable std::mutex m_recordMutex;
    std::shared_ptr<const GameRecord> m_pGameRecord;
};
