#pragma once
// The game-start page: created hidden and never shown; it starts the game with a login token. For
// now it starts nothing.
#include <memory>
#include <string>

#include "platform/WindowDialog.h"

struct GameRecord;

class CDlgChildLogin : public platform::CDialog {
public:
    enum { IDD = 133 };
    explicit CDlgChildLogin(platform::CWnd* parent = nullptr);

    // 1 when the game started, 0 when it did not.
    int StartGame(std::string token);
    // The record the game starts from: the copy of the update thread that let the user in.
    void SetGameRecord(std::shared_ptr<const GameRecord> record);

private:
    std::shared_ptr<const GameRecord> m_pGameRecord;
};
