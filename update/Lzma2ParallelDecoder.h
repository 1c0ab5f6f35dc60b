#pragma once
// Decodes the LZMA2 folders of a 7z archive span by span on several threads and writes each item's
// bytes straight into a new file in its folder, made (through the extraction's FolderWriter, which
// reaches the folder then and holds it until the item is placed) when its first bytes are about to
// be written. The threads belong to Run and are joined before it returns; progress and every
// finished item are reported on the calling thread, so that each item can be put in its place as
// soon as it is whole and the disk holds only the items in flight. A raised stop flag ends every
// span within a block.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/Clock.h"
#include "update/SevenZipStreams.h"
#include "update/Yw7zEctractCallback.h"

// Where one item's data lies in its folder's unpacked bytes, and the item's path below the output
// folder and on the disk.
struct ItemTarget {
    size_t folder = 0;
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
    std::optional<std::uint32_t> crc;
    std::string itemPath;
    std::string diskPath;
    bool nameTaken = false;  // a file stood at the item's name when it was read
};

class Lzma2ParallelDecoder {
public:
    // targets in folder order, each inside its folder, none overlapping, none empty; stop may be null.
    // The targets' files are made through callback.
    Lzma2ParallelDecoder(std::string archivePath, const std::vector<SevenZipFolder>& folders,
                         std::vector<ItemTarget> targets, CYw7zEctractCallback& callback, const platform::StopFlag* stop);

    // Target i, once its outcome is known: with its new file when it was written whole and matches
    // its checksum (when the archive has one), with none open when it failed.
    using Finished = std::function<void(size_t i, platform::NewFile file)>;

    // Decodes every span that holds a target's bytes on up to threads threads. On the calling
    // thread, progress gets the bytes decoded so far whenever more have landed, always before the
    // finished call of a target those bytes complete, and finished gets every target once. A new
    // target's file waits while the targets before it would no longer fit on the disk beside it.
    // A span that fails (damaged data, a write that fails) stops the spans after it, but the ones
    // before it still finish.
    void Run(unsigned threads, const std::function<void(std::uint64_t)>& progress, const Finished& finished);

private:
    struct Job {
        size_t folder;
        const Lzma2Segment* segment;
        size_t firstTarget;  // the targets whose bytes the span holds: [firstTarget, endTarget)
        size_t endTarget;
    };
    // What one job wrote of one target, once that part is whole and its file closed.
    struct Piece {
        size_t target;
        size_t job;
        std::uint32_t crc = 0;
        std::uint64_t length = 0;
    };
    enum class Outcome { kPending, kWhole, kFailed };
    struct TargetState {
        platform::NewFile file;  // made by the first job that writes the target
        size_t piecesLeft = 0;   // jobs that have yet to write their part of it
        std::uint64_t written = 0;
        std::vector<Piece> pieces;
        Outcome outcome = Outcome::kPending;
        bool settled = false;    // handed to Finished
    };
    class JobWriter;

    void RunJobs();
    bool DecodeJob(size_t jobIndex, JobWriter& writer);
    bool Cancelled(size_t jobIndex) const { return platform::StopRaised(m_stop) || m_firstFailedJob.load() < jobIndex; }
    void Failed(size_t jobIndex);

    // For the writers, each under m_mutex.
    bool OpenTarget(size_t jobIndex, size_t target, COutFileStream& stream);
    bool RoomFor(size_t target) const;
    void Landed(std::uint64_t bytes, const std::vector<Piece>& pieces);
    void EndJob(size_t firstUnfinished, size_t endTarget);
    void Decide(size_t target, Outcome outcome);
    void CheckPieces(size_t target);

    // For Run's thread.
    std::vector<std::pair<size_t, platform::NewFile>> TakeDecided();
    void Settle(size_t target);

    std::string m_archivePath;
    const std::vector<SevenZipFolder>& m_folders;
    std::vector<ItemTarget> m_targets;
    CYw7zEctractCallback& m_callback;
    const platform::StopFlag* m_stop;
    std::vector<Job> m_jobs;
    std::atomic<size_t> m_nextJob{0};
    std::atomic<size_t> m_firstFailedJob{SIZE_MAX};
    std::mutex m_mutex;
    std::condition_variable m_changed;
    // Under m_mutex:
    std::vector<TargetState> m_state;
    std::vector<size_t> m_decided;      // targets whose outcome Run has yet to hand on
    size_t m_firstUnsettled = 0;
    std::uint64_t m_unsettledLeft = 0;  // bytes the unsettled targets have yet to write
    std::uint64_t m_written = 0;
    size_t m_jobsLeft = 0;
    bool m_waitForRoom = true;          // false when the jobs run on Run's own thread
};
