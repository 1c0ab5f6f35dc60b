#pragma once
// The per-item callback of the glue: decides each item's disk path, opens its output file,
// and after the item's data sets its time and attributes and tells the caller's sink. Every file
// goes through one FolderWriter holding the output folder: an item's data goes to a new file in its
// folder, reached below the output folder never through a link and held until the item takes its
// place there, only once whole and only while that folder still stands at its path: a failed or
// stopped extraction leaves every file old or new, never a part, and a folder swapped for a link,
// moved or renamed meanwhile gets nothing more.
#include <ctime>
#include <memory>
#include <string>
#include <utility>

#include "platform/Clock.h"
#include "platform/FolderWriter.h"
#include "platform/Path.h"
#include "update/ISevenZipCallback.h"
#include "update/SevenZipDrivers.h"

// One output file written by the glue, straight to the system (the glue writes whole blocks).
class COutFileStream {
public:
    // Writes into file (an item's new file, which others may write too); false when it cannot.
    bool Share(const platform::NewFile& file);
    bool Write(const void* data, size_t size, long long offset);
    // Closes; false on any write or close error seen.
    bool Close();

private:
    platform::WritableFile m_file;
    bool m_failed = false;
};

// What the callback knows of one item between GetStream and SetOperationResult.
struct ExtractItem {
    std::string itemPath;
    std::string diskPath;
    platform::NewFile file;  // where a file item's data is written until it is whole
    bool nameTaken = false;  // something stood at the item's name when it was checked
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

    // Resets the error count, takes the opened archive, the output folder (held from here on: the one
    // options hold, else the one outputDir names) and the caller's stop flag (may be null); false when
    // the folder is none.
    bool Init(struct archive* arc, const ExtractOptions& options);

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

    // A new file for item in its folder, reached now; false when none can be made. nameTaken: a file
    // stood at the item's name when it was read.
    bool CreateItemFile(const std::string& itemPath, bool nameTaken, platform::NewFile& file);

    UInt64 ItemErrors() const { return m_numErrors; }
    // True when every folder an item was placed into still stands at its path.
    bool PlacedFoldersStand() { return m_writer.PlacedFoldersStand(); }
    bool Stopped() const { return platform::StopRaised(m_stop); }

    UInt64 m_total = 0;
    ISevenZipCallback* m_callback;  // not owned, may be null

private:
    SzResult ReadItem(struct archive_entry* entry, AskMode askMode);
    bool PrepareFolderItem();
    SzResult PrepareFileItem(COutFileStream** outStream);
    bool PlaceItemFile();
    bool ApplyAttributes();

    struct archive* m_archive = nullptr;  // owned by the driver
    std::string m_outputDir;
    const platform::StopFlag* m_stop = nullptr;
    platform::FolderWriter m_writer;  // holds the output folder
    ExtractItem m_item;
    bool m_extractMode = false;
    std::unique_ptr<COutFileStream> m_outStream;
    UInt64 m_numErrors = 0;
};
