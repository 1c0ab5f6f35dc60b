/*
 * Finds the LZMA2 data of a 7z archive without unpacking the items. The archive's header is read
 * from the fixed 32-byte start record, and a packed header is unpacked first with liblzma and
 * checked by CRC through zlib. The main streams info is then parsed, and each folder's LZMA2 chunk
 * headers are walked to cut it into spans that each begin with a dictionary reset and new
 * properties. HeaderReader is the one cursor over the header bytes, and its failure is sticky; the
 * Read* functions consume it in the header's own order. Any unsupported or inconsistent structure
 * makes ReadLzma2Folders return nullopt for the whole archive.
 */
#include "update/SevenZipStreams.h"

#include <lzma.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <memory>

namespace {

// Property ids of the 7z header.
enum : std::uint8_t {
    // Each id names the field that follows it in the header; ids not handled here make the readers
    // return false.
    kEnd = 0x00, kHeader = 0x01, kArchiveProperties = 0x02, kAdditionalStreamsInfo = 0x03,
    kMainStreamsInfo = 0x04, kPackInfo = 0x06, kUnpackInfo = 0x07, kSubStreamsInfo = 0x08,
    kSize = 0x09, kCrc = 0x0A, kFolder = 0x0B, kCodersUnpackSize = 0x0C, kNumUnpackStream = 0x0D,
    kEncodedHeader = 0x17,
};

// The six bytes a 7z archive starts with, compared at offset 0 before anything else is trusted.
constexpr std::array<std::uint8_t, 6> kSignature = {'7', 'z', 0xBC, 0xAF, 0x27, 0x1C};
// The start record holds the signature, the next-header offset (bytes 12 to 19), its size (20 to
// 27) and its CRC (28 to 31); all pack positions count from its end.
constexpr std::uint64_t kSignatureHeaderSize = 32;
// Caps every raw or decoded header buffer, so a damaged size cannot allocate gigabytes.
constexpr std::uint64_t kMaxHeaderSize = 64u << 20;  // far above any real header
// A header may be packed several times over; past this many layers ReadHeader gives up.
constexpr int kMaxHeaderEncodings = 4;
// Memory limit passed to the .lzma decoder for the packed header.
constexpr std::uint64_t kMaxHeaderDecoderMemory = 128u << 20;  // a header's dictionary is far smaller
// Coder ids are compared whole against Coder::id, so an id with extra bytes does not match.
const std::vector<std::uint8_t> kLzma2Id = {0x21};
const std::vector<std::uint8_t> kLzmaId = {0x03, 0x01, 0x01};

// False on a failed seek or a short read, so callers need no size check of their own.
bool ReadAt(std::FILE* file, std::uint64_t offset, void* data, size_t size) {
    if (offset > static_cast<std::uint64_t>(INT64_MAX)) return false;
    return std::fseek(file, static_cast<long>(offset), SEEK_SET) == 0 && std::fread(data, 1, size, file) == size;
}

// Sizes above kMaxHeaderSize are refused before the buffer is allocated.
std::optional<std::vector<std::uint8_t>> ReadBytesAt(std::FILE* file, std::uint64_t offset, std::uint64_t size) {
    if (size > kMaxHeaderSize) return std::nullopt;
    std::vector<std::uint8_t> bytes(size);
    if (!ReadAt(file, offset, bytes.data(), bytes.size())) return std::nullopt;
    return bytes;
}

// Standard CRC-32 from zlib, started from 0 as the 7z header CRCs are.
std::uint32_t Crc32(const std::uint8_t* data, size_t size) {
    return static_cast<std::uint32_t>(crc32(0, data, static_cast<uInt>(size)));
}

// Reads the header's numbers and fields; any read past the end sets the failure flag for good.
class HeaderReader {
public:
    // Holds a reference only: the vector must outlive the reader.
    explicit HeaderReader(const std::vector<std::uint8_t>& bytes) : m_bytes(bytes) {}

    bool Failed() const { return m_failed; }
    // After a failure every read sees zero bytes left, so later reads fail too and return 0.
    std::uint64_t Remaining() const { return m_failed ? 0 : m_bytes.size() - m_pos; }

