#include "update/Lzma2ParallelDecoder.h"

#include <lzma.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>

#include "platform/Path.h"
#include "platform/Thread.h"

namespace {

constexpr size_t kBlock = 1 << 20;  // read and write unit of a job
constexpr std::uint32_t kMinDictionary = 4096;

class LzmaDecoder {
public:
    // A span starts with a dictionary reset, so it never looks further back than its own bytes.
    LzmaDecoder(std::uint32_t dictionarySize, std::uint64_t spanSize) {
        lzma_options_lzma options{};
        options.dict_size = static_cast<std::uint32_t>(
            std::clamp<std::uint64_t>(spanSize, kMinDictionary, std::max(dictionarySize, kMinDictionary)));
        lzma_filter filters[] = {{LZMA_FILTER_LZMA2, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
        m_ready = lzma_raw_decoder(&m_stream, filters) == LZMA_OK;
    }
    ~LzmaDecoder() { lzma_end(&m_stream); }
    LzmaDecoder(const LzmaDecoder&) = delete;
    LzmaDecoder& operator=(const LzmaDecoder&) = delete;

    bool Ready() const { return m_ready; }
    lzma_stream& Stream() { return m_stream; }

private:
    lzma_stream m_stream = LZMA_STREAM_INIT;
    bool m_ready = false;
};

}  // namespace

// Hands one job's decoded bytes to the files of the targets they belong to, one file open at a time.
// A target's part is closed as soon as its last byte in the span is written; what the job wrote is
// handed to the decoder after every block and before a new target's file is opened.
class Lzma2ParallelDecoder::JobWriter {
public:
    JobWriter(Lzma2ParallelDecoder& decoder, size_t job)
        : m_decoder(decoder), m_job(job), m_next(decoder.m_jobs[job].firstTarget), m_end(decoder.m_jobs[job].endTarget) {}

    // Bytes decoded at pos in the folder's unpacked bytes; bytes of no target are passed over.
    bool Write(const std::uint8_t* data, size_t size, std::uint64_t pos) {
        m_landed += size;
        const std::uint64_t stop = pos + size;
        while (pos < stop && m_next < m_end) {
            const ItemTarget& target = m_decoder.m_targets[m_next];
            if (target.offset >= stop) break;
            if (target.offset > pos) {
                data += target.offset - pos;
                pos = target.offset;
            }
            if (!m_open && !Open()) return false;
            size_t length = static_cast<size_t>(std::min(stop, target.offset + target.size) - pos);
            if (!m_stream.Write(data, length, static_cast<long long>(pos - target.offset))) return false;
            m_piece.crc = static_cast<std::uint32_t>(crc32(m_piece.crc, data, static_cast<uInt>(length)));
            m_piece.length += length;
            data += length;
            pos += length;
            if (pos == target.offset + target.size && !FinishPiece()) return false;
        }
        return true;
    }

    // Closes the part of the last target, which goes on in the next span; false when its close failed.
    bool Finish() { return !m_open || FinishPiece(); }

    // Hands the bytes decoded and the parts closed since the last call to the decoder.
    void Flush() {
        m_decoder.Landed(m_landed, m_closed);
        m_landed = 0;
        m_closed.clear();
    }

    // The first of the job's targets whose part it did not write whole.
    size_t FirstUnfinished() const { return m_next; }

private:
    bool Open() {
        Flush();
        m_piece = {m_next, m_job};
        m_open = m_decoder.OpenTarget(m_job, m_next, m_stream);
        return m_open;
    }

    bool FinishPiece() {
        m_open = false;
        if (!m_stream.Close()) return false;
        m_closed.push_back(m_piece);
        ++m_next;
        return true;
    }

