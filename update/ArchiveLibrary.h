#pragma once
// libarchive, loaded with the first archive opened instead of at exec: it brings libraries of its
// own (XML with ICU, ACL, bzip2), whose loading would come before the launcher's first frame. The
// table holds the functions the unpacking calls.
#include <archive.h>
#include <archive_entry.h>

struct ArchiveLibrary {
    // Null when libarchive could not be loaded (then no archive is ever opened).
    decltype(&archive_read_new) readNew;
    decltype(&archive_read_free) readFree;
    decltype(&archive_read_support_format_7zip) readSupportFormat7zip;
    decltype(&archive_read_support_format_zip) readSupportFormatZip;
    decltype(&archive_read_support_format_rar) readSupportFormatRar;
    decltype(&archive_read_support_format_rar5) readSupportFormatRar5;
    decltype(&archive_read_support_format_cab) readSupportFormatCab;
    decltype(&archive_read_set_options) readSetOptions;
    decltype(&archive_read_open_filename) readOpenFilename;
    decltype(&archive_read_next_header) readNextHeader;
    decltype(&archive_read_data_block) readDataBlock;
    decltype(&archive_read_close) readClose;
    decltype(&archive_entry_pathname) entryPathname;
    decltype(&archive_entry_hardlink) entryHardlink;
    decltype(&archive_entry_filetype) entryFiletype;
    decltype(&archive_entry_perm) entryPerm;
    decltype(&archive_entry_size_is_set) entrySizeIsSet;
    decltype(&archive_entry_size) entrySize;
    decltype(&archive_entry_mtime_is_set) entryMtimeIsSet;
    decltype(&archive_entry_mtime) entryMtime;
    decltype(&archive_entry_is_encrypted) entryIsEncrypted;
};

// The library, loaded by the first call from any thread, before that call returns.
const ArchiveLibrary& Archive();
