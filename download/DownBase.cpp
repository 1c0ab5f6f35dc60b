/*
 * Shared parts of the raw downloader: process-wide serial counters and module state,
 * per-connection speed under its own lock, range writes that keep the progress block's disk-full
 * flag current, the periodic progress report to a notify window, and the ".jx$" header slot reads
 * and writes. CDownBase points its report at its own progress block; its timer runs
 * NnProgressTimer on that report while range workers update the block under its lock.
 * StartProgressTimer sets state 1, and SendFinalReport kills the timer before sending the state-0
 * message.
 */
#include "download/DownBase.h"

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>

#include "download/NnDebugLog.h"
#include "download/NnSettings.h"
#include "platform/Clock.h"
#include "platform/Path.h"

namespace {

// Each record's constructor takes the pre-incremented value, so the first task gets serial 1, and
// the atomic increment keeps serials distinct across threads.
std::atomic<std::int32_t> g_taskSerial{0};
std::atomic<std::int32_t> g_connSerial{0};
std::atomic<NnSizeRecorder> g_sizeRecorder{nullptr};

// Header updates of one file's workers are read-modify-write steps: one at a time.
std::mutex g_headerLock;

// Percent of done in total; no division when total is 0.
std::int32_t PercentOf(std::uint64_t done, std::uint64_t total) {
    if (total == 0) return 0;
    // Truncates toward zero: 999 of 1000 gives 99, so 100 shows only once done reaches total.
    return static_cast<std::int32_t>(static_cast<double>(done) / static_cast<double>(total) * 100.0);
}

}  // namespace

NnTaskRecord::NnTaskRecord() : serial(++g_taskSerial) {}

NnConnRecord::NnConnRecord() : connSerial(++g_connSerial) {}

double NnConnRecord::Speed() {
    platform::CriticalSectionGuard guard(speedLock);
    return speed;
}

void NnConnRecord::SetSpeed(double value) {
    platform::CriticalSectionGuard guard(speedLock);
    speed = value;
}

void NnWaitStartDelay(const NnConnRecord* conn) {
    if (conn->startDelay <= 0) return;
    platform::WaitUnlessStopped(static_cast<std::uint32_t>(conn->startDelay), conn->stop, [conn](std::uint32_t ms) {
        // A raised abandon flag makes the callback return 1 instead of sleeping, which ends the
        // wait early.
        if (platform::StopRaised(conn->abandon)) return 1;
        platform::Sleep(ms);
        return 0;
    });
}

void NnUpdateSpeed(NnConnRecord* conn, std::uint64_t attemptBytes, std::uint32_t attemptStartTick) {
    std::uint32_t elapsed = platform::GetTickCount() - attemptStartTick;
    // Unsigned tick subtraction survives a counter wrap; zero elapsed counts as 1 ms, so 5000
    // bytes at once gives 5000 bytes/ms instead of a division by zero.
    conn->SetSpeed(static_cast<double>(attemptBytes) / (elapsed ? elapsed : 1));
}

NnModule& NnRawModule() {
    // Initialised once on first call, with thread-safe static initialisation; the same call seeds
    // rand for the module.
    static NnModule* module = [] {
        auto* m = new NnModule;  // lives for the whole process: entry points may run until exit
        m->ready = platform::StartSockets();
        std::srand(static_cast<unsigned>(std::time(nullptr)));
        return m;
    }();
    return *module;
}

// Built at start-up, as the module's state is, before any entry point can run.
[[maybe_unused]] static NnModule& g_moduleAtStart = NnRawModule();

void SetNnSizeRecorder(NnSizeRecorder recorder) { g_sizeRecorder = recorder; }

void NnRecordSize(int id, std::uint64_t bytes) {
    // Loaded once into a local, so a concurrent SetNnSizeRecorder cannot change the pointer
    // between the test and the call.
    if (NnSizeRecorder recorder = g_sizeRecorder.load()) recorder(id, bytes);
}

void NnCountBytes(int bytes, void* progressBlock) {
    auto* progress = static_cast<NnProgressBlock*>(progressBlock);
    platform::CriticalSectionGuard guard(progress->lock);
    // Going through int64 sign-extends a negative count, so the unsigned add wraps and -100 lowers
    // done by 100.
    progress->done += static_cast<std::uint64_t>(static_cast<std::int64_t>(bytes));
}

bool NnWriteRange(NnConnRecord* conn, const char* bytes, std::size_t n) {
    const bool written = conn->dataFile->WriteAt(conn->start + conn->done, bytes, n);
    // Disk-full is asked only after a failed write; a successful write stores 0 and clears the
    // flag.
    const bool full = !written && platform::LastWriteFoundDiskFull();
    if (conn->context) {
        platform::CriticalSectionGuard guard(conn->context->lock);
        conn->context->diskFull = full ? 1 : 0;
    }
    return written;
}