    Lzma2ParallelDecoder& m_decoder;
    size_t m_job;
    size_t m_next;
    size_t m_end;
    COutFileStream m_stream;
    bool m_open = false;
    Piece m_piece{};
    std::uint64_t m_landed = 0;
    std::vector<Piece> m_closed;
};

Lzma2ParallelDecoder::Lzma2ParallelDecoder(std::string archivePath, const std::vector<SevenZipFolder>& folders,
                                           std::vector<ItemTarget> targets, CYw7zEctractCallback& callback,
                                           const platform::StopFlag* stop)
    : m_archivePath(std::move(archivePath)), m_folders(folders), m_targets(std::move(targets)), m_callback(callback),
      m_stop(stop),
      m_state(m_targets.size()) {
    size_t first = 0;
    for (size_t f = 0; f < folders.size(); ++f) {
        for (const Lzma2Segment& segment : folders[f].segments) {
            const std::uint64_t spanEnd = segment.unpackOffset + segment.unpackSize;
            while (first < m_targets.size() && (m_targets[first].folder < f ||
                                                 (m_targets[first].folder == f &&
                                                  m_targets[first].offset + m_targets[first].size <= segment.unpackOffset)))
                ++first;
            size_t end = first;
            while (end < m_targets.size() && m_targets[end].folder == f && m_targets[end].offset < spanEnd) ++end;
            if (end == first) continue;
            m_jobs.push_back({f, &segment, first, end});
            for (size_t t = first; t < end; ++t) ++m_state[t].piecesLeft;
        }
    }
    for (const ItemTarget& target : m_targets) m_unsettledLeft += target.size;
}

void Lzma2ParallelDecoder::Run(unsigned threads, const std::function<void(std::uint64_t)>& progress,
                               const Finished& finished) {
    m_jobsLeft = m_jobs.size();
    std::vector<std::unique_ptr<platform::Thread>> workers;
    for (unsigned i = 0; i < threads && i < m_jobs.size(); ++i) {
        workers.push_back(std::make_unique<platform::Thread>([this] { RunJobs(); }));
        if (!workers.back()->Started()) workers.pop_back();
    }
    if (workers.empty()) {
        m_waitForRoom = false;  // nothing would settle the targets while the jobs run here
        RunJobs();
    }
    std::uint64_t reported = 0;
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_changed.wait(lock, [&] { return m_jobsLeft == 0 || m_written != reported || !m_decided.empty(); });
        bool done = m_jobsLeft == 0;
        std::uint64_t written = m_written;
        std::vector<std::pair<size_t, platform::NewFile>> decided = TakeDecided();
        lock.unlock();
        if (written != reported) {
            progress(written);
            reported = written;
        }
        for (auto& [target, file] : decided) finished(target, std::move(file));
        lock.lock();
        for (const auto& [target, file] : decided) Settle(target);
        if (!decided.empty()) m_changed.notify_all();
        if (done && m_decided.empty() && m_written == reported) break;
    }
    lock.unlock();
    workers.clear();
}

std::vector<std::pair<size_t, platform::NewFile>> Lzma2ParallelDecoder::TakeDecided() {
    std::vector<std::pair<size_t, platform::NewFile>> decided;
    for (size_t target : m_decided) {
        platform::NewFile file = std::move(m_state[target].file);
        if (m_state[target].outcome == Outcome::kWhole) decided.emplace_back(target, std::move(file));
        else decided.emplace_back(target, platform::NewFile());  // the failed target's file goes here
    }
    m_decided.clear();
    return decided;
}

void Lzma2ParallelDecoder::Settle(size_t target) {
    TargetState& state = m_state[target];
    state.settled = true;
    m_unsettledLeft -= m_targets[target].size - state.written;
    while (m_firstUnsettled < m_state.size() && m_state[m_firstUnsettled].settled) ++m_firstUnsettled;
}

void Lzma2ParallelDecoder::RunJobs() {
    for (size_t job = m_nextJob++; job < m_jobs.size(); job = m_nextJob++) {
        JobWriter writer(*this, job);
        if (!Cancelled(job) && !DecodeJob(job, writer)) Failed(job);
        writer.Flush();
        EndJob(writer.FirstUnfinished(), m_jobs[job].endTarget);
    }
}

// The target's file: made by the first job that reaches it, in the folder reached then, and shared
// with the others. A new file waits
// while targets before it are unsettled and the disk would not hold what they all have yet to write
// (a later job must not take the room an earlier item needs); the first unsettled target never waits.
bool Lzma2ParallelDecoder::OpenTarget(size_t jobIndex, size_t target, COutFileStream& stream) {
    constexpr std::chrono::milliseconds kRoomPoll{20};  // a raised stop flag is seen within this
    std::unique_lock lock(m_mutex);
    for (;;) {
        const TargetState& state = m_state[target];
        if (state.outcome == Outcome::kFailed || Cancelled(jobIndex)) return false;
        if (state.file.IsOpen()) return stream.Share(state.file);
        if (RoomFor(target)) break;
        m_changed.wait_for(lock, kRoomPoll);
    }
    TargetState& state = m_state[target];
    const ItemTarget& item = m_targets[target];
    return m_callback.CreateItemFile(item.itemPath, item.nameTaken, state.file) && stream.Share(state.file);
}

bool Lzma2ParallelDecoder::RoomFor(size_t target) const {
    if (!m_waitForRoom || m_firstUnsettled >= target) return true;
    const std::string& path = m_targets[target].diskPath;
    std::uint64_t free = 0;
    if (!platform::GetDiskFreeSpaceEx(path.substr(0, path.rfind('/') + 1), &free)) return true;
    if (m_unsettledLeft <= free) return true;
    std::uint64_t need = 0;
    for (size_t t = m_firstUnsettled; t <= target && need <= free; ++t)
        if (!m_state[t].settled) need += m_targets[t].size - m_state[t].written;
    return need <= free;
}

void Lzma2ParallelDecoder::Landed(std::uint64_t bytes, const std::vector<Piece>& pieces) {
    if (bytes == 0 && pieces.empty()) return;
    {
        std::lock_guard lock(m_mutex);
        m_written += bytes;
        for (const Piece& piece : pieces) {
            TargetState& state = m_state[piece.target];
            state.pieces.push_back(piece);
            state.written += piece.length;
            // A settled target's rest was taken off whole when it settled (a failed one settles early).
            if (!state.settled) m_unsettledLeft -= piece.length;
            if (--state.piecesLeft == 0) CheckPieces(piece.target);
        }
    }
    m_changed.notify_all();
}

// Joins the target's parts in span order: whole when their lengths add up to its size and the
// joined checksum is the archive's.
void Lzma2ParallelDecoder::CheckPieces(size_t target) {
    std::vector<Piece>& pieces = m_state[target].pieces;
    std::sort(pieces.begin(), pieces.end(), [](const Piece& a, const Piece& b) { return a.job < b.job; });
    std::uint32_t crc = 0;
    std::uint64_t length = 0;
    for (const Piece& piece : pieces) {
        crc = static_cast<std::uint32_t>(crc32_combine(crc, piece.crc, static_cast<z_off_t>(piece.length)));
        length += piece.length;
    }
    const ItemTarget& t = m_targets[target];
    bool whole = length == t.size && (!t.crc || *t.crc == crc);
    Decide(target, whole ? Outcome::kWhole : Outcome::kFailed);
}

// The targets a job ended without writing its part of fail; their other parts are no longer waited for.
void Lzma2ParallelDecoder::EndJob(size_t firstUnfinished, size_t endTarget) {
    {
        std::lock_guard lock(m_mutex);
        for (size_t t = firstUnfinished; t < endTarget; ++t)
            if (m_state[t].outcome == Outcome::kPending) Decide(t, Outcome::kFailed);
        --m_jobsLeft;
    }
    m_changed.notify_all();
}

void Lzma2ParallelDecoder::Decide(size_t target, Outcome outcome) {
    m_state[target].outcome = outcome;
    m_decided.push_back(target);
}

// Feeds the span's chunks and then an end marker of its own to a fresh decoder.
bool Lzma2ParallelDecoder::DecodeJob(size_t jobIndex, JobWriter& writer) {
    const Job& job = m_jobs[jobIndex];
    const Lzma2Segment& segment = *job.segment;
    FilePtr in(std::fopen(m_archivePath.c_str(), "rb"));
    LzmaDecoder decoder(m_folders[job.folder].dictionarySize, segment.unpackSize);
    if (!in || !decoder.Ready() || segment.packOffset > static_cast<std::uint64_t>(INT64_MAX) ||
        std::fseek(in.get(), static_cast<long>(segment.packOffset), SEEK_SET) != 0)
        return false;
    std::vector<std::uint8_t> input(kBlock), output(kBlock);
    std::uint64_t packLeft = segment.packSize;
    std::uint64_t pos = segment.unpackOffset;
    const std::uint64_t end = segment.unpackOffset + segment.unpackSize;
    bool endMarkerFed = false;
    lzma_stream& stream = decoder.Stream();
    lzma_ret ret = LZMA_OK;
    while (ret == LZMA_OK) {
        if (Cancelled(jobIndex)) return false;
        if (stream.avail_in == 0 && !endMarkerFed) {
            size_t size = static_cast<size_t>(std::min<std::uint64_t>(kBlock, packLeft));
            if (size == 0) {
                input[0] = 0x00;
                size = 1;
                endMarkerFed = true;
            } else if (std::fread(input.data(), 1, size, in.get()) == size) {
                packLeft -= size;
            } else {
                return false;
            }
            stream.next_in = input.data();
            stream.avail_in = size;
        }
        stream.next_out = output.data();
        stream.avail_out = output.size();
        ret = lzma_code(&stream, endMarkerFed ? LZMA_FINISH : LZMA_RUN);
        size_t produced = output.size() - stream.avail_out;
        if (produced > end - pos) return false;
        if (!writer.Write(output.data(), produced, pos)) return false;
        pos += produced;
        writer.Flush();
        if (ret == LZMA_OK && produced == 0 && stream.avail_in == 0 && endMarkerFed) return false;
    }
    return ret == LZMA_STREAM_END && pos == end && writer.Finish();
}

void Lzma2ParallelDecoder::Failed(size_t jobIndex) {
    size_t first = m_firstFailedJob.load();
    while (jobIndex < first && !m_firstFailedJob.compare_exchange_weak(first, jobIndex)) {
    }
}
