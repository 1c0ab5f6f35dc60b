/*
 * Races TCP connections to the listed version servers and hands the live ones out in turn. Load
 * reads hosts and ports from the ini file. Each Probe replaces the Cycle with a new one holding
 * one socket per usable address; its ProbeThread issues every connect in list order and starts a
 * ConnectThread per socket to wait for the outcome. Whenever one ends, the prober rescans and
 * names the first connected probe the winner. GetServer hands out that winner, then later
 * connected probes by m_cursor as callers report failures, and starts a new cycle when none is
 * left.
 */
#include "update/FastServerSelector.h"

#include <algorithm>
#include <sstream>

#include "platform/DebugOutput.h"
#include "platform/Module.h"
#include "platform/Path.h"
#include "platform/Profile.h"
#include "platform/Sync.h"
#include "platform/Thread.h"
#include "update/UpdateTimings.h"

namespace {

constexpr size_t kMaxHost = 31;
constexpr size_t kProfileText = 260;
constexpr std::uint32_t kConnectSliceMs = 200;

// A new identity for each socket made: never 0, never repeated while the process runs.
std::uint64_t NewConnectionId() {
    // Process-wide, so ids stay distinct across cycles even when a closed socket's number is
    // reused; the first id is 1, leaving 0 for no connection.
    static std::atomic<std::uint64_t> last{0};
    return ++last;
}

bool IsProbeable(const ServerAddress& a) {
    return a.host.size() >= 7 && a.host.size() <= kMaxHost && a.port > 0 && a.port <= 65535;
}

// "<word> <host> <port> <word> <number>": only the host and the port are used.
ServerAddress ParseServerLine(const std::string& line) {
    std::istringstream in(line);
    std::string word;
    ServerAddress address;
    in >> word >> address.host >> address.port;
    if (in.fail()) address.port = 0;
    return address;
}

// Connected, or still waiting in its thread while the connection already stands (the peer's
// address is known only for an established connection; asking does not consume SO_ERROR).
bool IsConnectedNow(const ServerProbe& p) {
    if (p.state == kProbeConnected) return true;
    std::string ip;
    std::uint16_t port = 0;
    return p.state == kProbeConnecting && platform::GetPeerAddress(p.socket, &ip, &port);
}

}  // namespace

// One probe cycle: its probes, sockets and threads. Destroying it cancels and joins everything.
struct CFastServerSelector::Cycle {
    std::vector<ServerProbe> probes;  // states under m
    std::vector<std::unique_ptr<platform::Thread>> connectThreads;
    std::unique_ptr<platform::Thread> prober;
    std::atomic<bool> abort{false};
    platform::Event abortEvent{true};
    platform::Event done{true};
    std::mutex m;
    ServerProbe winner;  // under m
    bool found = false;  // under m
    // Connects started and not yet subtracted as failed.
    int running = 0;     // under m

    std::int32_t State(size_t i) {
        std::lock_guard<std::mutex> guard(m);
        return probes[i].state;
    }
    void SetState(size_t i, std::int32_t state) {
        std::lock_guard<std::mutex> guard(m);
        probes[i].state = state;
    }
    // Order matters: the abort flag and event end ProbeThread's wait and each ConnectThread's
    // slice loop, the sockets are shut down, the prober is joined before the connect threads it
    // created and waits on, and sockets are closed only after every thread using them has ended.
    ~Cycle() {
        abort = true;
        abortEvent.Set();
        for (ServerProbe& p : probes)
            if (p.socket) platform::ShutdownSocket(p.socket);
        prober.reset();
        connectThreads.clear();
        for (ServerProbe& p : probes)
            if (p.socket) platform::CloseSocket(p.socket);
    }
};

CFastServerSelector* CFastServerSelector::GetInstance() {
    static CFastServerSelector* instance = new CFastServerSelector();  // lives for the whole process
    return instance;
}

CFastServerSelector::CFastServerSelector() { platform::StartSockets(); }

CFastServerSelector::~CFastServerSelector() { Reset(); }

int CFastServerSelector::Load(const std::string& folder) {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    if (m_loaded) return 0;
    m_servers.clear();
    m_serverCount = 0;
    // Never the file-system root: without a folder the list lies beside the launcher.
    std::string base = folder.empty() ? platform::GetModuleFolder() : folder;
    std::string path = platform::JoinPath(base, "AutoPatch/SocketConfig.ini");
    // A count of 100 reads 64 entries; a missing or negative count reads none. Each entry counts
    // even when unreadable, so m_serverCount can include servers never probed.
    int count = std::min(platform::GetPrivateProfileInt("Server", "count", 0, path), kMaxServers);
    for (int i = 1; i <= count; ++i) {
        std::string key = "Server" + std::to_string(i);
        m_servers.push_back(ParseServerLine(platform::GetPrivateProfileString("Server", key, "", kProfileText, path)));
        ++m_serverCount;
    }
    m_loopRound = platform::GetPrivateProfileInt("Server", "loopRound", 5, path);
    m_conectTime = platform::GetPrivateProfileInt("Server", "conectTime", 5, path);
    // Marked loaded only with at least one entry, so an empty or missing list is read again on the
    // next call.
    m_loaded = m_serverCount > 0;
    return m_loaded ? 1 : 0;
}

