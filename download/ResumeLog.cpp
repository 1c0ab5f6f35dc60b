/*
 * Keeps a binary resume log beside the download target. createlog writes a length prefix, a record
 * count and one record per connection. loadlog reads that layout back into fresh records and
 * validates them. NnRewriteLogRecord updates one record's state and done fields in place. Each
 * record keeps the shared log file and its own byte offset, so later rewrites need no parsing. All
 * three hold NnRawModule().blockWriteLock while they touch the file.
 */
#include "download/ResumeLog.h"

#include <algorithm>
#include <cstring>

#include "download/NnDebugLog.h"

namespace {

// Offsets inside a record of the fields that change while a range runs.
constexpr std::int32_t kStateOffset = 0;
// A record starts with five 4-byte integers, then the 8-byte start and length, so done sits at 20
// + 8 + 8 = 36.
constexpr std::int32_t kDoneOffset = 36;

template <class T>
void Put(std::string& out, T value) {
    out.append(reinterpret_cast<const char*>(&value), sizeof value);
}

void PutText(std::string& out, const std::string& text) {
    out += text;
    out += '\0';
}

// Reads fixed-size values and zero-terminated texts from a string it only refers to, so the string
// must outlive the Reader. A read that would run past the end fails and leaves the cursor where it
// was.
class Reader {
public:
    Reader(const std::string& bytes, std::size_t at) : bytes_(bytes), at_(at) {}
    template <class T>
    bool Get(T* value) {
        if (at_ + sizeof(T) > bytes_.size()) return false;
        std::memcpy(value, bytes_.data() + at_, sizeof(T));
        at_ += sizeof(T);
        return true;
    }
    bool GetText(std::string* text, std::size_t limit) {
        std::size_t end = bytes_.find('\0', at_);
        // A text must have its zero byte within limit characters; the cursor then moves past that
        // byte.
        if (end == std::string::npos || end - at_ > limit) return false;
        *text = bytes_.substr(at_, end - at_);
        at_ = end + 1;
        return true;
    }
    std::size_t at() const { return at_; }

private:
    const std::string& bytes_;
    std::size_t at_;
};

// The FTP password stays out of the log: the mirror list supplies it again on resume.
void PutRecord(std::string& out, const NnConnRecord& c) {
    Put<std::int32_t>(out, c.state);
    Put<std::int32_t>(out, c.protocol);
    Put<std::int32_t>(out, c.taskSerial);
    Put<std::int32_t>(out, c.connSerial);
    Put<std::int32_t>(out, c.logPos);
    Put<std::uint64_t>(out, c.start);
    Put<std::uint64_t>(out, c.length);
    Put<std::uint64_t>(out, c.done.load());
    PutText(out, c.host);
    PutText(out, c.path);
    PutText(out, c.ftpUser);
    // The empty text keeps the password's slot in the layout.
    PutText(out, "");
    Put<std::uint32_t>(out, c.port);
    Put<std::uint32_t>(out, static_cast<std::uint32_t>(c.blockSize));
}

bool GetRecord(Reader& in, NnConnRecord* c) {
    std::uint64_t done = 0;
    std::uint32_t blockSize = 0;
    std::string password;
    // Fields are read in the order PutRecord writes them, and the first failed read ends the
    // chain. done and blockSize are still stored, as 0 if they were not reached.
    bool ok = in.Get(&c->state) && in.Get(&c->protocol) && in.Get(&c->taskSerial) && in.Get(&c->connSerial) &&
              in.Get(&c->logPos) && in.Get(&c->start) && in.Get(&c->length) && in.Get(&done) &&
              in.GetText(&c->host, kNnUrlMax) && in.GetText(&c->path, kNnUrlMax) &&
              in.GetText(&c->ftpUser, kNnNameMax) && in.GetText(&password, kNnNameMax) && in.Get(&c->port) &&
              in.Get(&blockSize);
    c->done = done;
    c->blockSize = static_cast<std::int32_t>(blockSize);
    return ok;
}

// The ranges must cover [0, size) exactly, each within its own length, on a known protocol.
bool CoversExactly(std::vector<std::unique_ptr<NnConnRecord>>& conns, std::uint64_t size) {
    std::vector<NnConnRecord*> sorted;
    for (auto& c : conns) sorted.push_back(c.get());
    // Only a copy of the pointers is sorted, so conns keeps the order of the log.
    std::sort(sorted.begin(), sorted.end(), [](auto* a, auto* b) { return a->start < b->start; });
    std::uint64_t next = 0;
    for (NnConnRecord* c : sorted) {
        // For a size of 100, ranges at 0 of 60 and at 60 of 40 pass. A gap, an overlap or a
        // duplicate start fails, because each start must equal the previous end.
        if (c->start != next || c->length == 0 || c->done > c->length || (c->protocol != 1 && c->protocol != 2) ||
            c->blockSize <= 0)
            return false;
        next = c->start + c->length;
    }
    return next == size;
}

}  // namespace

