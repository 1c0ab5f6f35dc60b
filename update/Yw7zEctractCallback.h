#pragma once
// The per-item callback of the glue: decides each item's disk path, opens its output file,
// and after the item's data sets its time and attributes and tells the caller's sink. An item's
// data goes to a temporary file beside its disk path, which takes the item's place only once the
// item is whole: a failed or stopped extraction leaves every file old or new, never a part. What a
// process ended outright (killed, or the power gone) left of its temporaries in a folder is removed
// before the first item of an extraction is written there.
#include <ctime>
#include <memory>
#include <string>
#include <unordered_set>
#include <utility>

#include "platform/Clock.h"
#include "platform/Path.h"
#include "update/ISevenZipCallback.h"
#include "update/SevenZipDrivers.h"

// One output file written by the glue, straight to the system (the glue writes whole blocks).
class COutFileStream {
public:
    // Creates a new file of a unique name beside target (*tempPath); false when none can be made.
    bool CreateBeside(const std::string& target, std::string* tempPath);
    // Opens an existing file for writing at any offset, keeping its bytes; false when it cannot.
    bool OpenExisting(const std::string& path);
    bool Write(const void* data, size_t size, long long offset);
    // Sets the file's permission bits and, when mtime is given, its modification time.
    bool SetModeAndTime(unsigned mode, const std::time_t* mtime);
    // Closes; false on any write or close error seen.
    bool Close();

private:
    platform::WritableFile m_file;
    bool m_failed = false;
};

// An item's temporary file: renamed over the item's disk path by Place, removed when dropped before.
class PendingFile {
public:
    PendingFile() = default;
    explicit PendingFile(std::string path) : m_path(std::move(path)) {}
    PendingFile(PendingFile&& other) noexcept : m_path(std::exchange(other.m_path, {})) {}
    PendingFile& operator=(PendingFile&& other) noexcept;
    ~PendingFile() { Drop(); }

    const std::string& path() const { return m_path; }
    // Renames the file over target (an empty folder there gives way); true when there is no file.
    bool Place(const std::string& target);
    void Drop();

private:
    std::string m_path;
};

// What the callback knows of one item between GetStream and SetOperationResult.
struct ExtractItem {
    std::string itemPath;
    std::string diskPath;
    PendingFile file;  // where a file item's data is written until it is whole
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

    // Resets the error count, takes the opened archive, the output folder ('/' appended when missing)
    // and the caller's stop flag (may be null).
    void Init(struct archive* arc, const std::string& outputDir, const platform::StopFlag* stop);

    virtual SzResult SetTotal(UInt64 total);
    // kSzStopped once the stop flag is raised: the extraction ends there.
    virtual SzResult SetCompleted(const UInt64* completed);
    // Reads the item's properties from entry and, in extract mode, opens its output (*outStream
    // stays null for folders). Refuses links and paths that would leave the output folder.
    virtual SzResult GetStream(struct archive_entry* entry, COutFileStream** outStream, AskMode askMode);
    virtual SzResult PrepareOperation(AskMode askMode);
    // A whole item takes its place; a failed one leaves nothing of its own behind.
    virtual SzResult SetOperationResult(OpResult opResult);
    // 1 when fullPath or the sink is null, else tells the sink and returns 0.
    virtual int OnFileExtracted(const wchar_t* fullPath);

    // For items whose data other threads write: reads and checks the item as GetStream does (and
    // makes its folders) but opens no file, and hands the item out. ResumeItem makes it current again,
    // in extract mode, for its SetOperationResult: with item.file holding its data, or, for a file
    // item that comes without one (it has no data), with a new, empty file as GetStream gives it.
    SzResult TakeItem(struct archive_entry* entry, ExtractItem& item);
    SzResult ResumeItem(ExtractItem item);

    UInt64 ItemErrors() const { return m_numErrors; }
    bool Stopped() const { return platform::StopRaised(m_stop); }

    UInt64 m_total = 0;
    ISevenZipCallback* m_callback;  // not owned, may be null

private:
    SzResult ReadItem(struct archive_entry* entry, AskMode askMode);
    bool PrepareFolderItem();
    bool PrepareItemFolder(const std::string& folder);
    SzResult PrepareFileItem(COutFileStream** outStream);
    bool ApplyAttributes();

    struct archive* m_archive = nullptr;  // owned by the driver
    std::string m_outputDir;
    const platform::StopFlag* m_stop = nullptr;
    // The folders (below the output folder) that file items went to in this extraction: looked at for
    // links, made, and cleared of stale temporaries.
    std::unordered_set<std::string> m_preparedFolders;
    ExtractItem m_item;
    bool m_extractMode = false;
    std::unique_ptr<COutFileStream> m_outStream;
    UInt64 m_numErrors = 0;
};
