#pragma once
// The stream layout of a 7z archive whose folders are each one LZMA2 coder: where each folder's
// packed bytes lie, how its unpacked bytes divide into the items' data, and the spans of it that
// decode on their own (an LZMA2 chunk that resets the dictionary and sets new properties starts
// one). 7-Zip's multi-threaded compressor writes such spans, so one large item can be decoded by
// several threads. Anything else (other coders, filters, encryption, a damaged or unusual header)
// gives no layout, and the archive goes through libarchive alone, which reports any damage.
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

// The data of one item inside its folder's unpacked bytes; crc is checked when the archive has one.
struct SevenZipSubStream {
    std::uint64_t size = 0;
    std::optional<std::uint32_t> crc;
};

// A span of an LZMA2 folder that starts with a dictionary reset; the last one ends with the folder.
struct Lzma2Segment {
    std::uint64_t packOffset = 0;  // in the archive file
    std::uint64_t packSize = 0;    // chunks only, without the end marker
    std::uint64_t unpackOffset = 0;  // in the folder's unpacked bytes
    std::uint64_t unpackSize = 0;
};

struct SevenZipFolder {
    std::uint32_t dictionarySize = 0;
    std::uint64_t unpackSize = 0;
    std::vector<SevenZipSubStream> streams;  // in item order
    std::vector<Lzma2Segment> segments;      // in order, covering the unpacked bytes
};

// The folders in archive order; nullopt when the archive is not such a 7z archive.
std::optional<std::vector<SevenZipFolder>> ReadLzma2Folders(const std::string& archivePath);
