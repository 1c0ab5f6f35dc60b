/*
 * Forwards progress totals to the caller's sink when one is set, and counts archives that failed
 * to open or extract.
 */
#include "update/Yw7zOpenCallBack.h"

SzResult CYw7zOpenCallBack::SetTotal(UInt64 total) {
    m_total = total;
    if (m_callback) m_callback->SetTotal(total);
    return kSzOk;
}

SzResult CYw7zOpenCallBack::SetCompleted(const UInt64* completed) {
    if (m_callback && completed) m_callback->SetCompleted(completed);
    return kSzOk;
}

void CYw7zOpenCallBack::OpenResult(const std::string&) { ++m_openErrors; }

SzResult CYw7zOpenCallBack::ExtractResult(SzResult result) {
    // Any result but kSzOk is counted once and passed back unchanged.
    if (result != kSzOk) ++m_itemErrors;
    return result;
}
