#pragma once
// Before an update thread changes the installation: neither the game client nor the companion
// sender program may run. The user is asked to let them be closed; those that survive are reported
// one by one.
#include <functional>
#include <string>

#include "platform/Clock.h"

enum class ClientCheckResult { kClear, kDeclined, kNoSnapshot };

// Asks the user the question of an UpdateQuestion code; returns the answer (3 OK, 4 not).
using ClientQuestion = std::function<int(int code)>;

// clientName and senderName as the configuration gives them ("Game.exe"); an empty name matches
// nothing. Only programs of the launcher's own user count. Those to end are held from the first look
// on, so that OK ends them and never a program that has taken a pid of theirs meanwhile. Waits 5 s
// before the first question and 500 ms after ending the programs (layer clock); a raised stop (may be
// null) or a termination request ends either wait, and the check then asks nothing more and gives
// kDeclined, as a declined question does.
ClientCheckResult RunningClientCheck(const std::string& clientName, const std::string& senderName,
                                     const ClientQuestion& ask, const platform::StopFlag* stop);
