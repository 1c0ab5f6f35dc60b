#include "shell/RunningClientCheck.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "common/Helpers.h"
#include "platform/Clock.h"
#include "platform/Process.h"
#include "platform/Sync.h"
#include "platform/Termination.h"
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

bool Leaving(const platform::StopFlag* stop) {
    return platform::StopRaised(stop) || platform::IsSignaled(platform::TerminationRequested());
}

// Waits ms on the layer's clock; false, at once, when the update is stopped or the launcher is asked to
// end meanwhile: the window waits for this thread before it closes.
bool WaitUnlessLeaving(std::uint32_t ms, const platform::StopFlag* stop) {
    platform::WaitUnlessStopped(ms, stop, [](std::uint32_t slice) {
        return platform::WaitForSingleObject(platform::TerminationRequested(), slice) == platform::WAIT_OBJECT_0 ? 1 : 0;
    });
    return !Leaving(stop);
}

}  // namespace

ClientCheckResult RunningClientCheck(const std::string& clientName, const std::string& senderName,
                                     const ClientQuestion& ask, const platform::StopFlag* stop) {
    std::vector<platform::ProcessEntry> all = platform::SnapshotProcesses();
    if (all.empty()) return ClientCheckResult::kNoSnapshot;
    std::vector<platform::ProcessEntry> running = WatchedOf(all, clientName, senderName);
    if (!running.empty()) {
        // Held from the snapshot on: a program that ends while the player makes up their mind may give
        // its pid to another program, which must not be ended in its place.
        std::vector<std::unique_ptr<platform::ProcessHandle>> handles = OpenAll(running);
        if (!WaitUnlessLeaving(kWaitBeforeAskingMs, stop)) return ClientCheckResult::kDeclined;
        if (ask(UpdateQuestion::kClientRunning) != UpdateQuestion::kOk) return ClientCheckResult::kDeclined;
        EnablePrivilege("SeDebugPrivilege");
        for (const auto& handle : handles)
            if (handle) handle->Terminate();
    }
    if (!WaitUnlessLeaving(kWaitAfterEndingMs, stop)) return ClientCheckResult::kDeclined;
    all = platform::SnapshotProcesses();
    if (all.empty()) return ClientCheckResult::kNoSnapshot;
    // One question for each program that survived.
    std::size_t survivors = WatchedOf(all, clientName, senderName).size();
    for (std::size_t i = 0; i < survivors; ++i)
        if (ask(UpdateQuestion::kCloseFailed) == UpdateQuestion::kDeclined) return ClientCheckResult::kDeclined;
    return ClientCheckResult::kClear;
}
