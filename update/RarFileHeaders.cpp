#include "update/RarFileHeaders.h"

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

constexpr char kRar4Signature[] = "Rar!\x1A\x07\x00";
constexpr char kRar5Signature[] = "Rar!\x1A\x07\x01\x00";
constexpr std::uint64_t kRar4SignatureSize = 7;
constexpr std::uint64_t kRar5SignatureSize = 8;

// RAR 4 blocks: 2 bytes of header CRC, type, 2 bytes of flags, 2 bytes of header size.
constexpr std::uint64_t kRar4BlockHead = 7;
constexpr std::uint8_t kRar4Main = 0x73, kRar4File = 0x74, kRar4Service = 0x7A, kRar4End = 0x7B;
constexpr unsigned kRar4LongBlock = 0x8000;        // a data size follows the header's fixed part
constexpr unsigned kRar4EncryptedHeaders = 0x80;   // in the main header
constexpr unsigned kRar4Split = 0x01 | 0x02;       // continued from the volume before, or in the next
constexpr unsigned kRar4Large = 0x100;             // high 32 bits of both sizes follow the attributes
constexpr unsigned kRar4DirectoryBits = 0xE0;
constexpr std::uint64_t kRar4FileHeadSize = 32, kRar4LargeFileHeadSize = 40;

// RAR 5 blocks: 4 bytes of header CRC, then the header's size as a number of at most 3 bytes
// (headers are at most 2 MB), then the header.
constexpr std::uint64_t kRar5SizeBytes = 3;
constexpr std::uint64_t kRar5File = 2, kRar5Encryption = 4, kRar5End = 5;
constexpr std::uint64_t kRar5ExtraArea = 0x01, kRar5DataArea = 0x02;
constexpr std::uint64_t kRar5Split = 0x08 | 0x10;  // continued from the volume before, or in the next
constexpr std::uint64_t kRar5Directory = 0x01, kRar5Mtime = 0x02, kRar5Crc = 0x04, kRar5SizeUnknown = 0x08;

std::uint64_t LittleEndian(const std::vector<std::uint8_t>& bytes, size_t at, size_t size) {
    std::uint64_t value = 0;
    for (size_t i = 0; i < size; ++i) value |= static_cast<std::uint64_t>(bytes[at + i]) << (8 * i);
    return value;
}

std::uint32_t Crc32(const std::uint8_t* data, size_t size) {
    return static_cast<std::uint32_t>(crc32_z(0, data, size));
}

// The fields of a RAR 5 header; any read past its end sets the failure flag for good.
class Rar5Fields {
public:
    Rar5Fields(const std::vector<std::uint8_t>& bytes, size_t pos, size_t end)
        : m_bytes(bytes), m_pos(pos), m_end(end) {}

    bool Failed() const { return m_failed; }
    size_t Pos() const { return m_pos; }

    // Seven bits a byte, lowest first; the high bit says another byte follows.
    std::uint64_t Number(size_t maxBytes = 10) {
        std::uint64_t value = 0;
        for (size_t i = 0; i < maxBytes && !m_failed && m_pos < m_end; ++i) {
            std::uint8_t byte = m_bytes[m_pos++];
            if (i == 9 && byte > 1) break;  // past 64 bits
            value |= static_cast<std::uint64_t>(byte & 0x7F) << (7 * i);
            if ((byte & 0x80) == 0) return value;
        }
        m_failed = true;
        return 0;
    }
    std::uint32_t UInt32() {
        if (m_failed || m_end - m_pos < 4) {
            m_failed = true;
            return 0;
        }
        m_pos += 4;
        return static_cast<std::uint32_t>(LittleEndian(m_bytes, m_pos - 4, 4));
    }

private:
    const std::vector<std::uint8_t>& m_bytes;
    size_t m_pos;
    size_t m_end;
    bool m_failed = false;
};

}  // namespace

RarFileHeaders RarFileHeaders::Open(const std::string& archivePath) {
    RarFileHeaders headers;
    headers.m_file.reset(std::fopen(archivePath.c_str(), "rb"));
    if (!headers.m_file || std::fseek(headers.m_file.get(), 0, SEEK_END) != 0) return headers;
    long size = std::ftell(headers.m_file.get());
    if (size < 0) return headers;
    headers.m_fileSize = static_cast<std::uint64_t>(size);
    auto signature = headers.ReadAt(0, std::min(kRar5SignatureSize, headers.m_fileSize));
    if (!signature) return headers;
    if (signature->size() >= kRar4SignatureSize &&
        std::memcmp(signature->data(), kRar4Signature, kRar4SignatureSize) == 0) {
        headers.m_format = Format::kRar4;
        headers.m_next = kRar4SignatureSize;
    } else if (signature->size() == kRar5SignatureSize &&
               std::memcmp(signature->data(), kRar5Signature, kRar5SignatureSize) == 0) {
        headers.m_format = Format::kRar5;
        headers.m_next = kRar5SignatureSize;
    }
    return headers;
}

