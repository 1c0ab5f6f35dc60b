/*
 * Reads and writes the scrambled container, which is a 4-byte little-endian checksum of the plain
 * text followed by the text XORed with ScrambleKey repeating every five bytes. Built-in resources
 * with the same layout serve as fallbacks. The checksum is a chunked hash: SuperFastHash over 64
 * KiB blocks, each block seeded with the previous result and the first with the total length.
 * ChunkedHash gathers data arriving in slices of any size into those blocks. UpdateFromFile feeds
 * large files through ChunkReader, whose thread fills one buffer while the other is hashed.
 */
#include "common/ScrambledFile.h"

#include "platform/Path.h"
#include "platform/Resource.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

namespace {

uint32_t Word16(const unsigned char* p) { return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8); }

// A tail byte counts as a signed 8-bit value, sign-extended.
uint32_t SignedByte(unsigned char b) {
    // Example: byte 0x80 becomes 0xFFFFFF80 rather than 0x80, which changes the tail steps of the
    // hash.
    return static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(b)));
}

// Hash block size; file chunks and the pending buffer are sized from it.
constexpr size_t kBlock = 65536;

}  // namespace

// out needs len + 1 bytes, because a zero follows the body so the result reads as text. A negative
// len writes only out[0].
void ScrambleBytes(const unsigned char* in, unsigned char* out, int len) {
    for (int i = 0; i < len; ++i) out[i] = in[i] ^ ScrambleKey[i % 5];
    out[len > 0 ? len : 0] = 0;
}

// Returns 0 for no data, whatever the seed. Bytes go in 4-byte groups read as two little-endian
// 16-bit words; the 1 to 3 left over take the tail branch, and a final mixing follows. For len 7,
// one group is mixed, then the 3-byte tail.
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

// Example: 150,000 bytes are seeded with 150000, two full 65,536-byte blocks are hashed, and Value
// hashes the remaining 18,928.
uint32_t HashBufferChunked(const void* data, int len) {
    if (len <= 0) return 0;
    ChunkedHash hash(static_cast<uint64_t>(len));
    hash.Update(data, static_cast<size_t>(len));
    return *hash.Value();
}

// The seed is the announced length, cut to 32 bits.
ChunkedHash::ChunkedHash(uint64_t length) : length_(length), hash_(static_cast<uint32_t>(length)) {}

// Bytes first top up a partly filled block, so blocks start at every multiple of 65,536 however
// the data is split across calls. Full blocks are then hashed straight from the input, and the
// rest waits in pending_, which is allocated once on first need.
void ChunkedHash::Update(const void* data, size_t size) {
    const unsigned char* bytes = static_cast<const unsigned char*>(data);
    fed_ += size;
    if (pendingSize_ > 0) {
        const size_t take = std::min(size, kBlock - pendingSize_);
        std::memcpy(pending_.get() + pendingSize_, bytes, take);
        pendingSize_ += take;
        bytes += take;
        size -= take;
        // The input ended before the block filled; it waits for the next call.
        if (pendingSize_ < kBlock) return;
        hash_ = SuperFastHash(pending_.get(), static_cast<int>(kBlock), hash_);
        pendingSize_ = 0;
    }
    for (; size >= kBlock; size -= kBlock, bytes += kBlock) hash_ = SuperFastHash(bytes, static_cast<int>(kBlock), hash_);
    if (size == 0) return;
    if (!pending_) pending_ = std::make_unique_for_overwrite<unsigned char[]>(kBlock);
    std::memcpy(pending_.get(), bytes, size);
    pendingSize_ = size;
}

// There is no value until exactly the announced number of bytes has arrived, so a short or long
// feed is told apart from a real hash.
std::optional<uint32_t> ChunkedHash::Value() const {
    if (fed_ != length_) return std::nullopt;
    if (length_ == 0) return 0;
    // The last, shorter block ends the value: the stream does not continue past the announced length.
    return pendingSize_ > 0 ? SuperFastHash(pending_.get(), static_cast<int>(pendingSize_), hash_) : hash_;
}

