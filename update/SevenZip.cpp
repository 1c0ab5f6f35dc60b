#include "update/SevenZip.h"

#include <archive_entry.h>

#include <clocale>
#include <filesystem>
#include <mutex>
#include <new>

#include "platform/DebugOutput.h"
#include "platform/Path.h"
#include "update/SevenZipDrivers.h"
#include "update/Yw7zEctractCallback.h"
#include "update/Yw7zOpenCallBack.h"

namespace {

constexpr size_t kReadBlock = 1 << 20;

// Names are converted into the locale's character set: UTF-8 file names on this system.
void UseUtf8Locale() {
    static std::once_flag once;
    std::call_once(once, [] { std::setlocale(LC_CTYPE, "C.UTF-8"); });
}

// The "format handler's Extract": every item in archive order, stopping at the first failure.
SzResult ExtractItems(struct archive* arc, CYw7zEctractCallback& callback) {
    UInt64 completed = 0;
    struct archive_entry* entry = nullptr;
    for (;;) {
        int r = archive_read_next_header(arc, &entry);
        if (r == ARCHIVE_EOF) return kSzOk;
        if (r < ARCHIVE_WARN) return kSzFail;
        COutFileStream* stream = nullptr;
        SzResult hr = callback.GetStream(entry, &stream, AskMode::kExtract);
        if (hr != kSzOk) return hr;
        callback.PrepareOperation(AskMode::kExtract);
        OpResult op = archive_entry_is_encrypted(entry) ? OpResult::kUnsupportedMethod : OpResult::kOk;
        const void* block = nullptr;
        size_t size = 0;
        la_int64_t offset = 0;
        while (op == OpResult::kOk && stream) {
            r = archive_read_data_block(arc, &block, &size, &offset);
            if (r == ARCHIVE_EOF) break;
            if (r != ARCHIVE_OK) {  // libarchive reports CRC errors as warnings
                op = OpResult::kDataError;
                break;
            }
            if (!stream->Write(block, size, offset)) break;  // the close reports it
            completed += size;
            callback.SetCompleted(&completed);
        }
        hr = callback.SetOperationResult(op);
        if (hr != kSzOk) return hr;
    }
}

bool SumItemSizes(struct archive* arc, UInt64* total) {
    UInt64 sum = 0;
    struct archive_entry* entry = nullptr;
    for (;;) {
        int r = archive_read_next_header(arc, &entry);
        if (r == ARCHIVE_EOF) break;
        if (r < ARCHIVE_WARN) return false;
        if (archive_entry_size_is_set(entry)) sum += static_cast<UInt64>(archive_entry_size(entry));
    }
    *total = sum;
    return true;
}

}  // namespace

int CCodecs::Load() {
    UseUtf8Locale();
    m_formats = 5;
    return m_formats;
}

ArchivePtr CCodecs::Open(const std::string& archivePath) const {
    ArchivePtr arc(archive_read_new());
    if (!arc) throw std::bad_alloc();
    archive_read_support_format_7zip(arc.get());
    archive_read_support_format_zip(arc.get());
    archive_read_support_format_rar(arc.get());
    archive_read_support_format_rar5(arc.get());
    archive_read_support_format_cab(arc.get());
    archive_read_set_options(arc.get(), "hdrcharset=CP936");
    if (archive_read_open_filename(arc.get(), archivePath.c_str(), kReadBlock) != ARCHIVE_OK) return nullptr;
    return arc;
}

SzResult SevenZipListArchives(const CCodecs& codecs, const std::vector<std::string>& archivePaths,
                              unsigned& numErrors, UInt64* totalSize) {
    for (const std::string& path : archivePaths) {
        ArchivePtr arc = platform::IsRegularFile(path) ? codecs.Open(path) : nullptr;
        if (!arc || !SumItemSizes(arc.get(), totalSize)) ++numErrors;
    }
    return kSzOk;
}

