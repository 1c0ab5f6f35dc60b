#include "download/NnProgressClaim.h"

#include "download/NnSettings.h"
#include "download/ResumeLog.h"
#include "platform/Clock.h"

NnProgressClaim::NnProgressClaim(NnConnRecord* conn)
    : conn_(conn), claimed_(conn->done), claimTick_(platform::GetTickCount()) {}

NnProgressClaim::~NnProgressClaim() { Claim(); }

void NnProgressClaim::Wrote() {
    if (platform::GetTickCount() - claimTick_ >= NnTuning().claimIntervalMs) Claim();
}

void NnProgressClaim::Claim() {
    claimTick_ = platform::GetTickCount();
    const std::uint64_t done = conn_->done;
    if (done == claimed_ || (!conn_->ranged && conn_->logPos == 0)) return;
    // A count on record never covers bytes that a crash could still take back.
    if (!conn_->dataFile->Flush()) return;
    if (conn_->logPos) NnRewriteLogRecord(conn_);
    if (conn_->ranged) SetDownloadSize(conn_->resumeFile.get(), conn_->index + 1, &done);
    claimed_ = done;
}
