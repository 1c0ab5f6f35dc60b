#pragma once
// The file headers of a RAR 4 or RAR 5 archive, read one after the other in step with the items
// libarchive gives, for the CRC32 each header records of its item's data: libarchive does not check
// it for stored items, so the glue checks the bytes it writes. The archive comes from a server:
// every size is held to the file's, and a header the reader cannot follow (damaged, encrypted
// headers, an item split over volumes) ends the checks for the rest of the archive, whose items
// are then unpacked as libarchive gives them, rather than refusing an archive libarchive reads.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "update/SevenZipStreams.h"

class RarFileHeaders {
public:
    // Reads the signature only; a file that is no RAR archive, or has anything before the
    // signature (a self-extracting one), gives no checks.
    static RarFileHeaders Open(const std::string& archivePath);

    // The CRC32 of the next item's data as its file header records it; nullopt when there is none to
    // check: a folder, a RAR 5 header without one, or the headers no longer known to match the items.
    // unpackedSize is the item's size as libarchive gives it (nullopt when unknown): a header of
    // another size means headers and items are out of step, and no later item is checked either.
    std::optional<std::uint32_t> NextItemCrc(std::optional<std::uint64_t> unpackedSize);

private:
    enum class Format { kNone, kRar4, kRar5 };
    struct FileHeader {
        std::optional<std::uint64_t> unpackedSize;
        std::optional<std::uint32_t> crc;
        bool isDir = false;
    };

    std::optional<FileHeader> NextRar4();
    std::optional<FileHeader> NextRar5();
    std::optional<std::vector<std::uint8_t>> ReadAt(std::uint64_t offset, std::uint64_t size);

    FilePtr m_file;
    Format m_format = Format::kNone;
    std::uint64_t m_fileSize = 0;
    std::uint64_t m_next = 0;  // where the next header starts
};
