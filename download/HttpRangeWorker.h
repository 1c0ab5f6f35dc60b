#pragma once
// The HTTP range workers: one attempt per thread run at fetching what a range still lacks.
#include "download/DownBase.h"

// Multi-file engine: resumes from the ".jx$" header and keeps it up to date. Returns the state.
unsigned NnHttpRangeWorker(NnConnRecord* conn);
// Mirror engine: honours the start delay and the abandon flag, measures the rate and keeps the
// resume log up to date. Returns the state.
unsigned NnMirrorHttpWorker(NnConnRecord* conn);

// Whether a reply's body may be stored at offset for a range that lacks `wanted` bytes: a 206 whose
// Content-Range starts there, or any other success status for offset 0 whose Content-Length holds
// at least the bytes wanted (the body then starts at the file's first byte).
bool HttpReplyFitsRange(const char* reply, int headerLength, int status, std::uint64_t offset, std::uint64_t wanted);
