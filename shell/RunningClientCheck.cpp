#include "shell/RunningClientCheck.h"

#include <algorithm>
#include <vector>

#include "common/Helpers.h"
#include "platform/Clock.h"
#include "platform/Process.h"
#include "shell/LauncherMsg.h"

namespace {

constexpr std::uint32_t kWaitBeforeAskingMs = 5000;
constexpr std::uint32_t kWaitAfterEndingMs = 500;

// An empty name (no sender configured) matches no program.
bool Named(const std::string& name, const platform::ProcessEntry& entry) {
    return platform::ProgramNameMatches(name, entry.exeName);
}

std::vector<platform::ProcessEntry> Watched(const std::vector<platform::ProcessEntry>& all, const std::string& client,
                                            const std::string& sender) {
    std::vector<platform::ProcessEntry> found;
    std::copy_if(all.begin(), all.end(), std::back_inserter(found),
                 [&](const platform::ProcessEntry& e) { return Named(client, e) || Named(sender, e); });
    return found;
}

}  // namespace

ClientCheckResult RunningClientCheck(const std::string& clientName, const std::string& senderName,
                                     const ClientQuestion& ask) {
    std::vector<platform::ProcessEntry> all = platform::SnapshotProcesses();
    if (all.empty()) return ClientCheckResult::kNoSnapshot;
    std::vector<platform::ProcessEntry> running = Watched(all, clientName, senderName);
    if (!running.empty()) {
        platform::Sleep(kWaitBeforeAskingMs);
        if (ask(UpdateQuestion::kClientRunning) != UpdateQuestion::kOk) return ClientCheckResult::kDeclined;
        EnablePrivilege("SeDebugPrivilege");
        // Never the launcher itself: the layer ends only other processes of this user.
        for (const platform::ProcessEntry& e : running) platform::TerminateOwnProcess(e.pid);
    }
    platform::Sleep(kWaitAfterEndingMs);
    all = platform::SnapshotProcesses();
    if (all.empty()) return ClientCheckResult::kNoSnapshot;
    // One question for each program that survived.
    std::size_t survivors = Watched(all, clientName, senderName).size();
    for (std::size_t i = 0; i < survivors; ++i)
        if (ask(UpdateQuestion::kCloseFailed) == UpdateQuestion::kDeclined) return ClientCheckResult::kDeclined;
    return ClientCheckResult::kClear;
}