    std::uint8_t Byte() {
        if (Remaining() < 1) return Fail();
        return m_bytes[m_pos++];
    }
    // The 7z number: the leading one bits of the first byte count the bytes that follow.
    std::uint64_t Number() {
        // Example: first byte 0x85 has its top bit set, so one byte b0 follows; the next mask bit
        // (0x40) is clear, so the result is b0 | (0x05 << 8). First byte 0xFF reads eight bytes
        // and returns them alone.
        std::uint8_t first = Byte();
        std::uint64_t value = 0;
        for (int i = 0; i < 8; ++i) {
            std::uint8_t mask = static_cast<std::uint8_t>(0x80 >> i);
            // The low bits of the first byte that lie under the first clear flag bit become the
            // highest byte of the value.
            if ((first & mask) == 0) return value | (static_cast<std::uint64_t>(first & (mask - 1)) << (8 * i));
            value |= static_cast<std::uint64_t>(Byte()) << (8 * i);
        }
        return value;
    }
    // A count of things that take at least one byte each, so a damaged count cannot reserve much.
    std::uint64_t Count() {
        // Returning 0 through Fail() means the caller's resize allocates nothing when the count is
        // damaged.
        std::uint64_t n = Number();
        return n <= Remaining() ? n : Fail();
    }
    std::uint32_t UInt32() {
        std::uint32_t value = 0;
        for (int i = 0; i < 4; ++i) value |= static_cast<std::uint32_t>(Byte()) << (8 * i);
        return value;
    }
    // Out of range yields an empty vector and a failed reader, never a partial copy.
    std::vector<std::uint8_t> Bytes(std::uint64_t size) {
        if (Remaining() < size) {
            Fail();
            return {};
        }
        std::vector<std::uint8_t> out(m_bytes.begin() + static_cast<long>(m_pos),
                                      m_bytes.begin() + static_cast<long>(m_pos + size));
        m_pos += size;
        return out;
    }
    void Skip(std::uint64_t size) { Bytes(size); }
    // A bit field of n flags, or all set when its leading byte says so.
    std::vector<bool> Defined(std::uint64_t n) {
        std::vector<bool> defined(n, true);
        // A nonzero leading byte means all defined, and no bit field follows.
        if (Byte() != 0) return defined;
        std::uint8_t bits = 0;
        for (std::uint64_t i = 0; i < n; ++i) {
            // A new byte is read every eight flags, most significant bit first.
            if (i % 8 == 0) bits = Byte();
            defined[i] = (bits & (0x80 >> (i % 8))) != 0;
        }
        return defined;
    }
    // Undefined entries stay nullopt; after a failure the loop stops, and the rest are left empty.
    std::vector<std::optional<std::uint32_t>> Digests(std::uint64_t n) {
        std::vector<std::optional<std::uint32_t>> digests(n);
        std::vector<bool> defined = Defined(n);
        for (std::uint64_t i = 0; i < n && !m_failed; ++i)
            if (defined[i]) digests[i] = UInt32();
        return digests;
    }

private:
    // Returns 0 so a failing read can hand back a neutral value in one statement.
    std::uint8_t Fail() {
        m_failed = true;
        return 0;
    }

