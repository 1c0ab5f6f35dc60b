#include "update/SevenZip.h"

#include <zlib.h>

#include <algorithm>
#include <clocale>
#include <filesystem>
#include <mutex>
#include <new>
#include <optional>
#include <thread>
#include <unordered_set>

#include "platform/DebugOutput.h"
#include "platform/Path.h"
#include "update/Lzma2ParallelDecoder.h"
#include "update/RarFileHeaders.h"
#include "update/SevenZipDrivers.h"
#include "update/SevenZipStreams.h"
#include "update/Yw7zEctractCallback.h"
#include "update/Yw7zOpenCallBack.h"

namespace {

constexpr size_t kReadBlock = 1 << 20;

// Names are converted into the locale's character set: UTF-8 file names on this system.
void UseUtf8Locale() {
    static std::once_flag once;
    std::call_once(once, [] { std::setlocale(LC_CTYPE, "C.UTF-8"); });
}

// The "format handler's Extract": every item in archive order, stopping at the first failure or
// at a stop, which the callback reports between items and between blocks of an item. Where a RAR
// header records the item's CRC32, the bytes written are checked against it: libarchive does not
// check stored RAR items.
SzResult ExtractItemsInOrder(struct archive* arc, RarFileHeaders& rarHeaders, CYw7zEctractCallback& callback) {
    UInt64 completed = 0;
    struct archive_entry* entry = nullptr;
    for (;;) {
        if (callback.Stopped()) return kSzStopped;
        int r = Archive().readNextHeader(arc, &entry);
        if (r == ARCHIVE_EOF) return kSzOk;
        if (r < ARCHIVE_WARN) return kSzFail;
        std::optional<std::uint32_t> expectedCrc = rarHeaders.NextItemCrc(
            Archive().entrySizeIsSet(entry) ? std::optional<std::uint64_t>(Archive().entrySize(entry)) : std::nullopt);
        COutFileStream* stream = nullptr;
        SzResult hr = callback.GetStream(entry, &stream, AskMode::kExtract);
        if (hr != kSzOk) return hr;
        callback.PrepareOperation(AskMode::kExtract);
        OpResult op = Archive().entryIsEncrypted(entry) ? OpResult::kUnsupportedMethod : OpResult::kOk;
        uLong crc = 0;
        const void* block = nullptr;
        size_t size = 0;
        la_int64_t offset = 0;
        while (op == OpResult::kOk && stream) {
            r = Archive().readDataBlock(arc, &block, &size, &offset);
            if (r == ARCHIVE_EOF) {
                if (expectedCrc && crc != *expectedCrc) op = OpResult::kCrcError;
                break;
            }
            if (r != ARCHIVE_OK) {  // libarchive reports CRC errors as warnings
                op = OpResult::kDataError;
                break;
            }
            if (!stream->Write(block, size, offset)) break;  // the close reports it
            if (expectedCrc) crc = crc32_z(crc, static_cast<const Bytef*>(block), size);
            completed += size;
            if (callback.SetCompleted(&completed) == kSzStopped) return kSzStopped;  // the item's file goes with it
        }
        hr = callback.SetOperationResult(op);
        if (hr != kSzOk) return hr;
    }
}

// LZMA2 spans decode on their own threads only while their dictionaries together stay within this.
constexpr std::uint64_t kParallelDictionaryBudget = 64u << 20;

// Threads worth giving to the folders' spans: at least two, else the archive goes through libarchive.
unsigned ParallelThreads(const std::vector<SevenZipFolder>& folders) {
    size_t spans = 0;
    std::uint64_t dictionary = 1;
    for (const SevenZipFolder& folder : folders) {
        spans += folder.segments.size();
        for (const Lzma2Segment& segment : folder.segments)
            dictionary = std::max(dictionary, std::min<std::uint64_t>(folder.dictionarySize, segment.unpackSize));
    }
    std::uint64_t threads = std::min<std::uint64_t>({std::thread::hardware_concurrency(), spans,
                                                     kParallelDictionaryBudget / dictionary});
    return threads >= 2 ? static_cast<unsigned>(threads) : 0;
}

// Every item with data takes the next stream of the folders, in order and of its own size; an item
// without data takes none. Streams without data cannot be told apart from such items, so an archive
// with one is not decoded in parallel.
bool ItemsMatchStreams(struct archive* arc, const std::vector<SevenZipFolder>& folders) {
    std::vector<std::uint64_t> sizes;
    for (const SevenZipFolder& folder : folders)
        for (const SevenZipSubStream& stream : folder.streams) {
            if (stream.size == 0) return false;
            sizes.push_back(stream.size);
        }
    size_t next = 0;
    struct archive_entry* entry = nullptr;
    for (int r = Archive().readNextHeader(arc, &entry); r != ARCHIVE_EOF; r = Archive().readNextHeader(arc, &entry)) {
        if (r < ARCHIVE_WARN) return false;
        la_int64_t size = Archive().entrySizeIsSet(entry) ? Archive().entrySize(entry) : 0;
        if (size == 0) continue;
        if (next == sizes.size() || sizes[next] != static_cast<std::uint64_t>(size)) return false;
        ++next;
    }
    return next == sizes.size();
}

// Where each stream of the folders lies, in item order.
std::vector<ItemTarget> StreamPlaces(const std::vector<SevenZipFolder>& folders) {
    std::vector<ItemTarget> places;
    for (size_t f = 0; f < folders.size(); ++f) {
        std::uint64_t offset = 0;
        for (const SevenZipSubStream& stream : folders[f].streams) {
            places.push_back({f, offset, stream.size, stream.crc, {}, {}});
            offset += stream.size;
        }
    }
    return places;
}

// The items a later item of the same path replaces: as when the items are written one after the
// other, a path ends with its last copy, so the earlier copies are never written.
std::vector<bool> SupersededItems(const std::vector<ExtractItem>& items) {
    std::vector<bool> superseded(items.size(), false);
    std::unordered_set<std::string> later;
    for (size_t i = items.size(); i-- > 0;)
        if (!items[i].isDir) superseded[i] = !later.insert(items[i].diskPath).second;
    return superseded;
}

// Every item with data takes the next stream in archive order; the items to be written get their
// stream's place as their target.
bool TargetsOfItems(const std::vector<ExtractItem>& items, const std::vector<bool>& hasData,
                    const std::vector<bool>& superseded, const std::vector<SevenZipFolder>& folders,
                    std::vector<ItemTarget>& targets, std::vector<size_t>& itemOfTarget) {
    std::vector<ItemTarget> places = StreamPlaces(folders);
    size_t stream = 0;
    for (size_t i = 0; i < items.size(); ++i) {
        if (!hasData[i]) continue;
        if (stream == places.size()) return false;  // ItemsMatchStreams saw otherwise
        if (!superseded[i]) {
            targets.push_back(places[stream]);
            targets.back().itemPath = items[i].itemPath;
            targets.back().diskPath = items[i].diskPath;
            targets.back().nameTaken = items[i].nameTaken;
            itemOfTarget.push_back(i);
        }
        ++stream;
    }
    return true;
}

// Puts a whole item in its place through the callback, as its SetOperationResult does on the
// one-item-at-a-time road.
SzResult PlaceItem(CYw7zEctractCallback& callback, ExtractItem item) {
    SzResult hr = callback.ResumeItem(std::move(item));
    return hr == kSzOk ? callback.SetOperationResult(OpResult::kOk) : hr;
}

// Every item read and checked in archive order, up to the first the callback refuses (the result).
SzResult TakeItems(struct archive* arc, CYw7zEctractCallback& callback, std::vector<ExtractItem>& items,
                   std::vector<bool>& hasData) {
    struct archive_entry* entry = nullptr;
    for (int r = Archive().readNextHeader(arc, &entry); r != ARCHIVE_EOF; r = Archive().readNextHeader(arc, &entry)) {
        if (callback.Stopped()) return kSzStopped;
        ExtractItem item;
        SzResult hr = r < ARCHIVE_WARN ? kSzFail : callback.TakeItem(entry, item);
        if (hr != kSzOk) return hr;
        items.push_back(std::move(item));
        hasData.push_back(Archive().entrySizeIsSet(entry) && Archive().entrySize(entry) > 0);
    }
    return kSzOk;
}

// The same work as ExtractItemsInOrder for 7z archives whose LZMA2 folders split into spans: every
// item is read and checked in archive order first (an item refused there ends the work, after the
// items before it), empty files are put in place, then the spans are decoded on several threads,
// each item's data into a new file made when its first bytes come, and each item is put in
// its place on this thread as soon as it is whole; folders take their times last. Of items of one
// path only the last is written. A failed item leaves its old file; a stop ends the work with no
// item put in place after it.
SzResult ExtractItemsInParallel(struct archive* arc, const std::string& archivePath,
                                const std::vector<SevenZipFolder>& folders, unsigned threads,
                                const platform::StopFlag* stop, CYw7zEctractCallback& callback) {
    std::vector<ExtractItem> items;
    std::vector<bool> hasData;
    SzResult ended = TakeItems(arc, callback, items, hasData);
    if (ended == kSzStopped) return ended;
    std::vector<bool> superseded = SupersededItems(items);
    std::vector<ItemTarget> targets;
    std::vector<size_t> itemOfTarget;
    if (!TargetsOfItems(items, hasData, superseded, folders, targets, itemOfTarget)) return kSzFail;
    for (size_t i = 0; i < items.size(); ++i) {
        if (hasData[i] || superseded[i] || items[i].isDir) continue;
        if (callback.Stopped()) return kSzStopped;
        SzResult hr = PlaceItem(callback, std::move(items[i]));
        if (hr != kSzOk) return hr;
    }
    SzResult failed = kSzOk;
    Lzma2ParallelDecoder decoder(archivePath, folders, std::move(targets), callback, stop);
    decoder.Run(
        threads, [&](std::uint64_t written) { callback.SetCompleted(&written); },
        [&](size_t target, platform::NewFile file) {
            if (!file.IsOpen()) failed = kSzFail;
            if (!file.IsOpen() || callback.Stopped()) return;
            ExtractItem& item = items[itemOfTarget[target]];
            item.file = std::move(file);
            SzResult hr = PlaceItem(callback, std::move(item));
            if (hr != kSzOk) failed = hr;
        });
    if (callback.Stopped()) return kSzStopped;
    for (ExtractItem& item : items) {
        if (!item.isDir) continue;
        SzResult hr = PlaceItem(callback, std::move(item));
        if (hr != kSzOk) return hr;
    }
    return failed != kSzOk ? failed : ended;
}

bool SumItemSizes(struct archive* arc, UInt64* total) {
    UInt64 sum = 0;
    struct archive_entry* entry = nullptr;
    for (;;) {
        int r = Archive().readNextHeader(arc, &entry);
        if (r == ARCHIVE_EOF) break;
        if (r < ARCHIVE_WARN) return false;
        if (Archive().entrySizeIsSet(entry)) sum += static_cast<UInt64>(Archive().entrySize(entry));
    }
    *total = sum;
    return true;
}

// 7z archives whose LZMA2 data splits into spans are decoded on several threads; every other
// archive goes through libarchive item by item.
SzResult ExtractItems(const CCodecs& codecs, struct archive* arc, const std::string& archivePath,
                      const platform::StopFlag* stop, CYw7zEctractCallback& callback) {
    std::optional<std::vector<SevenZipFolder>> folders = ReadLzma2Folders(archivePath);
    unsigned threads = folders ? ParallelThreads(*folders) : 0;
    if (threads > 0) {
        ArchivePtr listing = codecs.Open(archivePath);
        if (listing && ItemsMatchStreams(listing.get(), *folders))
            return ExtractItemsInParallel(arc, archivePath, *folders, threads, stop, callback);
    }
    RarFileHeaders rarHeaders = RarFileHeaders::Open(archivePath);
    return ExtractItemsInOrder(arc, rarHeaders, callback);
}

}  // namespace

