#pragma once
// What a range worker claims as done in its side file (the ".jx$" header slot, or the mirror
// engine's log record): only bytes that have reached the disk. Claims come in batches, so that the
// disk is asked to catch up about once a second, and once more when the worker's attempt ends.
#include <cstdint>

#include "download/DownBase.h"

class NnProgressClaim {
public:
    explicit NnProgressClaim(NnConnRecord* conn);
    // Claims what the attempt wrote.
    ~NnProgressClaim();
    NnProgressClaim(const NnProgressClaim&) = delete;
    NnProgressClaim& operator=(const NnProgressClaim&) = delete;

    // After each write of the range's data: claims it once the batch interval has passed.
    void Wrote();

private:
    // Flushes the data file, then records the range's done count where the range keeps it.
    void Claim();

    NnConnRecord* conn_;
    std::uint64_t claimed_;
    std::uint32_t claimTick_;
};
