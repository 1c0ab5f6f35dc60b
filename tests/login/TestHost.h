#pragma once
// The main window as the login side sees it: a game record, a login panel, and a count of the
// continuations after a login.
#include <atomic>

#include "common/GameLoadInfo.h"
#include "login/LoginHost.h"

namespace logintest {

class TestHost : public ILoginHost {
public:
    explicit TestHost(GameRecord* game) : game_(game) {}
    platform::BOOL ContinueAfterCheck() override {
        ++continued;
        return platform::TRUE;
    }
    GameRecord* CurrentGame() override { return game_; }
    CDlgStartGame* LoginPanel() override { return panel; }
    bool Closing() const override { return closing; }

    CDlgStartGame* panel = nullptr;
    std::atomic<bool> closing{false};
    std::atomic<int> continued{0};

private:
    GameRecord* game_;
};

}  // namespace logintest
