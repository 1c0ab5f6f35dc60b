/*
 * Downloads a list of files, one per CR LF separated HTTP URL, into one folder, and holds the
 * list, folder and size helpers that both engines use. Download checks each line, probes its size
 * and splits its host and path. Run opens for each file a ".jx!" data file and a ".jx$" header
 * whose slot 0 holds the expected size and whose later slots hold each range's count; both start
 * afresh when they do not fit. RunBatch fetches filesPerBatch files at a time: files under
 * kNnRangedMinimum over one unranged connection, larger ones in connsPerFile equal ranges,
 * restarting failed workers until each finishes or stop is raised. Only when every batch is
 * complete does MoveIntoPlace rename each data file to its target and delete its header.
 */
#include "download/DownNN.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "download/FtpClient.h"
#include "download/HttpRangeWorker.h"
#include "download/NnDebugLog.h"
#include "download/NnSettings.h"
#include "platform/Clock.h"
#include "platform/Path.h"

namespace {

// Other threads update the same total, so the addition is made under the progress lock.
void AddToDone(NnProgressBlock& progress, std::uint64_t bytes) {
    platform::CriticalSectionGuard guard(progress.lock);
    progress.done += bytes;
}

struct ByteRange {
    std::uint64_t start, length;
};

// Range `index` of `count` of a file: equal parts, the last one takes the rest.
ByteRange RangeOf(std::uint64_t size, int count, int index) {
    // 51200 bytes in 2 parts gives 0 and 25600, each 25600 long; with 51201 bytes the last range
    // is 25601 long.
    std::uint64_t part = size / count;
    return {index * part, index < count - 1 ? part : size - (count - 1) * part};
}

}  // namespace

// The result always has at least one line, the last marked afterLastBreak: "a\r\nb" gives "a" and
// "b", "a\r\n" gives "a" and an empty tail.
std::vector<NnListLine> NnSplitList(const std::string& list) {
    std::vector<NnListLine> lines;
    std::size_t from = 0;
    for (std::size_t end; (end = list.find("\r\n", from)) != std::string::npos; from = end + 2)
        lines.push_back({list.substr(from, end - from), false});
    lines.push_back({list.substr(from), true});
    return lines;
}

bool NnCheckInput(const char* urlList, std::string& dir) {
    if (!urlList) {
        NnDebugLog("input null\n");
        return false;
    }
    if (dir.empty()) {
        NnDebugLog("input szPath error\n");
        return false;
    }
    // The folder gets a trailing separator so that the file name can be appended directly.
    if (dir.back() != '\\' && dir.back() != '/') dir += '\\';
    if (!JudgeDir(dir.c_str())) {
        NnDebugLog("JudgeDir error\n");
        return false;
    }
    return true;
}

// Paths over 258 characters are refused. Each prefix ending before a '/' after the first character
// is created when missing, so "/a/b" makes "/a" then "/a/b". A failed creation only fails the call
// when the prefix is still not a directory afterwards.
bool JudgeDir(const char* dir) {
    if (!dir) return false;
    std::string path = platform::NativePath(dir);
    if (path.size() > 258) return false;
    if (path.empty() || path.back() != '/') path += '/';
    for (std::size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
        std::string prefix = path.substr(0, slash);
        if (platform::IsDirectory(prefix)) continue;
        if (!platform::CreateDirectory(prefix) && !platform::IsDirectory(prefix)) return false;
    }
    return true;
}

std::int64_t GetListRemoteSize(const char* urlList, const NnFlag* stop) {
    // With one line this gives that URL's size, or -1 when its probe fails.
    if (!NnRawModule().ready) return -1;
    std::int64_t sum = 0;
    for (const NnListLine& line : NnSplitList(urlList ? urlList : "")) {
        if (line.text.empty() && line.afterLastBreak) continue;
        if (line.text.size() >= kUrlBufferSize) continue;
        switch (JudgeProtocol(line.text.c_str())) {
            case 1: sum += HttpGetContentLength(line.text.c_str(), stop); break;
            case 2: sum += FtpGetSize(line.text.c_str(), stop); break;
            default: NnDebugLog("JudgeProtocol null\n");
        }
    }
    return sum;
}