int CFastServerSelector::Probe(const platform::StopFlag* stop) {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    // Reset first joins the previous cycle's threads and closes its sockets before new ones are
    // made. A socket that cannot be made is recorded as failed with socket and connection 0, so it
    // is never handed out.
    Reset();
    auto cycle = std::make_unique<Cycle>();
    for (const ServerAddress& a : m_servers) {
        if (!IsProbeable(a)) continue;
        platform::SocketHandle s = platform::CreateTcpSocket();
        bool made = s != platform::INVALID_SOCKET;
        cycle->probes.push_back({a.host, a.port, made ? s : 0, made ? kProbeNotStarted : kProbeFailed,
                                 made ? NewConnectionId() : 0});
    }
    // Taken before the unique_ptr moves into m_cycle; the move leaves the Cycle at the same
    // address, so the thread's pointer stays valid.
    Cycle* raw = cycle.get();
    cycle->prober = std::make_unique<platform::Thread>([raw] { ProbeThread(raw); });
    bool started = cycle->prober->Started();
    m_cycle = std::move(cycle);
    // Returns 1 whether or not the thread started; without it no winner is set, so the next
    // GetServer finds that a cycle is needed again.
    if (!started) {
        platform::OutputDebugString("\n[YwSafeLogin] Create Thread error\n");
        return 1;
    }
    platform::Event& done = m_cycle->done;
    // m_lock stays held during this wait of up to probeCycleWaitMs, which ends early when the
    // prober sets done or stop is raised.
    platform::WaitUnlessStopped(UpdateTuning().probeCycleWaitMs, stop, [&done](std::uint32_t ms) {
        return platform::WaitForSingleObject(done, ms) == platform::WAIT_OBJECT_0 ? 1 : 0;
    });
    return 1;
}

// Connects are issued here in list order, so that of servers that answer at once the one listed
// first is connected first; the connect threads only wait for the outcome.
void CFastServerSelector::ProbeThread(Cycle* cycle) {
    std::vector<platform::Waitable*> pending;
    for (size_t i = 0; i < cycle->probes.size() && !cycle->abort; ++i) {
        if (cycle->State(i) != kProbeNotStarted) continue;
        const ServerProbe& probe = cycle->probes[i];
        if (!platform::SetNonBlocking(probe.socket, true)) {
            cycle->SetState(i, kProbeFailed);
            continue;
        }
        platform::Connect(probe.socket, platform::InetAddr(probe.host), static_cast<std::uint16_t>(probe.port));
        // The state becomes connecting before the thread starts, so the thread's later connected
        // or failed state is never overwritten by it.
        cycle->SetState(i, kProbeConnecting);
        cycle->connectThreads.push_back(std::make_unique<platform::Thread>([cycle, i] { ConnectThread(cycle, i); }));
        pending.push_back(cycle->connectThreads.back().get());
        std::lock_guard<std::mutex> guard(cycle->m);
        ++cycle->running;
    }
    // counted lets each probe's failure be subtracted from running once; when running falls below
    // 1 no connect is left to wait for.
    std::vector<bool> counted(cycle->probes.size(), true);
    while (!cycle->abort && !pending.empty()) {
        // Sleeps until a connect thread ends (or the cycle is cancelled): no busy rescans.
        std::vector<platform::Waitable*> waits = pending;
        waits.push_back(&cycle->abortEvent);
        platform::WaitForMultipleObjects(std::span<platform::Waitable* const>(waits), false, platform::INFINITE);
        if (cycle->abort) break;
        // Ended threads are dropped, so the next wait is only on those still running.
        std::erase_if(pending, [](platform::Waitable* w) { return static_cast<platform::Thread*>(w)->Ended(); });

        std::lock_guard<std::mutex> guard(cycle->m);
        for (size_t i = 0; i < cycle->probes.size(); ++i) {
            ServerProbe& p = cycle->probes[i];
            // Scanned in list order under m, so among the probes connected by now the earliest
            // listed wins; its socket goes back to blocking mode for the queries.
            if (IsConnectedNow(p) && !cycle->found) {
                platform::SetNonBlocking(p.socket, false);
                cycle->winner = p;
                cycle->found = true;
                cycle->done.Set();
                return;
            }
            if ((p.state == kProbeInvalid || p.state == kProbeFailed) && counted[i]) {
                counted[i] = false;
                --cycle->running;
            }
        }
        if (cycle->running < 1) break;
    }
    cycle->done.Set();
}

