#pragma once
// Writes small RAR 4 and RAR 5 archives, each item stored or coded (as literals only: libarchive's
// decoders run, nothing is compressed), with correct header and data CRCs unless an item asks for
// damage. No Debian tool writes RAR, so the tests make their own.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace rartest {

struct RarItem {
    std::string name;    // bytes as stored: GBK for RAR 4 without the Unicode flag, UTF-8 for RAR 5
    std::string data;
    bool isDir = false;
    bool dataCrc = true;   // RAR 5 only: the file header records the data's CRC32 (RAR 4 headers always do)
    bool service = false;  // a service header of this name (e.g. "CMT", a comment): data, but no item
    bool compressed = false;  // the data is coded (every byte a literal) instead of stored
    bool damaged = false;     // a byte in the middle of the data is flipped after the CRC is taken
};

// The data as the archive holds it, after the header's CRC was taken from the item's data.
inline std::string DataAsStored(const RarItem& item) {
    std::string data = item.data;
    if (item.damaged) data[data.size() / 2] ^= 0x20;
    return data;
}

inline std::uint32_t Crc32(const std::string& bytes, std::uint32_t crc = 0) {
    static std::uint32_t table[256] = {};
    if (table[1] == 0)
        for (std::uint32_t i = 0; i < 256; ++i) {
            std::uint32_t c = i;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            table[i] = c;
        }
    crc = ~crc;
    for (unsigned char b : bytes) crc = table[(crc ^ b) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

inline void PutLe(std::string& out, std::uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

// Sets bits MSB first, as RAR coded data is read.
struct BitWriter {
    std::string bytes;
    size_t bits = 0;
    void Put(unsigned value, int count) {
        for (int i = count - 1; i >= 0; --i, ++bits) {
            if (bits % 8 == 0) bytes += '\0';
            if ((value >> i) & 1) bytes.back() = static_cast<char>(bytes.back() | (0x80 >> (bits % 8)));
        }
    }
};

// RAR 4 coded data (LZ, as RAR 2.9 and later write it) in which every byte is a literal. One set of
// Huffman tables, whose codes libarchive wants complete: the end of the data takes the code "0", each
// literal "1" and the byte, every other symbol none; the code that sends the lengths gives length 9
// "0", length 1 "10" and a run of zeros "11".
inline std::string Rar4Literals(const std::string& data) {
    constexpr int kTables = 299 + 60 + 17 + 28;  // literals and lengths, distances, low distances, lengths
    BitWriter out;
    out.Put(0, 1);  // LZ, not PPMd
    out.Put(0, 1);  // new tables
    for (int symbol = 0; symbol < 20; ++symbol) out.Put(symbol == 9 ? 1 : symbol == 1 || symbol == 19 ? 2 : 0, 4);
    for (int literal = 0; literal < 256; ++literal) out.Put(0, 1);  // length 9
    out.Put(2, 2);                                                  // the end: length 1
    for (int zeros : {74, 73}) {                                    // symbol 19: 11 + 7 bits zeros
        out.Put(3, 2);
        out.Put(zeros - 11, 7);
    }
    static_assert(257 + 74 + 73 == kTables);
    for (unsigned char c : data) out.Put(0x100 | c, 9);
    out.Put(0, 1);                      // the end of the tables' block,
    out.Put(0, (8 - out.bits % 8) % 8);  // at a byte boundary:
    out.Put(0, 1);                      // the file ends,
    out.Put(0, 1);                      // and the next would bring its own tables
    return out.bytes;
}

inline std::string Rar4(const std::vector<RarItem>& items) {
    std::string out("Rar!\x1A\x07\x00", 7);
    auto block = [&out](const std::string& body) {  // body starts with HEAD_TYPE
        std::string crc;
        PutLe(crc, Crc32(body) & 0xFFFF, 2);
        out += crc + body;
    };
    std::string main;
    PutLe(main, 0x73, 1);
    PutLe(main, 0, 2);
    PutLe(main, 13, 2);
    PutLe(main, 0, 6);
    block(main);
    for (const RarItem& item : items) {
        std::string packed = item.compressed ? Rar4Literals(DataAsStored(item)) : DataAsStored(item);
        std::string h;
        PutLe(h, item.service ? 0x7A : 0x74, 1);
        PutLe(h, 0x8000 | (item.isDir ? 0x00E0 : 0), 2);
        PutLe(h, 32 + item.name.size(), 2);
        PutLe(h, packed.size(), 4);     // packed
        PutLe(h, item.data.size(), 4);  // unpacked
        PutLe(h, 2, 1);                 // host: Windows
        PutLe(h, Crc32(item.data), 4);
        PutLe(h, (45u << 25) | (1u << 21) | (1u << 16), 4);  // 2025-01-01 00:00 in DOS form
        PutLe(h, item.compressed ? 29 : 20, 1);  // version to unpack
        PutLe(h, item.compressed ? 0x33 : 0x30, 1);  // method: normal or store
        PutLe(h, item.name.size(), 2);
        PutLe(h, item.isDir ? 0x10 : 0x20, 4);
        h += item.name;
        block(h);
        out += packed;
    }
    std::string end;
    PutLe(end, 0x7B, 1);
    PutLe(end, 0x4000, 2);
    PutLe(end, 7, 2);
    block(end);
    return out;
}

inline std::string Vint(std::uint64_t v) {
    std::string out;
    do {
        unsigned char b = v & 0x7F;
        v >>= 7;
        if (v) b |= 0x80;
        out += static_cast<char>(b);
    } while (v);
    return out;
}

// RAR 5 coded data in which every byte is a literal: blocks of 32 KiB, each with its Huffman tables.
// The tables give the 256 literals 8-bit codes (so a literal's code is the byte itself) and every
// other symbol none; the code that sends them gives length 8 and the run of zeros one bit each.
inline std::string Rar5Literals(const std::string& data) {
    constexpr size_t kBlock = 32 << 10;
    constexpr int kMainTable = 306 + 64 + 16 + 44;  // literals and lengths, distances, low distances, repeats
    std::string out;
    for (size_t at = 0; at < data.size(); at += kBlock) {
        BitWriter block;
        for (int symbol = 0; symbol < 20; ++symbol) block.Put(symbol == 8 || symbol == 19 ? 1 : 0, 4);
        for (int literal = 0; literal < 256; ++literal) block.Put(0, 1);  // length 8
        for (int zeros = kMainTable - 256; zeros > 0; zeros -= 138) {     // symbol 19: 11 + 7 bits zeros
            block.Put(1, 1);
            block.Put(std::min(zeros, 138) - 11, 7);
        }
        std::string body = block.bytes + data.substr(at, kBlock);
        bool last = at + kBlock >= data.size();
        // tables, last block or not, 3 bytes of size, all 8 bits of the last byte used
        auto flags = static_cast<unsigned char>(0x80 | (last ? 0x40 : 0) | (2 << 3) | 7);
        std::string size;
        PutLe(size, body.size(), 3);
        unsigned char check = 0x5A ^ flags;
        for (char c : size) check ^= static_cast<unsigned char>(c);
        out += static_cast<char>(flags);
        out += static_cast<char>(check);
        out += size + body;
    }
    return out;
}

inline std::string Rar5(const std::vector<RarItem>& items) {
    std::string out("Rar!\x1A\x07\x01\x00", 8);
    auto header = [&out](const std::string& fields) {  // fields start with the header type
        std::string sized = Vint(fields.size()) + fields;
        std::string crc;
        PutLe(crc, Crc32(sized), 4);
        out += crc + sized;
    };
    header(Vint(1) + Vint(0) + Vint(0));  // main header: no flags, no archive flags
    for (const RarItem& item : items) {
        std::string packed = item.compressed ? Rar5Literals(DataAsStored(item)) : DataAsStored(item);
        std::string f = Vint(item.service ? 3 : 2);  // service or file header
        f += Vint(0x2) + Vint(packed.size());  // a data area, empty for folders
        f += Vint(item.isDir ? 0x1 | 0x2 : 0x2 | (item.dataCrc ? 0x4 : 0));  // directory / mtime / CRC
        f += Vint(item.data.size());
        f += Vint(item.isDir ? 0x10 : 0x20);
        PutLe(f, 1735689600, 4);  // mtime
        if (!item.isDir && item.dataCrc) PutLe(f, Crc32(item.data), 4);
        f += Vint(item.compressed ? 3 << 7 : 0);  // version 0, not solid, method normal or store; 128 KiB window
        f += Vint(0);  // host: Windows
        f += Vint(item.name.size()) + item.name;
        header(f);
        out += packed;
    }
    header(Vint(5) + Vint(0) + Vint(0));  // end of archive
    return out;
}

}  // namespace rartest