std::string ResumeLogPath(const std::string& targetPath) { return targetPath + ".dat"; }

bool createlog(const std::string& targetPath, std::vector<std::unique_ptr<NnConnRecord>>& conns) {
    NnDebugLog("createlog");
    auto log = std::make_shared<NnFile>();
    if (!log->Open(ResumeLogPath(targetPath), NnFile::Mode::CreateAlways)) return false;
    platform::CriticalSectionGuard guard(NnRawModule().blockWriteLock);
    std::string bytes;
    // These four bytes hold the length of everything after them and are patched once all records
    // are built.
    Put<std::uint32_t>(bytes, 0);
    Put<std::uint32_t>(bytes, static_cast<std::uint32_t>(conns.size()));
    for (auto& c : conns) {
        // The first record lands at offset 8, so no record gets logPos 0, which NnRewriteLogRecord
        // treats as "not in a log".
        c->logPos = static_cast<std::int32_t>(bytes.size());
        c->logFile = log;
        PutRecord(bytes, *c);
    }
    std::uint32_t length = static_cast<std::uint32_t>(bytes.size() - 4);
    std::memcpy(bytes.data(), &length, sizeof length);
    return log->WriteAt(0, bytes.data(), bytes.size());
}

bool loadlog(const std::string& targetPath, std::vector<std::unique_ptr<NnConnRecord>>& conns, int maxCount,
             std::uint64_t size) {
    NnDebugLog("loadlog");
    auto log = std::make_shared<NnFile>();
    if (!log->Open(ResumeLogPath(targetPath), NnFile::Mode::OpenExisting)) return false;
    platform::CriticalSectionGuard guard(NnRawModule().blockWriteLock);
    std::uint32_t length = 0;
    // A length of 0 or above 1 MiB is refused before the buffer is allocated.
    if (log->ReadAt(0, &length, sizeof length) != sizeof length || length == 0 || length > (1u << 20)) return false;
    std::string bytes(4 + length, '\0');
    if (log->ReadAt(0, bytes.data(), bytes.size()) != bytes.size()) return false;
    // Offsets, logPos included, count from the start of the file, not from this cursor.
    Reader in(bytes, 4);
    std::uint32_t count = 0;
    if (!in.Get(&count) || count < 1 || count > static_cast<std::uint32_t>(maxCount)) return false;
    std::vector<std::unique_ptr<NnConnRecord>> loaded;
    for (std::uint32_t i = 0; i < count; ++i) {
        auto c = std::make_unique<NnConnRecord>();
        const std::size_t recordStart = in.at();
        if (!GetRecord(in, c.get())) return false;
        // Rewrites go where the record was read, whatever offset a damaged log claims for it.
        c->logPos = static_cast<std::int32_t>(recordStart);
        c->logFile = log;
        loaded.push_back(std::move(c));
    }
    if (!CoversExactly(loaded, size)) return false;
    // conns is replaced only after every record has been read and checked; any failure leaves it
    // unchanged.
    conns = std::move(loaded);
    return true;
}

void NnRewriteLogRecord(NnConnRecord* conn) {
    if (!conn->logFile || conn->logPos == 0) return;
    // Only the fixed fields are rewritten: a record's texts may change (a redirect, another mirror)
    // and would no longer fit their place. A resumed range then restarts on its first mirror.
    std::int32_t state = conn->done == conn->length ? 0 : conn->state;
    std::uint64_t done = conn->done;
    // Under the lock these two writes cannot interleave with createlog, loadlog or another
    // rewrite.
    platform::CriticalSectionGuard guard(NnRawModule().blockWriteLock);
    conn->logFile->WriteAt(conn->logPos + kStateOffset, &state, sizeof state);
    conn->logFile->WriteAt(conn->logPos + kDoneOffset, &done, sizeof done);
}
