/*
 * Downloads one file from several mirrors at once, each mirror fetching its own byte range into
 * the shared target file. Download takes the file name from the list, probes each mirror's size
 * and keeps only the mirrors whose size matches the first one that answered. Run then either
 * resumes the ranges from the log next to the target, once the target is shown to hold the bytes
 * they count, or splits the file evenly across the kept mirrors and writes a new log. One worker
 * thread runs per range; WaitForConnections restarts failed workers and, when a range finishes,
 * moves a much slower unfinished range to the finished range's mirror. The log is deleted only
 * when every range is complete.
 */
#include "download/DownN1.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "download/DownNN.h"
#include "download/FtpClient.h"
#include "download/HttpRangeWorker.h"
#include "download/NnDebugLog.h"
#include "download/NnSettings.h"
#include "download/ResumeLog.h"
#include "platform/Clock.h"
#include "platform/Path.h"

namespace {

// A connection with this much left is worth moving to a faster mirror.
constexpr std::uint64_t kWorthMoving = 20480;

// The parts of one mirror URL; user and password are filled only for protocol 2, which SplitFtpUrl
// parses.
struct Mirror {
    int protocol = 0;
    std::string host, path, user, password;
    int port = 0;
};

// Protocol 1 is split by SplitUrl into host, port and path, protocol 2 by SplitFtpUrl with login
// too; any other protocol or a failed split gives false with *m partly filled.
bool SplitMirror(const std::string& url, Mirror* m) {
    m->protocol = JudgeProtocol(url.c_str());
    if (m->protocol == 1) {
        char host[kUrlBufferSize], path[kUrlBufferSize];
        if (SplitUrl(url.c_str(), host, &m->port, path) == -1) return false;
        m->host = host;
        m->path = path;
        return true;
    }
    return m->protocol == 2 && SplitFtpUrl(url.c_str(), &m->host, &m->port, &m->path, &m->user, &m->password) == 0;
}

}  // namespace

CDownN1::CDownN1() {
    typeBits = 1;
    connsPerFile = 1;
}

int CDownN1::Download(const char* mirrorList, std::string& dir, platform::HWND notifyWnd, int id,
                      std::uint32_t periodMs) {
    // Only an object whose progress state is still 0 may start.
    if (progress.state != 0) {
        NnDebugLog("Init error\n");
        return 0;
    }
    progress.id = id;
    if (!NnCheckInput(mirrorList, dir)) return 0;
    std::string list = mirrorList;
    std::size_t slash = list.rfind('/');
    std::string name = slash == std::string::npos ? "" : list.substr(slash + 1, list.find("\r\n", slash) - slash - 1);
    if (slash == std::string::npos || !platform::IsPlainFileName(name) || (dir + name).size() > kNnNameMax) {
        NnDebugLog("input szUrl error\n");
        return 0;
    }
    // Even a single mirror must end with CR LF.
    if (list.find("\r\n") == std::string::npos) {
        NnDebugLog("no find \\r\\n\n");
        return 0;
    }
    NnTaskRecord task;
    task.name = name;
    task.dir = dir;
    task.size = 0;
    bool sized = false;
    // A line of kUrlBufferSize or more ends the list; a line without '/' is an error unless it is
    // the text after the last CR LF, where an empty tail is the normal end.
    for (const NnListLine& line : NnSplitList(list)) {
        if (line.text.size() >= kUrlBufferSize) break;
        if (line.text.find('/') == std::string::npos) {
            if (line.afterLastBreak && line.text.empty()) break;
            NnDebugLog("input szUrl error\n");
            if (line.afterLastBreak) break;
            return 0;
        }
        if (JudgeProtocol(line.text.c_str()) == 0) {
            NnDebugLog("JudgeProtocol null\n");
            return 0;
        }
        // With a single line the probe gives that mirror's size, or -1 when it fails.
        std::int64_t size = GetListRemoteSize(line.text.c_str(), &stop);
        // The first mirror that answers sets the size: a dead one before it sinks nothing.
        if (!sized && size != -1) {
            task.size = size;
            sized = true;
        }
        // With a first answer of 1000 bytes, a mirror answering 999 is dropped, and so is each
        // mirror before the first answer, since its size was -1.
        if (sized && size == task.size)
            task.urls.push_back(line.text);
        else
            NnDebugLog("size equal fail: %s", UrlWithoutPassword(line.text).c_str());
    }
    // Each kept mirror gets one thread slot; a fresh start makes one connection per kept mirror.
    filesPerBatch = threadSlots = static_cast<std::int32_t>(task.urls.size());
    // A stop raised while probing leaves no task, so Run returns 0.
    if (!stop) tasks.push_back(std::move(task));
    return Run(notifyWnd, periodMs);
}

