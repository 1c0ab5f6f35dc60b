#pragma once
// Decodes the LZMA2 folders of a 7z archive span by span on several threads and writes each item's
// bytes straight into its file, which must already exist. The threads belong to Run and are joined
// before it returns; progress is reported on the calling thread. A raised stop flag ends every span
// within a block.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/Clock.h"
#include "update/SevenZipStreams.h"

// Where one item's data lies in its folder's unpacked bytes, and the file it is written to.
struct ItemTarget {
    size_t folder = 0;
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
    std::optional<std::uint32_t> crc;
    std::string diskPath;
};

class Lzma2ParallelDecoder {
public:
    // targets in folder order, each inside its folder, none overlapping; stop may be null.
    Lzma2ParallelDecoder(std::string archivePath, const std::vector<SevenZipFolder>& folders,
                         std::vector<ItemTarget> targets, const platform::StopFlag* stop);

    // Decodes every span that holds a target's bytes on up to threads threads; progress gets the
    // bytes written so far whenever more have landed. A span that fails (damaged data, a write that
    // fails) stops the spans after it, but the ones before it still finish.
    void Run(unsigned threads, const std::function<void(std::uint64_t)>& progress);
    // After Run: target i was written whole, and matches its checksum when the archive has one.
    bool TargetComplete(size_t i) const;

private:
    struct Job {
        size_t folder;
        const Lzma2Segment* segment;
    };
    // What one job wrote of one target.
    struct Piece {
        size_t target;
        std::uint32_t crc = 0;
        std::uint64_t length = 0;
        bool written = true;  // every write and the close succeeded
    };
    class JobWriter;

    void RunJobs();
    void CheckTargets();
    bool DecodeJob(size_t jobIndex, std::vector<Piece>& pieces);
    bool Cancelled(size_t jobIndex) const { return platform::StopRaised(m_stop) || m_firstFailedJob.load() < jobIndex; }
    void Failed(size_t jobIndex);
    void Landed(std::uint64_t bytes);

    std::string m_archivePath;
    const std::vector<SevenZipFolder>& m_folders;
    std::vector<ItemTarget> m_targets;
    const platform::StopFlag* m_stop;
    std::vector<Job> m_jobs;
    std::vector<std::vector<Piece>> m_pieces;  // per job; each job writes only its own
    std::vector<bool> m_complete;              // per target, after Run
    std::atomic<size_t> m_nextJob{0};
    std::atomic<size_t> m_firstFailedJob{SIZE_MAX};
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::uint64_t m_written = 0;  // under m_mutex
    size_t m_jobsLeft = 0;        // under m_mutex
};