CDownNN::CDownNN() {
    typeBits = 2;
    filesPerBatch = 1;
    connsPerFile = 2;
    threadSlots = 2;
}

int CDownNN::Download(const char* urlList, std::string& dir, platform::HWND notifyWnd, int id,
                      std::uint32_t periodMs) {
    if (progress.state != 0) {
        NnDebugLog("Init error\n");
        return 0;
    }
    progress.id = id;
    if (!NnCheckInput(urlList, dir)) return 0;
    std::string list = urlList;
    // Even a single URL must end with CR LF.
    if (list.find("\r\n") == std::string::npos) {
        NnDebugLog("no find \\r\\n\n");
        return 0;
    }
    for (const NnListLine& line : NnSplitList(list)) {
        std::size_t slash = line.text.rfind('/');
        // A tail without '/' after the last CR LF is the normal end of the list.
        if (slash == std::string::npos && line.afterLastBreak) break;
        std::string name = slash == std::string::npos ? "" : line.text.substr(slash + 1);
        // The name is joined to the folder: only a plain name that fits its side files' paths.
        if (line.text.size() >= kUrlBufferSize || slash == std::string::npos || !platform::IsPlainFileName(name) ||
            (dir + name + ".jx!").size() > kNnNameMax) {
            NnDebugLog("input szUrl error\n");
            // Breaking keeps the lines already accepted, which still download.
            break;
        }
        // Only HTTP lines split into this engine's records; any other would reach a mangled host.
        if (JudgeProtocol(line.text.c_str()) != 1) {
            NnDebugLog("JudgeProtocol null\n");
            return 0;
        }
        NnTaskRecord task;
        task.name = name;
        task.dir = dir;
        task.urls.push_back(line.text);
        // A failed probe leaves the size at -1.
        task.size = GetListRemoteSize(line.text.c_str(), &stop);
        char host[kUrlBufferSize], path[kUrlBufferSize];
        int port = 0;
        if (SplitUrl(line.text.c_str(), host, &port, path) == -1) {
            NnDebugLog("SplitHttpUrl error\n");
            break;
        }
        task.host = host;
        task.path = path;
        task.port = static_cast<std::uint32_t>(port);
        tasks.push_back(std::move(task));
    }
    for (const NnTaskRecord& task : tasks)
        NnRecordSize(std::atoi(task.name.c_str()), static_cast<std::uint64_t>(task.size));
    // A stop raised while probing clears the tasks, so Run returns 0.
    if (stop) tasks.clear();
    return Run(notifyWnd, periodMs);
}

int CDownNN::Run(platform::HWND notifyWnd, std::uint32_t periodMs) {
    if (tasks.empty()) return 0;
    // A 2 from a failed data file or 0 from a failed header becomes Run's result.
    if (int opened = OpenSideFiles(); opened != 1) {
        CloseFiles();
        return opened;
    }
    if (notifyWnd && !StartProgressTimer(notifyWnd, periodMs)) {
        CloseFiles();
        return 0;
    }
    std::size_t cursor = 0;
    bool allComplete = true;
    while (cursor < tasks.size() && !stop && allComplete) allComplete = RunBatch(&cursor);
    bool complete = allComplete && cursor >= tasks.size();
    // The final report is sent only when every file is complete; otherwise the timer is just
    // killed.
    if (TimerArmed()) {
        if (complete)
            SendFinalReport(true);
        else
            KillProgressTimer();
    }
    CloseFiles();
    int result = complete ? MoveIntoPlace() : 0;
    NnDebugLog("quit\n");
    return result;
}