int CDownN1::Run(platform::HWND notifyWnd, std::uint32_t periodMs) {
    // Run needs a task with at least one mirror and a known positive size.
    if (tasks.empty() || tasks[0].urls.empty() || tasks[0].size <= 0) return 0;
    NnTaskRecord& task = tasks[0];
    {
        platform::CriticalSectionGuard guard(progress.lock);
        progress.total = static_cast<std::uint64_t>(task.size);
    }
    task.finalPath = task.dir + task.name;
    target_ = std::make_shared<NnFile>();
    // OpenAlways keeps existing content, so a logged download can resume in place.
    if (!target_->Open(task.finalPath, NnFile::Mode::OpenAlways)) {
        NnDebugLog("CreateFile error: %d\n", errno);
        return 0;
    }
    if (notifyWnd && !StartProgressTimer(notifyWnd, periodMs)) {
        target_->Close();
        return 0;
    }
    // A log whose ranges are all done counts as a complete file: 1 is returned at once, no thread
    // starts and the log stays.
    if (ResumeFromLog(task)) {
        bool allDone = true;
        for (auto& c : conns_) allDone = allDone && c->done == c->length;
        if (allDone) {
            KillProgressTimer();
            target_->Close();
            NnDebugLog("has down\n");
            return 1;
        }
    } else if (!BuildConnections(task, task.finalPath)) {
        if (TimerArmed()) SendFinalReport(false);
        target_->Close();
        return 0;
    }

    // One abandon counter per connection, reached through each record; WaitForConnections raises
    // it to stop a worker before moving its range.
    abandon_ = std::make_unique<std::atomic<int>[]>(conns_.size());
    threads.clear();
    threads.resize(conns_.size());
    std::vector<bool> placeholder(conns_.size(), false);
    for (std::size_t i = 0; i < conns_.size(); ++i) {
        conns_[i]->abandon = &abandon_[i];
        conns_[i]->sampleTick = platform::GetTickCount();
        // The state follows the count: a log's state field is only a hint.
        conns_[i]->state = conns_[i]->done == conns_[i]->length ? 0 : -1;
        if (conns_[i]->state == 0) {
            // A complete range gets a thread that only waits for endEvent, so every slot holds a
            // thread and the slot counts as finished from the start.
            threads[i] = StartWaitEndThread();
            placeholder[i] = true;
        } else {
            StartWorker(i, 0);
            // Workers start a tuned gap apart.
            platform::Sleep(NnTuning().threadStartGapMs);
        }
    }
    WaitForConnections(placeholder);
    // endEvent releases the waiting placeholder threads before the thread list is cleared.
    endEvent.Set();
    threads.clear();
    bool complete = true;
    for (auto& c : conns_) complete = complete && c->done == c->length;
    if (!conns_.empty() && conns_[0]->logFile) conns_[0]->logFile->Close();
    // An incomplete download keeps its log for the next Run.
    if (complete) platform::DeleteFile(ResumeLogPath(task.finalPath));
    conns_.clear();
    if (TimerArmed()) SendFinalReport(complete);
    target_->Close();
    NnDebugLog("quit\n");
    return complete ? 1 : 0;
}