SzResult SevenZipExtractArchives(const CCodecs& codecs, const std::vector<std::string>& archivePaths,
                                 const ExtractOptions& options, CYw7zOpenCallBack& openCallback,
                                 CYw7zOpenCallBack& extractCallback, ExtractStat& stat) {
    UInt64 unopenedBytes = 0;
    for (const std::string& path : archivePaths)
        if (!platform::IsRegularFile(path)) return kSzNoArchive;
    for (const std::string& path : archivePaths) {
        ArchivePtr arc = codecs.Open(path);
        if (!arc) {
            openCallback.OpenResult(path);
            unopenedBytes += static_cast<UInt64>(platform::FileSize(path));
            continue;
        }
        CYw7zEctractCallback itemCallback(extractCallback.m_callback);
        SzResult hr = SevenZipDecompressArchive(codecs, arc.get(), path, options, itemCallback, extractCallback);
        if (hr == kSzAbort || hr == kSzNoArchive) return hr;
    }
    if (openCallback.OpenErrors() > 0 || archivePaths.size() > 1) {
        extractCallback.SetTotal(unopenedBytes);
        extractCallback.SetCompleted(&unopenedBytes);
    }
    stat.openErrors = openCallback.OpenErrors();
    stat.itemErrors = extractCallback.ItemErrors();
    return kSzOk;
}

SzResult SevenZipDecompressArchive(const CCodecs& codecs, struct archive* arc, const std::string& archivePath,
                                   const ExtractOptions& options, CYw7zEctractCallback& itemCallback,
                                   CYw7zOpenCallBack& extractCallback) {
    itemCallback.Init(arc, options.outputDir);
    std::error_code ec;
    std::filesystem::create_directories(options.outputDir, ec);
    if (!platform::IsDirectory(options.outputDir)) return extractCallback.ExtractResult(kSzFail);
    if (itemCallback.m_callback) {
        // The total is only wanted by a sink; it costs a second pass over the headers.
        ArchivePtr listing = codecs.Open(archivePath);
        UInt64 total = 0;
        if (listing && SumItemSizes(listing.get(), &total)) itemCallback.SetTotal(total);
    }
    SzResult hr = ExtractItems(arc, itemCallback);
    archive_read_close(arc);
    if (hr == kSzOk && itemCallback.ItemErrors() > 0) hr = kSzFail;
    return extractCallback.ExtractResult(hr);
}

extern "C" int SevenZipGetUnpackSize(const char* archivePath, UInt64* totalSize) {
    if (!archivePath || !totalSize) return kSevenZipBadArgument;
    try {
        CCodecs codecs;
        if (codecs.Load() == 0) return kSevenZipNoFormat;
        unsigned numErrors = 0;
        UInt64 total = 0;
        SzResult hr = SevenZipListArchives(codecs, {platform::NativePath(archivePath)}, numErrors, &total);
        if (hr != kSzOk || numErrors > 0) return kSevenZipFailed;
        *totalSize = total;
        return kSevenZipOk;
    } catch (...) {
        return kSevenZipNoFormat;
    }
}

extern "C" int SevenZipExtract(const char* outDir, const char* archivePath, ISevenZipCallback* callback) {
    if (!archivePath || !outDir) return kSevenZipBadArgument;
    try {
        platform::OutputDebugString("yw7z----------------+1");
        platform::OutputDebugString(archivePath);
        CCodecs codecs;
        if (codecs.Load() == 0) return kSevenZipNoFormat;
        ExtractOptions options;
        options.outputDir = platform::NativePath(outDir);
        if (options.outputDir.empty() || options.outputDir.back() != '/') options.outputDir += '/';
        CYw7zOpenCallBack openCallback(callback);
        ExtractStat stat;
        SzResult hr = SevenZipExtractArchives(codecs, {platform::NativePath(archivePath)}, options, openCallback, openCallback, stat);
        if (hr == kSzNoArchive) return kSevenZipNoFormat;
        if (hr != kSzOk || stat.openErrors > 0 || stat.itemErrors > 0) return kSevenZipFailed;
        return kSevenZipOk;
    } catch (...) {
        return kSevenZipNoFormat;
    }
}