// Each file's size joins the progress total. A target that already has the expected size is marked
// state 0 and skipped; a target of another length is deleted and fetched again.
int CDownNN::OpenSideFiles() {
    for (NnTaskRecord& t : tasks) {
        {
            platform::CriticalSectionGuard guard(progress.lock);
            progress.total += static_cast<std::uint64_t>(t.size);
        }
        t.finalPath = t.dir + t.name;
        if (platform::PathExists(t.finalPath) && t.size != -1) {
            if (platform::FileSize(t.finalPath) == t.size) {
                t.state = 0;
                continue;
            }
            platform::DeleteFile(t.finalPath);
        }
        t.tempPath = t.finalPath + ".jx!";
        std::string folder = platform::ParentPath(t.tempPath);
        if (!platform::IsDirectory(folder)) JudgeDir(folder.c_str());
        t.dataFile = std::make_shared<NnFile>();
        if (!t.dataFile->Open(t.tempPath, NnFile::Mode::OpenAlways)) {
            NnDebugLog("CreateFile error: %d\n", errno);
            return 2;
        }
        t.resumePath = t.finalPath + ".jx$";
        t.resumeFile = std::make_shared<NnFile>();
        if (!t.resumeFile->Open(t.resumePath, NnFile::Mode::OpenAlways)) {
            NnDebugLog("CreateFile error: %d\n", errno);
            return 0;
        }
        std::int64_t recorded = 0;
        // The first eight bytes of the header are the size it was made for.
        bool hasSize = t.resumeFile->ReadAt(0, &recorded, sizeof recorded) == sizeof recorded;
        bool resumable = hasSize && recorded == t.size && HeaderFitsData(t);
        // A header made for another size or not fitting its data is truncated by reopening with
        // CreateAlways.
        if (hasSize && !resumable && !t.resumeFile->Open(t.resumePath, NnFile::Mode::CreateAlways)) {
            NnDebugLog("CreateFile error: %d\n", errno);
            return 0;
        }
        // Data that no sound header of this size describes belongs to another version of the file,
        // and a single-connection file resumes from the data file's length: start both afresh.
        bool unrangedTooLong = t.size < kNnRangedMinimum && t.dataFile->Size() > t.size;
        if (!resumable || unrangedTooLong) t.dataFile->SetSize(0);
        std::uint64_t size = static_cast<std::uint64_t>(t.size);
        // Slot 0 records the current expected size for the next resume.
        SetDownloadSize(t.resumeFile.get(), 0, &size);
    }
    return 1;
}

bool CDownNN::HeaderFitsData(NnTaskRecord& t) {
    // Ranges of 60000 bytes are 0 and 30000, each 30000 long; counts of 10000 and 5000 claim
    // max(10000, 35000) = 35000, so a 34000-byte data file fails.
    if (t.size < kNnRangedMinimum) return true;  // one range: the data file's length is its count
    // Each range's count lies within the range, and the data file holds every byte counted.
    std::uint64_t claimed = 0;
    for (int i = 0; i < connsPerFile; ++i) {
        ByteRange range = RangeOf(static_cast<std::uint64_t>(t.size), connsPerFile, i);
        std::uint64_t done = 0;
        GetDownloadSize(t.resumeFile.get(), i + 1, &done);
        if (done > range.length) return false;
        claimed = std::max(claimed, range.start + done);
    }
    std::int64_t have = t.dataFile->Size();
    return have >= 0 && static_cast<std::uint64_t>(have) >= claimed;
}

void CDownNN::StartWorker(std::size_t slot, NnConnRecord* conn) {
    threads[slot] = std::make_unique<platform::Thread>([conn] { NnHttpRangeWorker(conn); });
}

