#pragma once
// The archive glue: 7z, zip, rar, rar5 and cab archives unpacked through libarchive, every file
// written by our own code. Item names stored in the ANSI code page (GBK) become UTF-8 file names.
#include "update/ISevenZipCallback.h"

// Results of both entry points.
enum SevenZipResult : int {
    kSevenZipOk = 0,         // finished with no failure
    kSevenZipBadArgument = 1, // null archive path (or null size pointer)
    kSevenZipFailed = 4,     // archive unusable, an item failed, refused or could not be written
    kSevenZipNoFormat = 6,   // no format registered, missing archive, folder given, or an exception
};

// Sum of the unpacked sizes of the archive's items; *totalSize is written only on kSevenZipOk.
extern "C" int SevenZipGetUnpackSize(const char* archivePath, UInt64* totalSize);
// Unpacks every item of the archive into outDir (created when missing), replacing existing files.
extern "C" int SevenZipExtract(const char* outDir, const char* archivePath, ISevenZipCallback* callback);
