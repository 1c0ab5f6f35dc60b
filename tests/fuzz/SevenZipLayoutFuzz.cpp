// A 7z archive as it arrives from a server, read for the layout of its LZMA2 folders, which the
// parallel decoder trusts to place every span's bytes. Whatever the header says, a layout that comes
// back must add up: each folder's items fill its unpacked bytes exactly, and its spans cover them in
// order from the first byte to the last, each span lying after the one before it in the file.
#include <cstdint>
#include <string>

#include "update/SevenZipStreams.h"
#include "tests/fuzz/FuzzSupport.h"

namespace {

void CheckFolder(const SevenZipFolder& folder) {
    std::uint64_t items = 0;
    for (const SevenZipSubStream& stream : folder.streams) {
        fuzz::Check(stream.size <= folder.unpackSize - items, "items larger than their folder");
        items += stream.size;
    }
    fuzz::Check(folder.streams.empty() || items == folder.unpackSize, "items do not fill their folder");
    fuzz::Check(!folder.segments.empty(), "a folder without spans");
    std::uint64_t unpacked = 0, packEnd = 0;
    for (const Lzma2Segment& segment : folder.segments) {
        fuzz::Check(segment.unpackOffset == unpacked, "spans leave a gap or overlap");
        fuzz::Check(segment.unpackSize > 0 && segment.unpackSize <= folder.unpackSize - unpacked,
                    "a span beyond its folder");
        fuzz::Check(segment.packOffset >= packEnd && segment.packSize <= UINT64_MAX - segment.packOffset,
                    "spans out of order in the file");
        unpacked += segment.unpackSize;
        packEnd = segment.packOffset + segment.packSize;
    }
    fuzz::Check(unpacked == folder.unpackSize, "spans do not cover their folder");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::ScopedWorkFolder work;
    const std::string archive = (work.path() / "archive.7z").string();
    testsupport::WriteFile(archive, std::string(fuzz::AsText(data, size)));
    if (auto folders = ReadLzma2Folders(archive))
        for (const SevenZipFolder& folder : *folders) CheckFolder(folder);
    return 0;
}