namespace {

struct FileCloser {
    void operator()(FILE* f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<FILE, FileCloser>;

// The length of an open file, -1 when it cannot be told.
long FileLength(FILE* f) {
    // Returns the position to the start of the file for the caller's read.
    if (std::fseek(f, 0, SEEK_END) != 0) return -1;
    const long length = std::ftell(f);
    if (std::fseek(f, 0, SEEK_SET) != 0) return -1;
    return length;
}

bool ReadWhole(const std::string& path, std::vector<unsigned char>* bytes) {
    FilePtr f(std::fopen(platform::NativePath(path).c_str(), "rb"));
    if (!f) return false;
    const long length = FileLength(f.get());
    // Keeps the size within int, with room for the two bytes Unscramble adds, since the hashing
    // and scrambling calls take int lengths.
    if (length < 0 || length > std::numeric_limits<int>::max() - 2) return false;
    bytes->resize(static_cast<size_t>(length));
    // True only if every byte was read.
    return std::fread(bytes->data(), 1, bytes->size(), f.get()) == bytes->size();
}

// Reads the next length bytes of a file on a thread of its own, into two buffers in turn, so that
// reading the next chunk overlaps the checksum of the current one. Chunks are whole checksum
// blocks; only the last one may be shorter.
class ChunkReader {
public:
    // thread_ is declared last, so the reader starts only after every other member is built.
    ChunkReader(FILE* f, uint64_t length) : f_(f), left_(length), thread_([this] { Run(); }) {}
    ~ChunkReader() {
        {
            // The stop flag wakes the reader if it is waiting for a free buffer; a read in
            // progress finishes before join returns.
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }

    // The next chunk, empty at the end of the file (or on a read error).
    std::span<const unsigned char> Next() {
        std::unique_lock lock(mutex_);
        // Waits until the reader has filled the caller's current buffer; a zero fill marks the
        // end.
        changed_.wait(lock, [&] { return full_[current_]; });
        return {buffers_[current_].data(), filled_[current_]};
    }
    // Hands the chunk that Next returned back for refilling.
    void Release() {
        {
            std::lock_guard lock(mutex_);
            full_[current_] = false;
        }
        changed_.notify_all();
        // current_ is touched only by the caller, so it flips outside the lock.
        current_ ^= 1;
    }

    // Sixteen hash blocks, 1 MiB, so chunk edges fall on block edges and ChunkedHash hashes every
    // chunk but the last straight from the buffer.
    static constexpr size_t kChunk = 16 * kBlock;

private:
    void Run() {
        for (int i = 0;; i ^= 1) {
            {
                std::unique_lock lock(mutex_);
                // Buffer i is written only while full_[i] is false and read by the caller only
                // while it is true. The flag changes under the mutex, which hands each buffer
                // over.
                changed_.wait(lock, [&] { return stop_ || !full_[i]; });
                if (stop_) return;
            }
            buffers_[i].resize(kChunk);
            const size_t want = static_cast<size_t>(std::min<uint64_t>(left_, kChunk));
            const size_t got = want > 0 ? std::fread(buffers_[i].data(), 1, want, f_) : 0;
            left_ -= got;
            {
                std::lock_guard lock(mutex_);
                filled_[i] = got;
                full_[i] = true;
            }
            changed_.notify_all();
            // A zero read, at the end of the length or on an error, is posted like a chunk and
            // ends the thread; Next returns it as the empty chunk. A short read goes on, and the
            // read after it returns 0.
            if (got == 0) return;
        }
    }

    FILE* f_;
    uint64_t left_;  // reader thread only
    std::vector<unsigned char> buffers_[2];
    size_t filled_[2] = {0, 0};
    bool full_[2] = {false, false};
    bool stop_ = false;
    int current_ = 0;  // the caller's side only
    std::mutex mutex_;
    std::condition_variable changed_;
    std::thread thread_;
};

uint32_t LoadLittleEndian32(const unsigned char* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

// A new plain buffer of n + 2 bytes holding the unscrambled body, zero-terminated.
char* Unscramble(const unsigned char* body, int n) {
    // Two zero bytes lie past the body, one of them overwritten by ScrambleBytes' terminator. The
    // caller owns the result and frees it with delete[].
    char* plain = new char[static_cast<size_t>(n) + 2]();
    ScrambleBytes(body, reinterpret_cast<unsigned char*>(plain), n);
    return plain;
}

}  // namespace

// On success *out takes a new buffer owned by the caller. On a short file or a checksum mismatch,
// *out is left as it was.
bool ReadScrambledFile(const std::string& path, char** out) {
    std::vector<unsigned char> file;
    if (!ReadWhole(path, &file) || file.size() < 4) return false;
    // Example: a 104-byte file holds the checksum and a 100-byte body, which is unscrambled into a
    // 102-byte buffer.
    const int n = static_cast<int>(file.size() - 4);
    char* plain = Unscramble(file.data() + 4, n);
    if (HashBufferChunked(plain, n) != LoadLittleEndian32(file.data())) {
        delete[] plain;
        return false;
    }
    *out = plain;
    return true;
}

bool WriteScrambledFile(const std::string& plainPath, const std::string& outPath) {
    std::vector<unsigned char> plain;
    if (!ReadWhole(plainPath, &plain)) return false;
    const int n = static_cast<int>(plain.size());
    // One byte beyond the checksum and body takes the zero that ScrambleBytes writes; only size +
    // 4 bytes reach the file.
    std::vector<unsigned char> container(plain.size() + 5);
    const uint32_t sum = HashBufferChunked(plain.data(), n);
    for (int i = 0; i < 4; ++i) container[i] = static_cast<unsigned char>(sum >> (8 * i));
    ScrambleBytes(plain.data(), container.data() + 4, n);

    const std::string target = platform::NativePath(outPath);
    // Writing to a temporary file and then renaming it means the target is either replaced whole
    // or left as it was; a failed write removes the temporary file.
    const std::string temp = target + ".tmp";
    FILE* f = std::fopen(temp.c_str(), "wb");
    if (f == nullptr) return false;
    const bool written = std::fwrite(container.data(), 1, plain.size() + 4, f) == plain.size() + 4;
    const bool closed = std::fclose(f) == 0;
    if (!written || !closed || std::rename(temp.c_str(), target.c_str()) != 0) {
        std::remove(temp.c_str());
        return false;
    }
    return true;
}

// Copies the named resource into dst. Returns 0 when it is missing, shorter than 4 bytes or larger
// than capacity.
size_t LoadDatResource(unsigned id, void* dst, size_t capacity, const char* type) {
    const std::span<const unsigned char> bytes = platform::FindResource(type, id);
    // Every built-in document starts with its 4-byte checksum: anything shorter is no resource.
    if (bytes.size() < 4 || bytes.size() > capacity) return 0;
    std::memcpy(dst, bytes.data(), bytes.size());
    return bytes.size();
}

// The first 4 resource bytes are skipped and the rest unscrambled. *dest is freed and replaced
// only on success; on failure it keeps its old buffer.
bool LoadBuiltinDocument(unsigned id, size_t workBuffer, char** dest) {
    std::vector<unsigned char> work(workBuffer);
    const size_t size = LoadDatResource(id, work.data(), work.size(), "DAT");
    if (size == 0) return false;
    char* plain = Unscramble(work.data() + 4, static_cast<int>(size - 4));
    delete[] *dest;
    *dest = plain;
    return true;
}

// The file wins when it reads and matches its checksum; otherwise the built-in resource decides
// the result. *dest is replaced only on success.
bool ReadScrambledFileOrBuiltin(const std::string& path, unsigned id, size_t workBuffer, char** dest) {
    char* plain = nullptr;
    if (!ReadScrambledFile(path, &plain)) return LoadBuiltinDocument(id, workBuffer, dest);
    delete[] *dest;
    *dest = plain;
    return true;
}

void XorScramble(void* data, int len, const char* key) {
    unsigned char* p = static_cast<unsigned char*>(data);
    const size_t keyLength = std::strlen(key);
    // The key repeats over the data.
    for (int i = 0; i < len; ++i) p[i] ^= static_cast<unsigned char>(key[i % keyLength]);
}

// Returns "0" when the file cannot be opened and an empty string when it has no length byte. The
// first byte gives the length, 0 to 255, which the 256-byte buffer holds; the decoded text ends at
// its first zero byte.
std::string ReadNetBarData() {
    FilePtr f(std::fopen("ini/english/NetBar.dat", "rb"));
    if (!f) return "0";
    const int n = std::fgetc(f.get());
    if (n == EOF) return "";
    char buffer[256] = {};
    // A file shorter than its length byte says decodes only the bytes it holds.
    const size_t got = std::fread(buffer, 1, static_cast<size_t>(n), f.get());
    XorScramble(buffer, static_cast<int>(got), NetBarKey);
    return std::string(buffer, strnlen(buffer, got));
}

// True only when all size bytes were read and the stream shows no error; the hash is fed whatever
// did arrive.
bool ChunkedHash::UpdateFromFile(FILE* f, uint64_t size) {
    // What fits into one chunk is read at once: a reading thread and its buffers would cost more than
    // the read (packs of a few kilobytes come by the thousand).
    if (size <= ChunkReader::kChunk) {
        const auto bytes = std::make_unique_for_overwrite<unsigned char[]>(size);
        const size_t got = std::fread(bytes.get(), 1, size, f);
        Update(bytes.get(), got);
        return got == size && !std::ferror(f);
    }
    // Larger files go through ChunkReader in 1 MiB chunks until it posts an empty one.
    ChunkReader reader(f, size);
    uint64_t read = 0;
    for (;;) {
        const std::span<const unsigned char> chunk = reader.Next();
        if (chunk.empty()) break;
        Update(chunk.data(), chunk.size());
        read += chunk.size();
        reader.Release();
    }
    return read == size && !std::ferror(f);
}

uint32_t HashFileChunked(FILE* f) {
    // FileLength also rewinds, so the whole file is hashed from its start.
    const long length = FileLength(f);
    // An empty or unmeasurable file hashes to 0.
    if (length <= 0) return 0;
    ChunkedHash hash(static_cast<uint64_t>(length));
    hash.UpdateFromFile(f, static_cast<uint64_t>(length));
    // A short read leaves the value unset, giving 0.
    return hash.Value().value_or(0);
}

// Returns nullopt when the file cannot be opened or reading hits an error, so callers can tell
// these cases from a hash of 0.
std::optional<uint32_t> TryHashFile(const char* path) {
    FilePtr f(std::fopen(platform::NativePath(path).c_str(), "rb"));
    if (!f) return std::nullopt;
    const uint32_t h = HashFileChunked(f.get());
    if (std::ferror(f.get())) return std::nullopt;
    return h;
}

// Folds every failure into 0.
uint32_t HashFile(const char* path) { return TryHashFile(path).value_or(0); }
