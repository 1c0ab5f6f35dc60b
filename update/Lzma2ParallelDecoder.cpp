#include "update/Lzma2ParallelDecoder.h"

#include <lzma.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <memory>

#include "platform/Thread.h"
#include "update/Yw7zEctractCallback.h"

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
class Lzma2ParallelDecoder::JobWriter {
public:
    JobWriter(const std::vector<ItemTarget>& targets, size_t folder, std::uint64_t start, std::vector<Piece>& pieces)
        : m_targets(targets), m_folder(folder), m_pieces(pieces) {
        auto first = std::lower_bound(targets.begin(), targets.end(), std::make_pair(folder, start),
                                      [](const ItemTarget& t, const std::pair<size_t, std::uint64_t>& at) {
                                          return t.folder < at.first ||
                                                 (t.folder == at.first && t.offset + t.size <= at.second);
                                      });
        m_next = static_cast<size_t>(first - targets.begin());
    }

    // Bytes decoded at pos in the folder's unpacked bytes; bytes of no target are passed over.
    bool Write(const std::uint8_t* data, size_t size, std::uint64_t pos) {
        while (size > 0) {
            while (m_next < m_targets.size() && m_targets[m_next].folder == m_folder && End(m_next) <= pos) ++m_next;
            if (m_next == m_targets.size() || m_targets[m_next].folder != m_folder) return true;
            const ItemTarget& target = m_targets[m_next];
            size_t skip = static_cast<size_t>(std::min<std::uint64_t>(size, target.offset > pos ? target.offset - pos : 0));
            size_t length = static_cast<size_t>(std::min<std::uint64_t>(size - skip, End(m_next) - (pos + skip)));
            data += skip;
            pos += skip;
            size -= skip;
            if (length == 0) continue;
            if ((m_pieces.empty() || m_pieces.back().target != m_next) && !Open(m_next)) return false;
            Piece& piece = m_pieces.back();
            if (!m_stream.Write(data, length, static_cast<long long>(pos - target.offset))) {
                piece.written = false;
                return false;
            }
            piece.crc = static_cast<std::uint32_t>(crc32(piece.crc, data, static_cast<uInt>(length)));
            piece.length += length;
            data += length;
            pos += length;
            size -= length;
        }
        return true;
    }

    // Closes the file written last; false when its close failed.
    bool Finish() {
        if (m_pieces.empty() || !m_open) return true;
        m_open = false;
        if (m_stream.Close()) return true;
        m_pieces.back().written = false;
        return false;
    }

private:
    std::uint64_t End(size_t target) const { return m_targets[target].offset + m_targets[target].size; }

    bool Open(size_t target) {
        if (!Finish()) return false;
        m_pieces.push_back({target});
        m_open = m_stream.OpenExisting(m_targets[target].diskPath);
        m_pieces.back().written = m_open;
        return m_open;
    }

    const std::vector<ItemTarget>& m_targets;
    size_t m_folder;
    std::vector<Piece>& m_pieces;
    size_t m_next = 0;
    COutFileStream m_stream;
    bool m_open = false;
};

Lzma2ParallelDecoder::Lzma2ParallelDecoder(std::string archivePath, const std::vector<SevenZipFolder>& folders,
                                           std::vector<ItemTarget> targets, const platform::StopFlag* stop)
    : m_archivePath(std::move(archivePath)), m_folders(folders), m_targets(std::move(targets)), m_stop(stop) {
    for (size_t f = 0; f < folders.size(); ++f) {
        for (const Lzma2Segment& segment : folders[f].segments) {
            bool holdsATarget = std::any_of(m_targets.begin(), m_targets.end(), [&](const ItemTarget& t) {
                return t.folder == f && t.offset < segment.unpackOffset + segment.unpackSize &&
                       segment.unpackOffset < t.offset + t.size;
            });
            if (holdsATarget) m_jobs.push_back({f, &segment});
        }
    }
    m_pieces.resize(m_jobs.size());
}

