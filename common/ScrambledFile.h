#pragma once
// The scrambled container of the configuration documents: a little-endian 32-bit chunked
// SuperFastHash of the plain body, then the body combined with ScrambleKey. Also NetBar.dat.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

inline constexpr unsigned char ScrambleKey[5] = {0x5A, 0xC3, 0x17, 0x9E, 0x64};
inline constexpr char NetBarKey[] = "vorn-NetBar.channel#22";  // 22 bytes, no zero byte
static_assert(sizeof(NetBarKey) == 23);

void ScrambleBytes(const unsigned char* in, unsigned char* out, int len);
// *out receives a new zero-terminated plain buffer, owned by the caller (release with delete[]).
bool ReadScrambledFile(const std::string& path, char** out);
// Writes through a temporary file renamed over outPath: on any failure the old outPath stays whole.
bool WriteScrambledFile(const std::string& plainPath, const std::string& outPath);
// Copies the built-in resource into dst; 0 when it is absent, shorter than 4 bytes or does not fit.
size_t LoadDatResource(unsigned id, void* dst, size_t capacity, const char* type);
void XorScramble(void* data, int len, const char* key);
std::string ReadNetBarData();

uint32_t SuperFastHash(const void* data, int len, uint32_t hash);
uint32_t HashBufferChunked(const void* data, int len);

// The chunked checksum taken piece by piece, as bytes arrive: the content's length must be known
// up front (it seeds the value), and the value is HashBufferChunked's over the same bytes.
class ChunkedHash {
public:
    explicit ChunkedHash(uint64_t length);
    void Update(const void* data, size_t size);
    // Feeds the next `size` bytes of an open file from its current position; false when they
    // cannot all be read.
    bool UpdateFromFile(FILE* f, uint64_t size);
    // The checksum once exactly the announced length has been fed; empty before, or after more.
    std::optional<uint32_t> Value() const;

private:
    uint64_t length_;
    uint64_t fed_ = 0;
    uint32_t hash_;
    std::unique_ptr<unsigned char[]> pending_;  // the start of a block until the block is whole
    size_t pendingSize_ = 0;
};

uint32_t HashFileChunked(FILE* f);
uint32_t HashFile(const char* path);
// HashFile that tells an unreadable file from a checksum of 0.
std::optional<uint32_t> TryHashFile(const char* path);

// Work buffers of the built-in documents: a resource must fit into its buffer.
inline constexpr size_t kCaBundleWorkBuffer = 1024000;  // DAT 7001
inline constexpr size_t kDocumentWorkBuffer = 102400;   // DAT 7003, 7004

// The built-in fallback: unscrambles "DAT" resource id (its stored checksum is not tested) into a
// new zero-terminated buffer that replaces *dest (the previous one is released with delete[]).
// False, *dest untouched, when the resource is absent, shorter than 4 bytes or larger than workBuffer.
bool LoadBuiltinDocument(unsigned id, size_t workBuffer, char** dest);
// The container file at path, else (missing or damaged) the built-in document id, into *dest.
bool ReadScrambledFileOrBuiltin(const std::string& path, unsigned id, size_t workBuffer, char** dest);
