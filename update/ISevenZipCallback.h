#pragma once
// Progress sink of the archive glue. The caller owns it; it must outlive the extraction call and
// return quickly, since it is called from inside the decoding loop.
#include <cstdint>

using UInt64 = std::uint64_t;

class ISevenZipCallback {
public:
    virtual ~ISevenZipCallback() = default;
    // Total byte count of the work (unpacked size, or the archive's own size when it cannot be opened).
    virtual void SetTotal(UInt64 total) = 0;
    // Bytes done so far; never a null pointer.
    virtual void SetCompleted(const UInt64* completed) = 0;
    // Unused by every caller; implementations leave it empty.
    virtual void Reserved(std::uint32_t) {}
    // A file or folder has been written and its attributes set.
    virtual void OnFileExtracted(const wchar_t* fullPath) = 0;
};