// Binds a record to this download: the shared stop flag, the progress block that NnCountBytes
// updates, the shared target, and its current count as the start of its speed sample.
void CDownN1::Prepare(NnConnRecord* c) {
    c->stop = &stop;
    c->context = &progress;
    c->dataFile = target_;
    c->onBytes = NnCountBytes;
    c->sampleDone = c->done;
}

// False sends Run to a fresh start: no loadable log, a target lacking the counted bytes, or an FTP
// record that matches no current mirror. On success the counted bytes join the progress, e.g. 300
// of 1000 gives 30 percent.
bool CDownN1::ResumeFromLog(NnTaskRecord& task) {
    std::vector<std::unique_ptr<NnConnRecord>> loaded;
    if (!loadlog(task.finalPath, loaded, threadSlots, static_cast<std::uint64_t>(task.size))) return false;
    if (!TargetHolds(loaded, task.size)) return false;
    // The log holds no FTP password: take it from the mirror the record names.
    for (auto& c : loaded) {
        if (c->protocol != 2) continue;
        bool found = false;
        for (const std::string& url : task.urls) {
            Mirror m;
            if (SplitMirror(url, &m) && m.protocol == 2 && m.host == c->host && m.port == static_cast<int>(c->port) &&
                m.path == c->path && m.user == c->ftpUser) {
                c->ftpPassword = m.password;
                found = true;
            }
        }
        if (!found) return false;
    }
    conns_ = std::move(loaded);
    std::uint64_t done = 0;
    for (auto& c : conns_) {
        Prepare(c.get());
        done += c->done;
    }
    platform::CriticalSectionGuard guard(progress.lock);
    progress.done += done;
    progress.percent = progress.total ? static_cast<std::int32_t>(progress.done * 100.0 / progress.total) : 0;
    return true;
}

bool CDownN1::TargetHolds(const std::vector<std::unique_ptr<NnConnRecord>>& conns, std::int64_t size) {
    // The log's counts are claims about the target: a target that lacks the bytes they count, or a
    // complete one of another length, sends the download back to the start.
    std::uint64_t claimed = 0;
    bool complete = true;
    for (const auto& c : conns) {
        // Ranges at 0 with 400 done and at 500 with 100 done claim 600 bytes, so a 550-byte target
        // fails.
        claimed = std::max<std::uint64_t>(claimed, c->start + c->done);
        complete = complete && c->done == c->length;
    }
    std::int64_t have = target_->Size();
    // An unreadable target size fails too.
    return have >= 0 && static_cast<std::uint64_t>(have) >= claimed && (!complete || have == size);
}

bool CDownN1::BuildConnections(NnTaskRecord& task, const std::string& target) {
    // A fresh start owns the whole target: nothing of an older file may remain.
    target_->SetSize(0);
    std::vector<Mirror> mirrors;
    for (const std::string& url : task.urls) {
        Mirror m;
        if (SplitMirror(url, &m))
            mirrors.push_back(m);
        else
            NnDebugLog("SplitUrl error: %s\n", UrlWithoutPassword(url).c_str());
    }
    if (mirrors.empty()) return false;
    // 1000 bytes over 3 mirrors gives part 333: ranges start at 0, 333 and 666 with lengths 333,
    // 333 and 334.
    std::uint64_t size = static_cast<std::uint64_t>(task.size), part = size / mirrors.size();
    for (std::size_t i = 0; i < mirrors.size(); ++i) {
        auto c = std::make_unique<NnConnRecord>();
        c->protocol = mirrors[i].protocol;
        c->taskSerial = task.serial;
        c->start = i * part;
        c->length = i + 1 < mirrors.size() ? part : size - (mirrors.size() - 1) * part;
        c->host = mirrors[i].host;
        c->path = mirrors[i].path;
        c->port = static_cast<std::uint32_t>(mirrors[i].port);
        c->ftpUser = mirrors[i].user;
        c->ftpPassword = mirrors[i].password;
        c->blockSize = blockSize;
        Prepare(c.get());
        conns_.push_back(std::move(c));
    }
    // The log is written before any worker starts.
    createlog(target, conns_);
    return true;
}