void Lzma2ParallelDecoder::Run(unsigned threads, const std::function<void(std::uint64_t)>& progress) {
    m_jobsLeft = m_jobs.size();
    std::vector<std::unique_ptr<platform::Thread>> workers;
    for (unsigned i = 0; i < threads && i < m_jobs.size(); ++i) {
        workers.push_back(std::make_unique<platform::Thread>([this] { RunJobs(); }));
        if (!workers.back()->Started()) workers.pop_back();
    }
    if (workers.empty()) RunJobs();
    std::uint64_t reported = 0;
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_changed.wait(lock, [&] { return m_jobsLeft == 0 || m_written != reported; });
        bool done = m_jobsLeft == 0;
        std::uint64_t written = m_written;
        if (written != reported) {
            lock.unlock();
            progress(written);
            reported = written;
            lock.lock();
        }
        if (done && m_written == reported) break;
    }
    lock.unlock();
    workers.clear();
    CheckTargets();
}

bool Lzma2ParallelDecoder::TargetComplete(size_t i) const { return m_complete[i]; }

// Joins each target's pieces in span order: whole when every write succeeded, the lengths add up
// to its size and the joined checksum is the archive's.
void Lzma2ParallelDecoder::CheckTargets() {
    std::vector<std::uint64_t> length(m_targets.size(), 0);
    std::vector<std::uint32_t> crc(m_targets.size(), 0);
    std::vector<bool> written(m_targets.size(), true);
    for (const std::vector<Piece>& pieces : m_pieces) {
        for (const Piece& piece : pieces) {
            written[piece.target] = written[piece.target] && piece.written;
            crc[piece.target] = static_cast<std::uint32_t>(
                crc32_combine(crc[piece.target], piece.crc, static_cast<z_off_t>(piece.length)));
            length[piece.target] += piece.length;
        }
    }
    m_complete.resize(m_targets.size());
    for (size_t i = 0; i < m_targets.size(); ++i)
        m_complete[i] = written[i] && length[i] == m_targets[i].size && (!m_targets[i].crc || *m_targets[i].crc == crc[i]);
}

void Lzma2ParallelDecoder::RunJobs() {
    for (size_t job = m_nextJob++; job < m_jobs.size(); job = m_nextJob++) {
        if (!Cancelled(job) && !DecodeJob(job, m_pieces[job])) Failed(job);
        {
            std::lock_guard lock(m_mutex);
            --m_jobsLeft;
        }
        m_changed.notify_all();
    }
}

// Feeds the span's chunks and then an end marker of its own to a fresh decoder.
bool Lzma2ParallelDecoder::DecodeJob(size_t jobIndex, std::vector<Piece>& pieces) {
    const Job& job = m_jobs[jobIndex];
    const Lzma2Segment& segment = *job.segment;
    FilePtr in(std::fopen(m_archivePath.c_str(), "rb"));
    LzmaDecoder decoder(m_folders[job.folder].dictionarySize, segment.unpackSize);
    if (!in || !decoder.Ready() || segment.packOffset > static_cast<std::uint64_t>(INT64_MAX) ||
        std::fseek(in.get(), static_cast<long>(segment.packOffset), SEEK_SET) != 0)
        return false;
    JobWriter writer(m_targets, job.folder, segment.unpackOffset, pieces);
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
        Landed(produced);
        if (ret == LZMA_OK && produced == 0 && stream.avail_in == 0 && endMarkerFed) return false;
    }
    return writer.Finish() && ret == LZMA_STREAM_END && pos == end;
}

void Lzma2ParallelDecoder::Failed(size_t jobIndex) {
    size_t first = m_firstFailedJob.load();
    while (jobIndex < first && !m_firstFailedJob.compare_exchange_weak(first, jobIndex)) {
    }
}

void Lzma2ParallelDecoder::Landed(std::uint64_t bytes) {
    if (bytes == 0) return;
    {
        std::lock_guard lock(m_mutex);
        m_written += bytes;
    }
    m_changed.notify_all();
}
