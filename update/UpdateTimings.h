#pragma once
// The update subsystem's delays, time-outs and retry bounds, in one place so that tests can shrink them.
#include <cstdint>

struct UpdateTimings {
    // Server selection.
    std::uint32_t probeCycleWaitMs = 60000;   // a caller waits at most this long for a probe cycle
    std::uint32_t afterProbeSleepMs = 100;    // pause after a probe cycle, before a server is handed out
    int maxProbeCyclesPerCall = 2;            // probe cycles one GetServer call may run before it gives up
    // Version query.
    std::uint32_t replyWaitMs = 5000;         // wait for a version server's whole reply
    std::uint32_t replyQuietMs = 500;         // a reply without a line end is whole once its server is
                                              // quiet this long (pieces of one reply follow closer)
    int maxQueryRounds = 6;                   // servers asked (or new cycles) before a query gives -1
    // Patch application.
    std::uint32_t unpackNoticePauseMs = 800;  // after WM_USER+301, before an archive is unpacked
    // Self-update hand-off.
    std::uint32_t updaterReadPauseMs = 200;   // between two reads of the updater's output
};

// The timings every update operation reads; change them only while none runs.
UpdateTimings& UpdateTuning();