void NnProgressTimer(NnReport* report) {
    NnProgressBlock* progress = report->progress;
    NnProgress& sent = report->sent;
    {
        // The fields are copied under the lock so one message carries a consistent snapshot;
        // everything after works on the copy.
        platform::CriticalSectionGuard guard(progress->lock);
        sent.state = progress->state;
        sent.percent = progress->percent;
        sent.done = progress->done;
        sent.total = progress->total;
        sent.id = progress->id;
        sent.diskFull = progress->diskFull;
    }
    std::uint32_t now = platform::GetTickCount();
    std::uint32_t elapsed = now - report->sampleTick;
    bool sampled = false;
    if (elapsed > NnTuning().sampleIntervalMs) {
        // The signed difference keeps a done that went down, say from 1000 to 900, as a negative
        // speed instead of a huge unsigned one.
        sent.speed = static_cast<double>(static_cast<std::int64_t>(sent.done - report->sampleDone)) / elapsed;
        if (sent.speed > -0.000001 && sent.speed < 0.000001) {
            sent.hours = sent.minutes = sent.seconds = 0;
        } else {
            std::uint64_t left = sent.total > sent.done ? sent.total - sent.done : 0;
            // Bytes left over bytes per ms gives ms, then seconds: 6,000,000 bytes at 2 bytes/ms
            // is 3000 s, shown as 0 h 50 min 0 s.
            auto s = static_cast<std::uint32_t>(static_cast<double>(left) / sent.speed / 1000.0);
            sent.hours = static_cast<std::uint16_t>(s / 3600);
            sent.minutes = static_cast<std::uint16_t>(s % 3600 / 60);
            sent.seconds = static_cast<std::uint16_t>(s % 60);
        }
        report->sampleDone = sent.done;
        report->sampleTick = now;
        sampled = true;
    }
    // A message goes out only when done or diskFull changed or a new sample was taken, so an idle
    // tick sends nothing.
    if (sent.done != report->sentDone || sampled || sent.diskFull != report->sentDiskFull) {
        sent.percent = PercentOf(sent.done, sent.total);
        report->sentDone = sent.done;
        report->sentDiskFull = sent.diskFull;
        platform::SendMessage(report->notifyWnd, kNnProgressMessage, reinterpret_cast<platform::WPARAM>(&sent),
                              kNnProgressTag);
    }
}

bool GetDownloadSize(NnFile* resumeFile, int slot, std::uint64_t* out) {
    if (!resumeFile || !resumeFile->IsOpen() || slot < 0 || slot >= kNnHeaderSlots || !out) return false;
    // Zeroed first, so slots the read does not fill come back as 0.
    std::uint64_t header[kNnHeaderSlots] = {};  // slots never written read as 0
    std::lock_guard<std::mutex> guard(g_headerLock);
    resumeFile->ReadAt(0, header, sizeof header);
    *out = header[slot];
    return true;
}

bool SetDownloadSize(NnFile* resumeFile, int slot, const std::uint64_t* value) {
    if (!resumeFile || !resumeFile->IsOpen() || slot < 0 || slot >= kNnHeaderSlots || !value) return false;
    std::uint64_t header[kNnHeaderSlots] = {};
    // Read, change one slot and write all six back under the lock, so workers updating different
    // slots of one file do not overwrite each other.
    std::lock_guard<std::mutex> guard(g_headerLock);
    resumeFile->ReadAt(0, header, sizeof header);
    header[slot] = *value;
    if (!resumeFile->WriteAt(0, header, sizeof header)) {
        NnDebugLog("GetDownloadSize open file fail.");
        return false;
    }
    return true;
}

CDownBase::CDownBase() { report.progress = &progress; }

CDownBase::~CDownBase() {
    timer_.Kill();
    // Threads made by StartWaitEndThread wait on this event with no time-out; setting it lets them
    // end before the list is cleared.
    endEvent.Set();  // ends placeholder threads still waiting
    threads.clear();
}

bool CDownBase::StartProgressTimer(platform::HWND notifyWnd, std::uint32_t periodMs) {
    report.notifyWnd = notifyWnd;
    {
        platform::CriticalSectionGuard guard(progress.lock);
        progress.state = 1;
    }
    // The callback captures this, so the timer is killed in the destructor before anything else.
    timerArmed_ = timer_.Start(periodMs, [this] { NnProgressTimer(&report); });
    return timerArmed_;
}

void CDownBase::KillProgressTimer() {
    timer_.Kill();
    timerArmed_ = false;
}

void CDownBase::SendFinalReport(bool complete) {
    KillProgressTimer();
    NnProgress& sent = report.sent;
    {
        platform::CriticalSectionGuard guard(progress.lock);
        progress.state = 0;
        sent.done = progress.done;
        sent.total = progress.total;
        sent.id = progress.id;
        sent.diskFull = progress.diskFull;
    }
    sent.state = 0;
    sent.speed = 0;
    sent.hours = sent.minutes = sent.seconds = 0;
    sent.percent = PercentOf(sent.done, sent.total);
    if (complete) {
        // Completion reports done equal to total even when the counted bytes differ.
        sent.done = sent.total;
        sent.percent = 100;
    }
    platform::SendMessage(report.notifyWnd, kNnProgressMessage, reinterpret_cast<platform::WPARAM>(&sent),
                          kNnProgressTag);
}

std::unique_ptr<platform::Thread> CDownBase::StartWaitEndThread() {
    return std::make_unique<platform::Thread>([this] { platform::WaitForSingleObject(endEvent, platform::INFINITE); });
}

void CDownBase::WaitAnyThread() {
    std::vector<platform::Waitable*> waitables;
    for (auto& t : threads)
        if (t) waitables.push_back(t.get());
    // Returns when any one thread is signalled; null slots are skipped, and with none it returns
    // at once.
    if (!waitables.empty()) platform::WaitForMultipleObjects(waitables, false, platform::INFINITE);
}
