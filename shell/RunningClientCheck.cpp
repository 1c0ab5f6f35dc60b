#include "shell/RunningClientCheck.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "common/Helpers.h"
#include "platform/Clock.h"
#include "platform/Process.h"
#include "shell/LauncherMsg.h"

namespace {

constexpr std::uint32_t kWaitBeforeAskingMs = 5000;
constexpr std::uint32_t kWaitAfterEndingMs = 500;

// A program of the launcher's own user named like the client or the sender: another user's program of
// that name is not the player's game, and the launcher could not end it anyway. An empty name (no
// sender configured) matches no program.
bool Watched(const platform::ProcessEntry& entry, const std::string& client, const std::string& sender) {
    return entry.uid == platform::CurrentUserId() &&
           (platform::ProgramNameMatches(client, entry.exeName) || platform::ProgramNameMatches(sender, entry.exeName));
}

std::vector<platform::ProcessEntry> WatchedOf(const std::vector<platform::ProcessEntry>& all, const std::string& client,
                                              const std::string& sender) {
    std::vector<platform::ProcessEntry> found;
    std::copy_if(all.begin(), all.end(), std::back_inserter(found),
                 [&](const platform::ProcessEntry& e) { return Watched(e, client, sender); });
    return found;
}

// Handles to the listed programs, null for one that is already gone (or the launcher itself).
std::vector<std::unique_ptr<platform::ProcessHandle>> OpenAll(const std::vector<platform::ProcessEntry>& entries) {
    std::vector<std::unique_ptr<platform::ProcessHandle>> handles;
    for (const platform::ProcessEntry& e : entries) handles.push_back(platform::ProcessHandle::Open(e));
    return handles;
}

}  // namespace

ClientCheckResult RunningClientCheck(const std::string& clientName, const std::string& senderName,
                                     const ClientQuestion& ask) {
    std::vector<platform::ProcessEntry> all = platform::SnapshotProcesses();
    if (all.empty()) return ClientCheckResult::kNoSnapshot;
    std::vector<platform::ProcessEntry> running = WatchedOf(all, clientName, senderName);
    if (!running.empty()) {
        // Held from the snapshot on: a program that ends while the player makes up their mind may give
        // its pid to another program, which must not be ended in its place.
        std::vector<std::unique_ptr<platform::ProcessHandle>> handles = OpenAll(running);
        platform::Sleep(kWaitBeforeAskingMs);
        if (ask(UpdateQuestion::kClientRunning) != UpdateQuestion::kOk) return ClientCheckResult::kDeclined;
        EnablePrivilege("SeDebugPrivilege");
        for (const auto& handle : handles)
            if (handle) handle->Terminate();
    }
    platform::Sleep(kWaitAfterEndingMs);
    all = platform::SnapshotProcesses();
    if (all.empty()) return ClientCheckResult::kNoSnapshot;
    // One question for each program that survived.
    std::size_t survivors = WatchedOf(all, clientName, senderName).size();
    for (std::size_t i = 0; i < survivors; ++i)
        if (ask(UpdateQuestion::kCloseFailed) == UpdateQuestion::kDeclined) return ClientCheckResult::kDeclined;
    return ClientCheckResult::kClear;
}