    const std::vector<std::uint8_t>& m_bytes;
    size_t m_pos = 0;
    bool m_failed = false;
};

struct Coder {
    std::vector<std::uint8_t> id;
    std::vector<std::uint8_t> properties;
};

// Describes one folder as the readers keep it: the single coder, its total unpacked size, an
// optional CRC and its stream count.
struct FolderInfo {
    Coder coder;  // only folders of one simple coder are read
    std::uint64_t unpackSize = 0;
    std::optional<std::uint32_t> crc;
    // Defaults to one stream per folder when the header has no per-folder stream counts.
    std::uint64_t numStreams = 1;
};

struct StreamsInfo {
    std::uint64_t packPos = 0;
    std::vector<std::uint64_t> packSizes;
    std::vector<FolderInfo> folders;
    // Flattened over all folders, so folder k's streams follow those of folders 0 to k-1.
    std::vector<SevenZipSubStream> subStreams;  // of every folder, in order
};

// Reads where the packed streams start and their sizes, which must be present; the pack CRCs are
// read and then dropped.
bool ReadPackInfo(HeaderReader& in, StreamsInfo& info) {
    info.packPos = in.Number();
    info.packSizes.resize(in.Count());
    if (in.Byte() != kSize) return false;
    for (std::uint64_t& size : info.packSizes) size = in.Number();
    std::uint8_t id = in.Byte();
    if (id == kCrc) {
        in.Digests(info.packSizes.size());
        id = in.Byte();
    }
    return id == kEnd && !in.Failed();
}

// One coder with one input and one output; anything more complex is left to libarchive.
bool ReadFolder(HeaderReader& in, FolderInfo& folder) {
    // Only one coder per folder is accepted; with one coder there are no bind pairs and no
    // packed-stream indices to read.
    if (in.Number() != 1) return false;
    std::uint8_t flags = in.Byte();
    // Low nibble is the id length and 0x20 marks properties; 0x10 (complex coder) or any higher
    // bit is refused.
    if ((flags & 0xF0) != 0x20 && (flags & 0xF0) != 0x00) return false;  // complex coder or reserved bits
    folder.coder.id = in.Bytes(flags & 0x0F);
    if (flags & 0x20) folder.coder.properties = in.Bytes(in.Number());
    return !in.Failed();
}

bool ReadUnpackInfo(HeaderReader& in, StreamsInfo& info) {
    if (in.Byte() != kFolder) return false;
    info.folders.resize(in.Count());
    // A nonzero byte here means the folders are stored in another stream, which is not supported.
    if (in.Byte() != 0) return false;  // folders kept elsewhere
    for (FolderInfo& folder : info.folders)
        if (!ReadFolder(in, folder)) return false;
    if (in.Byte() != kCodersUnpackSize) return false;
    // With one coder there is exactly one unpack size per folder.
    for (FolderInfo& folder : info.folders) folder.unpackSize = in.Number();
    std::uint8_t id = in.Byte();
    if (id == kCrc) {
        std::vector<std::optional<std::uint32_t>> crcs = in.Digests(info.folders.size());
        for (size_t i = 0; i < crcs.size(); ++i) info.folders[i].crc = crcs[i];
        id = in.Byte();
    }
    return id == kEnd && !in.Failed();
}

bool ReadSubStreamsInfo(HeaderReader& in, StreamsInfo& info) {
    std::uint8_t id = in.Byte();
    if (id == kNumUnpackStream) {
        // Stream counts go through Count(), and their sum must fit in the bytes left, since each
        // stream needs a file entry later.
        std::uint64_t total = 0;
        for (FolderInfo& folder : info.folders) total += folder.numStreams = in.Count();
        if (total > in.Remaining()) return false;  // each stream has a file entry further on
        id = in.Byte();
    }
    for (const FolderInfo& folder : info.folders) {
        std::uint64_t left = folder.unpackSize;
        for (std::uint64_t i = 0; i < folder.numStreams; ++i) {
            // Every stream but the last takes an explicit size when a size list is present; the
            // last takes what is left. Example: unpack size 100, three streams, sizes 30 and 50
            // give a last stream of 20.
            std::uint64_t size = (i + 1 < folder.numStreams && id == kSize) ? in.Number() : left;
            if (size > left) return false;
            left -= size;
            info.subStreams.push_back({size, std::nullopt});
        }
        // Explicit sizes must fill the folder exactly; a folder with zero streams is not checked.
        if (folder.numStreams > 0 && left != 0) return false;
    }
    if (id == kSize) id = in.Byte();
    if (id == kCrc) {
        // Digests are listed only for streams whose CRC is not already known from a single-stream
        // folder's own CRC.
        std::uint64_t unknown = 0;
        for (const FolderInfo& folder : info.folders)
            if (folder.numStreams != 1 || !folder.crc) unknown += folder.numStreams;
        std::vector<std::optional<std::uint32_t>> digests = in.Digests(unknown);
        size_t next = 0, stream = 0;
        for (const FolderInfo& folder : info.folders) {
            for (std::uint64_t i = 0; i < folder.numStreams && !in.Failed(); ++i, ++stream)
                info.subStreams[stream].crc = (folder.numStreams == 1 && folder.crc) ? folder.crc : digests[next++];
        }
        id = in.Byte();
    } else {
        size_t stream = 0;
        for (const FolderInfo& folder : info.folders) {
            // Without a CRC list only a folder's sole stream inherits the folder CRC; the others
            // stay nullopt.
            if (folder.numStreams == 1) info.subStreams[stream].crc = folder.crc;
            stream += folder.numStreams;
        }
    }
    return id == kEnd && !in.Failed();
}

std::optional<StreamsInfo> ReadStreamsInfo(HeaderReader& in) {
    StreamsInfo info;
    std::uint8_t id = in.Byte();
    if (id == kPackInfo) {
        if (!ReadPackInfo(in, info)) return std::nullopt;
        id = in.Byte();
    }
    if (id == kUnpackInfo) {
        if (!ReadUnpackInfo(in, info)) return std::nullopt;
        id = in.Byte();
    }
    if (id == kSubStreamsInfo) {
        if (!ReadSubStreamsInfo(in, info)) return std::nullopt;
        id = in.Byte();
    } else {
        // No substream info means one stream per folder, whose size and CRC are the folder's.
        for (const FolderInfo& folder : info.folders) info.subStreams.push_back({folder.unpackSize, folder.crc});
    }
    // Each folder must own exactly one packed stream, which lets ReadLzma2Folders pair
    // packSizes[i] with folder i.
    if (id != kEnd || in.Failed() || info.packSizes.size() != info.folders.size()) return std::nullopt;
    return info;
}

std::optional<std::uint32_t> Lzma2DictionarySize(const Coder& coder) {
    // The LZMA2 property byte is valid only up to 40; any other coder gives nullopt.
    if (coder.id != kLzma2Id || coder.properties.size() != 1 || coder.properties[0] > 40) return std::nullopt;
    std::uint8_t p = coder.properties[0];
    if (p == 40) return UINT32_MAX;
    // Example: p = 0 gives 2 << 11 = 4096, p = 1 gives 3 << 11 = 6144, and p = 18 gives 2 << 20,
    // which is 2 MiB.
    return (2u | (p & 1u)) << (p / 2 + 11);
}

// Decodes a whole buffer with a decoder already set up on stream; the output must fill size exactly.
std::optional<std::vector<std::uint8_t>> DecodeAll(lzma_stream& stream, const std::vector<std::uint8_t>& input,
                                                   std::uint64_t size) {
    // The output is sized in advance; anything short of filling it is a failure.
    std::vector<std::uint8_t> out(size);
    stream.next_in = input.data();
    stream.avail_in = input.size();
    stream.next_out = out.data();
    stream.avail_out = out.size();
    lzma_ret ret = lzma_code(&stream, LZMA_FINISH);
    // LZMA_OK also counts, provided every expected byte came out, since the stream may carry no
    // end marker.
    bool whole = (ret == LZMA_STREAM_END || ret == LZMA_OK) && stream.avail_out == 0;
    // The decoder is freed on both paths before the result is checked.
    lzma_end(&stream);
    if (!whole) return std::nullopt;
    return out;
}

// The packed header: LZMA (with the size it unpacks to put in front, as the .lzma format has it)
// or LZMA2.
std::optional<std::vector<std::uint8_t>> DecodeHeaderFolder(const FolderInfo& folder,
                                                            const std::vector<std::uint8_t>& packed) {
    // Checked before the output buffer of that size is allocated.
    if (folder.unpackSize > kMaxHeaderSize) return std::nullopt;
    lzma_stream stream = LZMA_STREAM_INIT;
    if (folder.coder.id == kLzmaId && folder.coder.properties.size() == 5) {
        // Builds a .lzma stream in memory: five property bytes, the eight-byte little-endian
        // unpacked size, then the packed data.
        std::vector<std::uint8_t> input = folder.coder.properties;
        for (int i = 0; i < 8; ++i) input.push_back(static_cast<std::uint8_t>(folder.unpackSize >> (8 * i)));
        input.insert(input.end(), packed.begin(), packed.end());
        if (lzma_alone_decoder(&stream, kMaxHeaderDecoderMemory) != LZMA_OK) return std::nullopt;
        return DecodeAll(stream, input, folder.unpackSize);
    }
    std::optional<std::uint32_t> dictionary = Lzma2DictionarySize(folder.coder);
    if (!dictionary) return std::nullopt;
    lzma_options_lzma options{};
    // The raw decoder needs a dictionary size; the unpacked size is enough when smaller. Example:
    // a 10000-byte header with an 8 MiB dictionary gets 10000, and a 500-byte one gets the 4096
    // floor.
    options.dict_size = static_cast<std::uint32_t>(std::clamp<std::uint64_t>(folder.unpackSize, 4096, *dictionary));
    lzma_filter filters[] = {{LZMA_FILTER_LZMA2, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
    if (lzma_raw_decoder(&stream, filters) != LZMA_OK) return std::nullopt;
    return DecodeAll(stream, packed, folder.unpackSize);
}

// The header, unpacked when the archive keeps it packed.
std::optional<std::vector<std::uint8_t>> ReadHeader(std::FILE* file) {
    // The whole 32-byte start record is read at once; a shorter file fails here.
    std::array<std::uint8_t, kSignatureHeaderSize> start{};
    if (!ReadAt(file, 0, start.data(), start.size()) || !std::equal(kSignature.begin(), kSignature.end(), start.begin()))
        return std::nullopt;
    std::uint64_t offset = 0, size = 0;
    std::uint32_t crc = 0;
    // The fields are copied in host byte order.
    std::memcpy(&offset, &start[12], 8);
    std::memcpy(&size, &start[20], 8);
    std::memcpy(&crc, &start[28], 4);
    // Rejects an offset and size whose sum with 32 would wrap around.
    if (offset > UINT64_MAX - kSignatureHeaderSize - size) return std::nullopt;
    std::optional<std::vector<std::uint8_t>> header = ReadBytesAt(file, kSignatureHeaderSize + offset, size);
    if (!header || header->empty() || Crc32(header->data(), header->size()) != crc) return std::nullopt;
    // A packed header begins with kEncodedHeader followed by a streams info that says where its
    // packed bytes lie.
    for (int i = 0; i < kMaxHeaderEncodings && header->front() == kEncodedHeader; ++i) {
        HeaderReader in(*header);
        // Skips the kEncodedHeader byte.
        in.Byte();
        std::optional<StreamsInfo> info = ReadStreamsInfo(in);
        if (!info || info->folders.size() != 1) return std::nullopt;
        std::optional<std::vector<std::uint8_t>> packed =
            ReadBytesAt(file, kSignatureHeaderSize + info->packPos, info->packSizes[0]);
        if (!packed) return std::nullopt;
        header = DecodeHeaderFolder(info->folders[0], *packed);
        const std::optional<std::uint32_t>& folderCrc = info->folders[0].crc;
        if (!header || header->empty() || (folderCrc && Crc32(header->data(), header->size()) != *folderCrc))
            return std::nullopt;
    }
    // Still encoded after kMaxHeaderEncodings layers, or any other leading byte, gives nullopt.
    return header->front() == kHeader ? header : std::nullopt;
}

std::optional<StreamsInfo> ReadMainStreams(const std::vector<std::uint8_t>& header) {
    HeaderReader in(header);
    // Skips the kHeader byte that ReadHeader has already checked.
    in.Byte();
    std::uint8_t id = in.Byte();
    if (id == kArchiveProperties) {
        // Archive properties are type and size pairs up to a zero type; their contents are
        // skipped.
        for (std::uint64_t type = in.Number(); type != kEnd && !in.Failed(); type = in.Number()) in.Skip(in.Number());
        id = in.Byte();
    }
    // Only the main streams are parsed; the file entries after them are not read.
    if (id != kMainStreamsInfo) return std::nullopt;  // additional streams, or no data at all
    return ReadStreamsInfo(in);
}

// Splits a folder's LZMA2 chunks into spans that each start with a dictionary reset and new
// properties (control byte 0xE0 and up); checks that the chunks fill the packed and unpacked sizes.
bool ScanLzma2Segments(std::FILE* file, std::uint64_t packOffset, std::uint64_t packSize, SevenZipFolder& folder) {
    // pos counts packed bytes from the folder's start, and unpacked counts the bytes the chunks
    // produce.
    std::uint64_t pos = 0, unpacked = 0;
    while (pos < packSize) {
        std::array<std::uint8_t, 6> chunk{};
        // Up to six header bytes, fewer near the end of the packed stream, so the read never goes
        // past it.
        size_t headerSize = static_cast<size_t>(std::min<std::uint64_t>(chunk.size(), packSize - pos));
        if (!ReadAt(file, packOffset + pos, chunk.data(), headerSize)) return false;
        std::uint8_t control = chunk[0];
        // An end marker stops the scan; its byte is not added to pos.
        if (control == 0x00) break;
        std::uint64_t chunkUnpacked = 0, chunkPacked = 0, chunkHeader = 0;
        if (control == 0x01 || control == 0x02) {
            // Uncompressed chunk: a two-byte size plus one, stored as is.
            chunkUnpacked = chunkPacked = ((chunk[1] << 8) | chunk[2]) + 1u;
            chunkHeader = 3;
        } else if (control >= 0x80) {
            // Example: control 0xE1 with bytes 0xFF 0xFF gives ((1 << 16) | 0xFFFF) + 1 = 131072
            // unpacked bytes; the largest possible is 2 MiB.
            chunkUnpacked = ((static_cast<std::uint64_t>(control & 0x1F) << 16) | (chunk[1] << 8) | chunk[2]) + 1;
            chunkPacked = ((chunk[3] << 8) | chunk[4]) + 1u;
            // Controls 0xC0 and up carry a properties byte, which makes the chunk header six
            // bytes.
            chunkHeader = control >= 0xC0 ? 6 : 5;
        } else {
            return false;
        }
        // A chunk header cut off by the end of the packed stream fails here.
        if (chunkHeader > headerSize) return false;
        // A span must start with a dictionary reset: either an uncompressed 0x01 chunk or an LZMA
        // chunk of 0xE0 and up.
        if (pos == 0 && control != 0x01 && control < 0xE0) return false;  // the first chunk resets the dictionary
        // A new span starts only where the dictionary is reset and new properties are given; 0x01
        // chunks after the first stay in the current span.
        if (pos == 0 || control >= 0xE0) {
            // Closes the previous span at the current position.
            if (!folder.segments.empty()) folder.segments.back().packSize = pos - (folder.segments.back().packOffset - packOffset);
            folder.segments.push_back({packOffset + pos, 0, unpacked, 0});
        }
        // A chunk that runs past packSize is caught after the loop by the pos > packSize test.
        pos += chunkHeader + chunkPacked;
        unpacked += chunkUnpacked;
        folder.segments.back().unpackSize += chunkUnpacked;
    }
    // The chunks must produce exactly the folder's unpacked size, which the caller stores before
    // calling.
    if (folder.segments.empty() || pos > packSize || unpacked != folder.unpackSize) return false;
    folder.segments.back().packSize = pos - (folder.segments.back().packOffset - packOffset);
    return true;
}

}  // namespace

std::optional<std::vector<SevenZipFolder>> ReadLzma2Folders(const std::string& archivePath) {
    // Opened in binary mode; FilePtr closes the file on every return.
    FilePtr file(std::fopen(archivePath.c_str(), "rb"));
    if (!file) return std::nullopt;
    std::optional<std::vector<std::uint8_t>> header = ReadHeader(file.get());
    std::optional<StreamsInfo> info = header ? ReadMainStreams(*header) : std::nullopt;
    if (!info) return std::nullopt;
    // One result per folder, filled in the order the packed streams lie in the archive.
    std::vector<SevenZipFolder> folders(info->folders.size());
    if (info->packPos > UINT64_MAX - kSignatureHeaderSize) return std::nullopt;
    // Packed streams follow one another from the end of the start record plus packPos.
    std::uint64_t packOffset = kSignatureHeaderSize + info->packPos;
    auto subStream = info->subStreams.begin();
    for (size_t i = 0; i < folders.size(); ++i) {
        std::optional<std::uint32_t> dictionary = Lzma2DictionarySize(info->folders[i].coder);
        // Every folder must be LZMA2 and nonempty, or the whole archive gives nullopt.
        if (!dictionary || info->folders[i].unpackSize == 0) return std::nullopt;
        folders[i].dictionarySize = *dictionary;
        // Must be set before ScanLzma2Segments, which compares the chunk total against it.
        folders[i].unpackSize = info->folders[i].unpackSize;
        // Takes this folder's share of the flattened substreams; the counts add up to the list's
        // length by how ReadSubStreamsInfo builds it.
        folders[i].streams.assign(subStream, subStream + static_cast<long>(info->folders[i].numStreams));
        subStream += static_cast<long>(info->folders[i].numStreams);
        // The overflow test keeps the span ends from wrapping past UINT64_MAX.
        if (info->packSizes[i] > UINT64_MAX - packOffset ||
            !ScanLzma2Segments(file.get(), packOffset, info->packSizes[i], folders[i]))
            return std::nullopt;
        // The next folder's packed stream begins where this one ends.
        packOffset += info->packSizes[i];
    }
    return folders;
}