// Protocol 2 runs the FTP range worker, any other the HTTP mirror worker; the new thread replaces
// whatever the slot held.
void CDownN1::StartWorker(std::size_t slot, std::int32_t startDelay) {
    NnConnRecord* c = conns_[slot].get();
    c->startDelay = startDelay;
    if (c->protocol == 2)
        threads[slot] = std::make_unique<platform::Thread>([c] { NnFtpRangeWorker(c); });
    else
        threads[slot] = std::make_unique<platform::Thread>([c] { NnMirrorHttpWorker(c); });
}

void CDownN1::WaitForConnections(std::vector<bool> placeholder) {
    // Ranges complete before the wait began count as finished.
    std::size_t finished = std::count(placeholder.begin(), placeholder.end(), true);
    while (finished < conns_.size() && !stop) {
        platform::Sleep(NnTuning().threadStartGapMs);
        WaitAnyThread();
        for (std::size_t i = 0; i < conns_.size(); ++i) {
            if (placeholder[i] || !threads[i]->Ended()) continue;
            NnConnRecord* c = conns_[i].get();
            c->startDelay = 0;
            // A worker that ended unfinished is restarted on the same range and mirror after its
            // protocol's retry delay.
            if (c->state != 0) {
                StartWorker(i, c->protocol == 2 ? NnTuning().ftpRetryDelayMs : NnTuning().retryDelayMs);
                continue;
            }
            int j = PickSlowerConnection(c, conns_);
            NnDebugLog("re: %d", j);
            if (j != -1) {
                NnConnRecord* slow = conns_[j].get();
                // The counter is raised only while the worker is joined, so the restarted worker
                // is not stopped at once.
                ++abandon_[j];
                threads[j]->Join();
                --abandon_[j];
                // The moved connection speaks to the faster mirror: its address, port and login.
                slow->host = c->host;
                slow->path = c->path;
                slow->port = c->port;
                slow->ftpUser = c->ftpUser;
                slow->ftpPassword = c->ftpPassword;
                slow->protocol = c->protocol;
                // The record keeps its range and count; only the mirror changes.
                StartWorker(j, 0);
                platform::Sleep(NnTuning().mirrorSwitchPauseMs);
            }
            // The finished slot becomes a placeholder so it is neither restarted nor counted
            // again.
            threads[i] = StartWaitEndThread();
            placeholder[i] = true;
            ++finished;
        }
    }
}

// The finished connection's rate is its bytes since sampleTick per millisecond: 600000 bytes in
// 3000 ms gives 200. A connection qualifies below 0.6 of that rate, here 120, with more than
// kWorthMoving bytes left, so the finished one never qualifies. One candidate is picked at random.
int PickSlowerConnection(NnConnRecord* finished, const std::vector<std::unique_ptr<NnConnRecord>>& conns) {
    if (conns.size() <= 1) return -1;
    std::uint32_t elapsed = platform::GetTickCount() - finished->sampleTick;
    double rate = static_cast<double>(finished->done - finished->sampleDone) / (elapsed ? elapsed : 1);
    finished->SetSpeed(rate);
    NnDebugLog("sp: %.2f", 0.6 * rate);
    std::vector<int> candidates;
    for (std::size_t i = 0; i < conns.size(); ++i) {
        double speed = conns[i]->Speed();
        NnDebugLog("sp id: %d, sp: %.2f", static_cast<int>(i), speed);
        if (conns[i]->length - conns[i]->done > kWorthMoving && speed < 0.6 * rate)
            candidates.push_back(static_cast<int>(i));
    }
    if (candidates.empty()) return -1;
    return candidates[std::rand() % candidates.size()];
}