void CFastServerSelector::ConnectThread(Cycle* cycle, size_t index) {
    platform::SocketHandle s = cycle->probes[index].socket;
    // A refused connect also makes the socket writable: only SO_ERROR 0 counts as connected.
    // The wait is sliced so that a cancelled cycle's thread always ends.
    platform::ConnectWait result = platform::ConnectWait::TimedOut;
    while (result == platform::ConnectWait::TimedOut && !cycle->abort)
        result = platform::WaitConnected(s, kConnectSliceMs);
    // Anything but a connection, or a cancelled cycle, marks the probe failed; failing to restore
    // blocking mode also counts as failed.
    if (result != platform::ConnectWait::Connected || cycle->abort) return cycle->SetState(index, kProbeFailed);
    cycle->SetState(index, platform::SetNonBlocking(s, false) ? kProbeConnected : kProbeFailed);
}

bool CFastServerSelector::NeedsCycle() const {
    // A new cycle is needed when none ran, no winner was found, running dropped to 0 or below, or
    // m_cursor walked past the last probe.
    if (!m_cycle) return true;
    std::lock_guard<std::mutex> guard(m_cycle->m);
    return m_cycle->winner.socket == 0 || m_cycle->running <= 0 ||
           m_cursor >= static_cast<std::int32_t>(m_cycle->probes.size());
}

int CFastServerSelector::GetServer(ServerProbe* io, const platform::StopFlag* stop) {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    int cycles = 0;
    for (;;) {
        if (NeedsCycle()) {
            // At most maxProbeCyclesPerCall cycles run per call, and a raised stop ends the search
            // before another starts.
            if (cycles++ >= UpdateTuning().maxProbeCyclesPerCall || platform::StopRaised(stop)) return 0;
            if (Probe(stop) == -1) return 0;
            platform::Sleep(UpdateTuning().afterProbeSleepMs);
        }
        if (m_serverCount == 0) return 0;
        if (!io) return 1;
        // A connection of an earlier cycle is closed already: its caller starts afresh.
        if (io->socket == 0 || !HoldsConnection(io->connection)) {
            if (m_cursor != 0) return NextConnected(io);
            std::lock_guard<std::mutex> cycleGuard(m_cycle->m);
            io->host = m_cycle->winner.host;
            io->port = m_cycle->winner.port;
            io->socket = m_cycle->winner.socket;
            io->connection = m_cycle->winner.connection;
            return 1;
        }
        // Example, three probes with the first the winner: its failed connection sets m_cursor to
        // 1, and NextConnected skips probe 1 and gives probe 2 if connected, leaving m_cursor at
        // 2. Next, m_cursor 3 checks probe 3; if it is not connected m_cursor reaches 4, and the
        // loop runs a new cycle, whose Reset sets it back to 0.
        ++m_cursor;
        if (NextConnected(io)) return 1;
    }
}

int CFastServerSelector::NextConnected(ServerProbe* io) {
    std::lock_guard<std::mutex> guard(m_cycle->m);
    const auto& probes = m_cycle->probes;
    // m_cursor is 1-based: probe m_cursor-1 is checked first, and on success m_cursor stays on it
    // so the next advance moves past it.
    for (; m_cursor <= static_cast<std::int32_t>(probes.size()); ++m_cursor) {
        const ServerProbe& p = probes[m_cursor - 1];
        if (p.connection != io->connection && p.state == kProbeConnected) {
            io->host = p.host;
            io->port = p.port;
            io->socket = p.socket;
            io->connection = p.connection;
            return 1;
        }
    }
    return 0;
}

bool CFastServerSelector::HoldsConnection(std::uint64_t connection) const {
    // Connection 0 belongs to no socket, so it never matches.
    if (!m_cycle || connection == 0) return false;
    std::lock_guard<std::mutex> guard(m_cycle->m);
    return std::any_of(m_cycle->probes.begin(), m_cycle->probes.end(),
                       [&](const ServerProbe& p) { return p.connection == connection; });
}

int CFastServerSelector::Reset() {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    // Destroying the cycle closes every socket it handed out; GetServer recognises such a socket
    // by its connection no longer being held.
    m_cycle.reset();
    m_cursor = 0;
    return 1;
}
