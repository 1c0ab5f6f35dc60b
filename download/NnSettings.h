#pragma once
// The raw downloader's delays and time-outs, in one place so that tests can shrink them.
#include <cstdint>

struct NnSettings {
    // Size probes (HTTP and FTP): each connect attempt, and the longest silence within a reply.
    std::uint32_t probeTimeoutMs = 100000;
    // Range workers: each connect attempt, and the longest silence within a reply or a range's body.
    std::uint32_t rangeTimeoutMs = 8000;
    // A reply's header block (an FTP reply) must be whole within its silence limit and this much more
    // from the request, however its bytes are spread. A server may think up to the silence limit before
    // its first byte, as it always could; the rest (8 KB at most) then has 30 s or more, which a slow
    // link fits many times over whatever the limit, while a drip holds a range worker 38 s at most and
    // a probe's try 130 s (a multiple of the limit would give the probe many minutes).
    std::uint32_t replyAllowanceMs = 30000;
    std::uint32_t retryDelayMs = 5000;        // before an incomplete HTTP range is started again
    std::uint32_t ftpRetryDelayMs = 10000;    // the same for an FTP range of the mirror engine
    std::uint32_t mirrorSwitchPauseMs = 5000; // after a connection moved to a faster mirror
    std::uint32_t threadStartGapMs = 100;     // between thread starts, and each turn of the wait loops
    std::uint32_t connectDelayMs = 500;       // a multi-file range worker's pause before it connects
    std::uint32_t stopGraceMs = 100;          // NN_Stop's pause after the stopped download ended
    std::uint32_t sampleIntervalMs = 1000;    // the progress report's speed samples
    std::uint32_t claimIntervalMs = 1000;     // a range's data is flushed and its count recorded
    // The largest single receive of a range worker: each is counted in the progress under a lock,
    // so that progress and stop tests run often. Benchmarks raise it to show what that costs.
    std::uint32_t recvChunkBytes = 256;
};

// The settings every download reads; change them only while no download runs.
NnSettings& NnTuning();