int CCodecs::Load() {
    UseUtf8Locale();
    m_formats = 5;
    return m_formats;
}

ArchivePtr CCodecs::Open(const std::string& archivePath) const {
    if (!Archive().readNew) return nullptr;  // without libarchive no format can be read
    ArchivePtr arc(Archive().readNew());
    if (!arc) throw std::bad_alloc();
    Archive().readSupportFormat7zip(arc.get());
    Archive().readSupportFormatZip(arc.get());
    Archive().readSupportFormatRar(arc.get());
    Archive().readSupportFormatRar5(arc.get());
    Archive().readSupportFormatCab(arc.get());
    Archive().readSetOptions(arc.get(), "hdrcharset=CP936");
    if (Archive().readOpenFilename(arc.get(), archivePath.c_str(), kReadBlock) != ARCHIVE_OK) return nullptr;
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
        if (hr == kSzAbort || hr == kSzNoArchive || hr == kSzStopped) return hr;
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
    std::error_code ec;
    if (!options.outputFolder) std::filesystem::create_directories(options.outputDir, ec);
    if (!itemCallback.Init(arc, options)) return extractCallback.ExtractResult(kSzFail);
    if (itemCallback.m_callback) {
        // The total is only wanted by a sink; it costs a second pass over the headers.
        ArchivePtr listing = codecs.Open(archivePath);
        UInt64 total = 0;
        if (listing && SumItemSizes(listing.get(), &total)) itemCallback.SetTotal(total);
    }
    SzResult hr = ExtractItems(codecs, arc, archivePath, options.stop, itemCallback);
    Archive().readClose(arc);
    if (hr == kSzOk && itemCallback.ItemErrors() > 0) hr = kSzFail;
    // Items placed into a folder that was moved or renamed meanwhile are not where the game looks.
    if (hr == kSzOk && !itemCallback.PlacedFoldersStand()) hr = kSzFail;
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

namespace {

int Extract(ExtractOptions options, const char* archivePath, ISevenZipCallback* callback) {
    try {
        platform::OutputDebugString("yw7z----------------+1");
        platform::OutputDebugString(archivePath);
        CCodecs codecs;
        if (codecs.Load() == 0) return kSevenZipNoFormat;
        if (options.outputDir.empty() || options.outputDir.back() != '/') options.outputDir += '/';
        CYw7zOpenCallBack openCallback(callback);
        ExtractStat stat;
        SzResult hr = SevenZipExtractArchives(codecs, {platform::NativePath(archivePath)}, options, openCallback, openCallback, stat);
        if (hr == kSzNoArchive) return kSevenZipNoFormat;
        if (hr == kSzStopped) return kSevenZipStopped;
        if (hr != kSzOk || stat.openErrors > 0 || stat.itemErrors > 0) return kSevenZipFailed;
        return kSevenZipOk;
    } catch (...) {
        return kSevenZipNoFormat;
    }
}

}  // namespace

extern "C" int SevenZipExtract(const char* outDir, const char* archivePath, ISevenZipCallback* callback,
                               const platform::StopFlag* stop) {
    if (!archivePath || !outDir) return kSevenZipBadArgument;
    ExtractOptions options;
    options.outputDir = platform::NativePath(outDir);
    options.stop = stop;
    return Extract(std::move(options), archivePath, callback);
}

int SevenZipExtractInto(const platform::FolderRef& outFolder, const char* archivePath, ISevenZipCallback* callback,
                        const platform::StopFlag* stop) {
    if (!archivePath || !outFolder) return kSevenZipBadArgument;
    ExtractOptions options;
    options.outputFolder = outFolder;
    options.outputDir = outFolder->PathName();
    options.stop = stop;
    return Extract(std::move(options), archivePath, callback);
}
