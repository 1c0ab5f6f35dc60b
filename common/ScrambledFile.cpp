#include "common/ScrambledFile.h"

namespace {

uint32_t Word16(const unsigned char* p) { return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8); }

// A tail byte counts as a signed 8-bit value, sign-extended.
uint32_t SignedByte(unsigned char b) { return static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(b))); }

constexpr int kBlock = 65536;

}  // namespace

void ScrambleBytes(const unsigned char* in, unsigned char* out, int len) {
    for (int i = 0; i < len; ++i) out[i] = in[i] ^ ScrambleKey[i % 5];
    out[len > 0 ? len : 0] = 0;
}

uint32_t SuperFastHash(const void* data, int len, uint32_t hash) {
    if (len < 1 || data == nullptr) return 0;
    const unsigned char* p = static_cast<const unsigned char*>(data);
    for (int groups = len >> 2; groups > 0; --groups, p += 4) {
        hash += Word16(p);
        const uint32_t tmp = (Word16(p + 2) << 11) ^ hash;
        hash = (hash << 16) ^ tmp;
        hash += hash >> 11;
    }
    switch (len & 3) {
        case 3:
            hash += Word16(p);
            hash ^= hash << 16;
            hash ^= SignedByte(p[2]) << 18;
            hash += hash >> 11;
            break;
        case 2:
            hash += Word16(p);
            hash ^= hash << 11;
            hash += hash >> 17;
            break;
        case 1:
            hash += SignedByte(p[0]);
            hash ^= hash << 10;
            hash += hash >> 1;
            break;
    }
    hash ^= hash << 3;
    hash += hash >> 5;
    hash ^= hash << 4;
    hash += hash >> 17;
    hash ^= hash << 25;
    hash += hash >> 6;
    return hash;
}

uint32_t HashBufferChunked(const void* data, int len) {
    const unsigned char* p = static_cast<const unsigned char*>(data);
    uint32_t h = static_cast<uint32_t>(len);
    int left = len;
    for (; left >= kBlock; left -= kBlock, p += kBlock) h = SuperFastHash(p, kBlock, h);
    if (left > 0) h = SuperFastHash(p, left, h);
    return len > 0 ? h : 0;
}
