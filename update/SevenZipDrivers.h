#pragma once
// Inside of the archive glue: the format registry, the result codes of its steps and the three
// driver routines (list, extract, per-archive step). Used by SevenZip.cpp only (and its tests).

#include <memory>
#include <string>
#include <vector>

#include "platform/Clock.h"
#include "platform/FolderWriter.h"
#include "update/ArchiveLibrary.h"
#include "update/ISevenZipCallback.h"

class CYw7zOpenCallBack;
class CYw7zEctractCallback;

// Result of one step: 0 success, negative a failure that stops the work.
using SzResult = int;
inline constexpr SzResult kSzOk = 0;
inline constexpr SzResult kSzFail = -1;    // an item or the archive failed
inline constexpr SzResult kSzAbort = -2;   // output file could not be replaced or opened
inline constexpr SzResult kSzRefused = -3; // item path outside the output folder, or a link
inline constexpr SzResult kSzNoArchive = -4; // archive path missing or a folder
inline constexpr SzResult kSzStopped = -5;   // the caller's stop flag was raised

// What the format handler asks of the per-item callback.
enum class AskMode { kExtract = 0, kTest = 1, kSkip = 2 };
// How one item ended.
enum class OpResult { kOk = 0, kUnsupportedMethod = 1, kDataError = 2, kCrcError = 3, kUnexpectedEnd = 4 };

struct ArchiveCloser {
    void operator()(struct archive* a) const { Archive().readFree(a); }
};
using ArchivePtr = std::unique_ptr<struct archive, ArchiveCloser>;

// The registered formats: 7z, zip, rar, rar5, cab; item names in CP936 unless flagged UTF-8.
class CCodecs {
public:
    // Number of registered formats.
    int Load();
    // A reader opened on the archive; null when the file is no archive of a registered format.
    ArchivePtr Open(const std::string& archivePath) const;

private:
    int m_formats = 0;
};

struct ExtractOptions {
    std::string outputDir;  // ends in '/'
    platform::FolderRef outputFolder;  // when set: the output folder, held (outputDir names it for reports)
    const platform::StopFlag* stop = nullptr;  // the caller's, may be null
};

struct ExtractStat {
    unsigned openErrors = 0;  // archives that could not be opened
    unsigned itemErrors = 0;  // archives in which an item failed
};

// Lists every item of every archive; *totalSize receives the unpacked size of the last opened one.
SzResult SevenZipListArchives(const CCodecs& codecs, const std::vector<std::string>& archivePaths,
                              unsigned& numErrors, UInt64* totalSize);
SzResult SevenZipExtractArchives(const CCodecs& codecs, const std::vector<std::string>& archivePaths,
                                 const ExtractOptions& options, CYw7zOpenCallBack& openCallback,
                                 CYw7zOpenCallBack& extractCallback, ExtractStat& stat);
SzResult SevenZipDecompressArchive(const CCodecs& codecs, struct archive* arc, const std::string& archivePath,
                                   const ExtractOptions& options, CYw7zEctractCallback& itemCallback,
                                   CYw7zOpenCallBack& extractCallback);