std::optional<std::uint32_t> RarFileHeaders::NextItemCrc(std::optional<std::uint64_t> unpackedSize) {
    std::optional<FileHeader> header;
    if (m_format == Format::kRar4) header = NextRar4();
    if (m_format == Format::kRar5) header = NextRar5();
    if (header && header->isDir) return std::nullopt;
    if (header && (!header->unpackedSize || !unpackedSize || *header->unpackedSize == *unpackedSize))
        return header->crc;
    m_format = Format::kNone;
    m_file.reset();
    return std::nullopt;
}

std::optional<std::vector<std::uint8_t>> RarFileHeaders::ReadAt(std::uint64_t offset, std::uint64_t size) {
    if (size > m_fileSize || offset > m_fileSize - size) return std::nullopt;
    std::vector<std::uint8_t> bytes(size);
    if (std::fseek(m_file.get(), static_cast<long>(offset), SEEK_SET) != 0 ||
        std::fread(bytes.data(), 1, bytes.size(), m_file.get()) != bytes.size())
        return std::nullopt;
    return bytes;
}

// Skips every block up to the next file header. Blocks other than file headers (the main header,
// comments and other service data) belong to no item.
std::optional<RarFileHeaders::FileHeader> RarFileHeaders::NextRar4() {
    for (;;) {
        auto head = ReadAt(m_next, kRar4BlockHead);
        if (!head) return std::nullopt;
        std::uint8_t type = (*head)[2];
        auto flags = static_cast<unsigned>(LittleEndian(*head, 3, 2));
        std::uint64_t size = LittleEndian(*head, 5, 2);
        if (type == kRar4End || (type == kRar4Main && (flags & kRar4EncryptedHeaders))) return std::nullopt;
        bool fileLike = type == kRar4File || type == kRar4Service;  // a data size in both, with its high half
        bool large = fileLike && (flags & kRar4Large);
        bool hasData = fileLike || (flags & kRar4LongBlock);
        std::uint64_t fixedSize = fileLike ? (large ? kRar4LargeFileHeadSize : kRar4FileHeadSize)
                                           : kRar4BlockHead + (hasData ? 4 : 0);
        auto block = size >= fixedSize ? ReadAt(m_next, size) : std::nullopt;
        if (!block || (Crc32(block->data() + 2, size - 2) & 0xFFFF) != LittleEndian(*block, 0, 2)) return std::nullopt;
        std::uint64_t data = hasData ? LittleEndian(*block, 7, 4) : 0;
        if (large) data |= LittleEndian(*block, 32, 4) << 32;
        if (data > m_fileSize - m_next - size) return std::nullopt;
        m_next += size + data;
        if (type != kRar4File) continue;
        if (flags & kRar4Split) return std::nullopt;
        FileHeader header;
        header.unpackedSize = LittleEndian(*block, 11, 4) | (large ? LittleEndian(*block, 36, 4) << 32 : 0);
        header.crc = static_cast<std::uint32_t>(LittleEndian(*block, 16, 4));
        header.isDir = (flags & kRar4DirectoryBits) == kRar4DirectoryBits;
        return header;
    }
}

// Skips every block up to the next file header; service headers (comments, recovery data and the
// like) belong to no item.
std::optional<RarFileHeaders::FileHeader> RarFileHeaders::NextRar5() {
    for (;;) {
        auto head = ReadAt(m_next, std::min<std::uint64_t>(4 + kRar5SizeBytes, m_fileSize - m_next));
        if (!head || head->size() <= 4) return std::nullopt;
        Rar5Fields sizeField(*head, 4, head->size());
        std::uint64_t size = sizeField.Number(kRar5SizeBytes);
        std::uint64_t sizeBytes = sizeField.Pos() - 4;
        if (sizeField.Failed() || size == 0) return std::nullopt;
        auto block = ReadAt(m_next + 4, sizeBytes + size);
        if (!block || Crc32(block->data(), block->size()) != LittleEndian(*head, 0, 4)) return std::nullopt;
        Rar5Fields fields(*block, sizeBytes, block->size());
        std::uint64_t type = fields.Number();
        std::uint64_t flags = fields.Number();
        if (flags & kRar5ExtraArea) fields.Number();
        std::uint64_t data = (flags & kRar5DataArea) ? fields.Number() : 0;
        std::uint64_t end = m_next + 4 + block->size();
        if (fields.Failed() || data > m_fileSize - end || type == kRar5Encryption || type == kRar5End)
            return std::nullopt;
        m_next = end + data;
        if (type != kRar5File) continue;
        if (flags & kRar5Split) return std::nullopt;
        std::uint64_t fileFlags = fields.Number();
        std::uint64_t unpackedSize = fields.Number();
        fields.Number();  // attributes
        if (fileFlags & kRar5Mtime) fields.UInt32();
        std::uint32_t crc = (fileFlags & kRar5Crc) ? fields.UInt32() : 0;
        if (fields.Failed()) return std::nullopt;
        FileHeader header;
        if (!(fileFlags & kRar5SizeUnknown)) header.unpackedSize = unpackedSize;
        if (fileFlags & kRar5Crc) header.crc = crc;
        header.isDir = (fileFlags & kRar5Directory) != 0;
        return header;
    }
}
