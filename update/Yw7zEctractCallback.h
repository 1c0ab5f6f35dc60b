#pragma once
// The per-item callback of the glue: decides each item's disk path, opens its output file,
// and after the item's data sets its time and attributes and tells the caller's sink.
#include <cstdio>
#include <ctime>
#include <memory>
#include <string>

#include "update/ArchiveLibrary.h"
#include "update/ISevenZipCallback.h"
#include "update/SevenZipDrivers.h"

// One output file written by the glue.
class COutFileStream {
public:
    // Creates the file, or truncates an existing one; false when it cannot be opened.
    bool Create(const std::string& path);
    // Opens an existing file for writing at any offset, keeping its bytes; false when it cannot.
    bool OpenExisting(const std::string& path);
    bool Write(const void* data, size_t size, long long offset);
    // Flushes and closes; false on any write or close error seen.
    bool Close();
    ~COutFileStream();

private:
    std::FILE* m_file = nullptr;
    long long m_pos = 0;
    bool m_failed = false;
};

// What the callback knows of one item between GetStream and SetOperationResult.
struct ExtractItem {
    std::string itemPath;
    std::string diskPath;
    std::time_t mtime = 0;
    unsigned attrib = 0;
    bool isDir = false;
    bool attribDefined = false;
    bool mtimeDefined = false;
};

class CYw7zEctractCallback {
public:
    explicit CYw7zEctractCallback(ISevenZipCallback* callback) : m_callback(callback) {}
    virtual ~CYw7zEctractCallback() = default;

    // Resets the error count, takes the opened archive and the output folder ('/' appended when missing).
    void Init(struct archive* arc, const std::string& outputDir);

    virtual SzResult SetTotal(UInt64 total);
    virtual SzResult SetCompleted(const UInt64* completed);
    // Reads the item's properties from entry and, in extract mode, opens its output (*outStream
    // stays null for folders). Refuses links and paths that would leave the output folder.
    virtual SzResult GetStream(struct archive_entry* entry, COutFileStream** outStream, AskMode askMode);
    virtual SzResult PrepareOperation(AskMode askMode);
    virtual SzResult SetOperationResult(OpResult opResult);
    // 1 when fullPath or the sink is null, else tells the sink and returns 0.
    virtual int OnFileExtracted(const wchar_t* fullPath);

    // For items whose data other threads write: after GetStream and PrepareOperation, closes the
    // item's new, empty file and hands the item out; ResumeItem makes it current again, in extract
    // mode, for its SetOperationResult.
    SzResult TakeItem(ExtractItem& item);
    void ResumeItem(ExtractItem item);

    UInt64 ItemErrors() const { return m_numErrors; }
    const std::string& DiskPath() const { return m_item.diskPath; }

    UInt64 m_total = 0;
    ISevenZipCallback* m_callback;  // not owned, may be null

private:
    bool PrepareFolderItem();
    SzResult PrepareFileItem(COutFileStream** outStream);
    bool ApplyAttributes();

    struct archive* m_archive = nullptr;  // owned by the driver
    std::string m_outputDir;
    ExtractItem m_item;
    bool m_extractMode = false;
    std::unique_ptr<COutFileStream> m_outStream;
    UInt64 m_numErrors = 0;
};
