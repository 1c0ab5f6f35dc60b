#pragma once
// The extract and open callback of the glue's drivers: forwards the totals to the caller's sink
// and counts archives that could not be opened or that had a failing item.
#include "update/ISevenZipCallback.h"
#include "update/SevenZipDrivers.h"

class CYw7zOpenCallBack {
public:
    explicit CYw7zOpenCallBack(ISevenZipCallback* callback) : m_callback(callback) {}

    SzResult SetTotal(UInt64 total);
    SzResult SetCompleted(const UInt64* completed);
    // An archive could not be opened (counted).
    void OpenResult(const std::string& archivePath);
    // An archive's extraction ended with result; failures are counted.
    SzResult ExtractResult(SzResult result);

    unsigned OpenErrors() const { return m_openErrors; }
    unsigned ItemErrors() const { return m_itemErrors; }

    UInt64 m_total = 0;
    ISevenZipCallback* m_callback;  // not owned, may be null

private:
    unsigned m_openErrors = 0;
    unsigned m_itemErrors = 0;
};
