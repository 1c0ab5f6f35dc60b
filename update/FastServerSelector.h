#pragma once
// Picks the version server to talk to: connects to every server listed in AutoPatch/SocketConfig.ini
// at once and hands out the first one that connected (earlier listed wins a tie). The connections
// stay open for the version queries; when the caller's server stops answering, the next connected
// server of the same cycle is handed out, and when none is left a new cycle runs.
//
// One lock serialises every operation; a version query holds it for a request and its reply
// (Lock()), so no other thread can reset the selector under it. Each probe cycle owns its sockets
// and threads; Reset cancels the cycle (its waits are woken) and joins its threads before another
// starts.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/Socket.h"

// One listed server.
struct ServerAddress {
    std::string host;  // dotted IPv4, at most 31 characters
    std::int32_t port = 0;
};

enum ProbeState : std::int32_t {
    kProbeNotStarted = 0,
    kProbeConnected = 1,
    kProbeInvalid = 2,
    kProbeConnecting = 4,
    kProbeFailed = 5,
};

// One connection attempt; also the record handed to a caller. socket 0 means none. connection
// tells connections apart for the process's life: a socket made after another was closed often
// gets the same number.
struct ServerProbe {
    std::string host;
    std::int32_t port = 0;
    platform::SocketHandle socket = 0;
    std::int32_t state = kProbeNotStarted;
    std::uint64_t connection = 0;
};

class CFastServerSelector {
public:
    static CFastServerSelector* GetInstance();

    // Entries read from the list at most: each one costs a connect thread per probe cycle, and a
    // damaged file must not make the launcher read and probe without end.
    static constexpr int kMaxServers = 64;

    // 1 when this call loaded a list with at least one entry; 0 when one was loaded before or the
    // file gives none. An empty folder means the launcher's own folder.
    int Load(const std::string& folder);
    // Runs one probe cycle: 1 after it ended, after the cycle wait or once stop (may be null) is
    // raised; -1 when it cannot be prepared.
    int Probe(const platform::StopFlag* stop = nullptr);
    // io null: makes sure a cycle has run; 1 when the list has entries. io with socket 0, or with a
    // connection of an earlier cycle: fills in the server to use. io with a connection of this
    // cycle (the caller's, which failed it): fills in the next connected server, another
    // connection; a new cycle runs when none is left. 0 when the list is empty or no cycle could
    // be run within the bound, or a raised stop (may be null) ended the wait for one.
    int GetServer(ServerProbe* io, const platform::StopFlag* stop = nullptr);
    // Ends the current cycle and closes its sockets; always 1.
    int Reset();

    // Held by a version query across its request and reply.
    std::unique_lock<std::recursive_mutex> Lock() { return std::unique_lock<std::recursive_mutex>(m_lock); }

    CFastServerSelector();
    ~CFastServerSelector();
    CFastServerSelector(const CFastServerSelector&) = delete;
    CFastServerSelector& operator=(const CFastServerSelector&) = delete;

private:
    struct Cycle;

    static void ProbeThread(Cycle* cycle);
    static void ConnectThread(Cycle* cycle, size_t index);
    int NextConnected(ServerProbe* io);
    bool NeedsCycle() const;
    bool HoldsConnection(std::uint64_t connection) const;

    std::recursive_mutex m_lock;
    std::vector<ServerAddress> m_servers;
    std::int32_t m_serverCount = 0;
    std::int32_t m_cursor = 0;
    bool m_loaded = false;
    std::int32_t m_loopRound = 5;   // read and kept; nothing is driven by them
    std::int32_t m_conectTime = 5;
    std::unique_ptr<Cycle> m_cycle;
};