bool CDownNN::RunBatch(std::size_t* cursor) {
    endEvent.Reset();
    threads.clear();
    std::vector<std::unique_ptr<NnConnRecord>> conns;
    // Starts the worker at once; thread and record share their index, which the wait loop relies
    // on.
    auto addConn = [&](NnTaskRecord& t, std::uint64_t start, std::uint64_t length, std::uint64_t done, int index) {
        auto c = std::make_unique<NnConnRecord>();
        c->stop = &stop;
        c->taskSerial = t.serial;
        c->start = start;
        c->length = length;
        c->done = done;
        c->host = t.host;
        c->path = t.path;
        c->port = t.port;
        c->context = &progress;
        c->dataFile = t.dataFile;
        c->resumeFile = t.resumeFile;
        c->blockSize = blockSize;
        c->onBytes = NnCountBytes;
        // An unranged connection has index -1.
        c->ranged = index >= 0;
        c->index = index;
        threads.emplace_back();
        StartWorker(threads.size() - 1, c.get());
        conns.push_back(std::move(c));
        platform::Sleep(NnTuning().threadStartGapMs);
    };
    std::size_t taken = 0;
    while (taken < static_cast<std::size_t>(filesPerBatch) && *cursor + taken < tasks.size()) {
        NnTaskRecord& t = tasks[*cursor + taken++];
        // A file that was already complete adds its size to the progress and starts no thread.
        if (t.state == 0) {
            AddToDone(progress, static_cast<std::uint64_t>(t.size));
        } else if (t.size < kNnRangedMinimum) {
            std::int64_t have = t.dataFile->Size();
            // The unranged connection resumes from the data file's length.
            addConn(t, 0, static_cast<std::uint64_t>(t.size), have > 0 ? have : 0, -1);
        } else {
            for (int i = 0; i < connsPerFile; ++i) {
                ByteRange range = RangeOf(static_cast<std::uint64_t>(t.size), connsPerFile, i);
                addConn(t, range.start, range.length, 0, i);
            }
        }
    }
    *cursor += taken;

    std::vector<bool> placeholder(threads.size(), false);
    std::size_t finished = 0;
    while (finished < threads.size() && !stop) {
        platform::Sleep(NnTuning().threadStartGapMs);
        WaitAnyThread();
        for (std::size_t i = 0; i < threads.size(); ++i) {
            // A stop releases the placeholders and leaves the scan; the outer loop then ends.
            if (stop) {
                endEvent.Set();
                break;
            }
            if (placeholder[i] || !threads[i]->Ended()) continue;
            // A worker that ended unfinished is restarted on the same record after the retry
            // delay.
            if (conns[i]->state != 0) {
                platform::Sleep(NnTuning().retryDelayMs);
                StartWorker(i, conns[i].get());
            } else {
                threads[i] = StartWaitEndThread();
                placeholder[i] = true;
                ++finished;
            }
        }
    }
    endEvent.Set();
    threads.clear();  // joins every worker and placeholder
    // A batch of files that were already complete has no connections and counts as complete.
    bool complete = true;
    for (const auto& c : conns)
        if (c->done != c->length) complete = false;
    return complete;
}

void CDownNN::CloseFiles() {
    for (NnTaskRecord& t : tasks) {
        if (t.dataFile) t.dataFile->Close();
        if (t.resumeFile) t.resumeFile->Close();
    }
}

int CDownNN::MoveIntoPlace() {
    // One failed file makes the result 0, but the remaining files are still moved.
    int result = 1;
    for (const NnTaskRecord& t : tasks) {
        // A file that was complete before the run stays where it is.
        if (t.state == 0) continue;
        // A data file of the wrong length is never put in place; the next attempt starts it afresh.
        if (platform::FileSize(t.tempPath) != t.size) {
            NnDebugLog("size check fail: %s\n", t.name.c_str());
            platform::DeleteFile(t.tempPath);
            platform::DeleteFile(t.resumePath);
            result = 0;
            continue;
        }
        // The header goes only once the target is in place: until then it resumes the data file.
        if (!platform::MoveFile(t.tempPath, t.finalPath)) {
            NnDebugLog("MoveFile error: %s\n", t.name.c_str());
            result = 0;
            continue;
        }
        platform::DeleteFile(t.resumePath);
    }
    return result;
}
