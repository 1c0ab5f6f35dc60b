#pragma once
// The archive glue: 7z, zip, rar, rar5 and cab archives unpacked through libarchive, every file
// written by our own code. Item names stored in the ANSI code page (GBK) become UTF-8 file names.
// Each file is written under a temporary name beside its place and takes that place once whole.
#include "platform/Clock.h"
#include "platform/FolderWriter.h"
#include "update/ISevenZipCallback.h"

// Results of both entry points.
enum SevenZipResult : int {
    kSevenZipOk = 0,         // finished with no failure
    kSevenZipBadArgument = 1, // null archive path (or null size pointer)
    kSevenZipFailed = 4,     // archive unusable, an item failed, refused or could not be written
    kSevenZipNoFormat = 6,   // no format registered, missing archive, folder given, or an exception
    kSevenZipStopped = 7,    // the stop flag was raised: the items not yet placed are left as they were
};

// Sum of the unpacked sizes of the archive's items; *totalSize is written only on kSevenZipOk.
extern "C" int SevenZipGetUnpackSize(const char* archivePath, UInt64* totalSize);
// Unpacks every item of the archive into outDir (created when missing), replacing existing files.
// A raised stop flag (may be null) ends the work within a block of data.
extern "C" int SevenZipExtract(const char* outDir, const char* archivePath, ISevenZipCallback* callback,
                               const platform::StopFlag* stop = nullptr);
// The same into a folder a FolderWriter holds (for a folder reached below the game folder): it counts
// as done only while that folder stands at its path.
int SevenZipExtractInto(const platform::FolderRef& outFolder, const char* archivePath, ISevenZipCallback* callback,
                        const platform::StopFlag* stop = nullptr);
