// The frame of the resource task: construction and destruction, Init, Start, Stop, the delivery,
// status and stop threads, and the task's paths and addresses.
#include "update/ResDownloadTask.h"

#include <algorithm>
#include <cstring>

#include "download/CurlCaBundle.h"
#include "download/CurlDownloader.h"
#include "platform/Path.h"
#include "report/DownInfo.h"
#include "report/LaunchEvent.h"

namespace {

// Init refuses any base address longer than this, measured before normalising, which may add one
// '/'.
constexpr std::size_t kMaxUrl = 1023;

// The address with '/' separators and a trailing '/' (empty stays empty).
std::string NormalisedUrl(std::string url) {
    std::replace(url.begin(), url.end(), '\\', '/');
    if (!url.empty() && url.back() != '/') url += '/';
    return url;
}

// The folder in native form with a trailing '/' (empty stays empty).
std::string NormalisedFolder(const std::string& folder) {
    // The trailing '/' matters because Run builds paths by plain concatenation, as root +
    // "downinfo.ini".
    std::string native = platform::NativePath(folder);
    if (!native.empty() && native.back() != '/') native += '/';
    return native;
}

// An empty string counts as unset. An empty game folder therefore reaches Run as null, and the run
// ends with kResNoGameFolder.
const char* TextOrNull(const std::string& text) { return text.empty() ? nullptr : text.c_str(); }

// Joins the threads of list that have ended and drops them.
void DropEnded(std::vector<std::unique_ptr<platform::Thread>>* list) {
    // Only threads that report Ended are joined, so the join does not block while m_threadLock is
    // held. Without this, the stop and pack-group lists would keep every thread ever started.
    std::erase_if(*list, [](const std::unique_ptr<platform::Thread>& thread) {
        if (!thread->Ended()) return false;
        thread->Join();
        return true;
    });
}

}  // namespace

ResDownloadSettings& ResDownloadTuning() {
    // One settings object is shared by every task in the process and built on first use, so a test
    // that shrinks it affects all tasks.
    static ResDownloadSettings settings;
    return settings;
}

void ResMessageQueue::Push(int percent, const char* text, std::uint32_t downSize, std::uint32_t fileSize,
                           std::uint32_t kind, double speed) {
    {
        std::lock_guard<std::mutex> hold(lock_);
        // A null text is stored as an empty string, and the message keeps its own copy of the
        // text.
        messages_.push_back({percent, speed, text ? text : "", downSize, fileSize, kind});
    }
    // The queue is woken after lock_ is released. WaitForMessage checks Count while holding
    // waitLock_, and Wake notifies under waitLock_, so a push cannot slip between that check and
    // the sleep.
    Wake();
}

bool ResMessageQueue::DeliverNext(IJxResDownloadListen* listener) {
    std::lock_guard<std::mutex> hold(lock_);
    if (messages_.empty()) return false;
    // With a null listener the message is still removed and true is returned, so it is dropped.
    const ResProgressMessage message = std::move(messages_.front());
    messages_.pop_front();
    if (listener)
        listener->OnProgress(message.percent, message.speed, message.text.c_str(), message.downSize,
                             message.fileSize, message.kind);
    return true;
}

void ResMessageQueue::Wake() {
    std::lock_guard<std::mutex> hold(waitLock_);
    wake_.notify_all();
}

std::size_t ResMessageQueue::Count() {
    // WaitForMessage calls Count while holding waitLock_, so the two locks are taken in the order
    // waitLock_, then lock_.
    std::lock_guard<std::mutex> hold(lock_);
    return messages_.size();
}

namespace JxResDownloadTask {

// The queue exists from construction on; Wake and DeliveryThread use m_pQueue without checking it.
CResDownloadTask::CResDownloadTask() : m_pQueue(std::make_unique<ResMessageQueue>()) {}

CResDownloadTask::~CResDownloadTask() {
    // Both flags are raised before waking, so every WaitForChange and delivery wait ends at once.
    m_bStop = true;
    m_bExit = true;
    Wake();
    {
        // A Start running on another thread ends once its downloads see the stop.
        std::unique_lock<std::mutex> lock(m_threadLock);
        // The stop is repeated on each pass because a running Start may begin a new download after
        // an earlier stop. Each wait lasts at most waitPollMs, or ends early when Start's final
        // notify brings m_starts to zero.
        while (m_starts > 0) {
            lock.unlock();
            NN_StopAll();
            lock.lock();
            platform::WaitUntil(m_startsCv, lock, platform::DeadlineAfter(ResDownloadTuning().waitPollMs),
                                [&] { return m_starts == 0; });
        }
    }
    // Pack groups are stopped and joined first; the delivery, status and stop threads follow.
    StopPackGroups();
    JoinRunThreads();
    JoinStopThreads();
    JoinThreads();
}

bool CResDownloadTask::Init(const char* caPem, const char* rootDir, const char* url1, const char* url2) {
    // Init fails on any null argument, on an over-long address, or while a Start is running.
    if (!caPem || !rootDir || !url1 || !url2) return false;
    if (std::strlen(url1) > kMaxUrl || std::strlen(url2) > kMaxUrl) return false;
    {
        std::lock_guard<std::mutex> hold(m_threadLock);
        if (m_starts > 0) return false;  // the running download reads these
    }
    SetTrustedCaBundle(caPem);
    m_strRoot = NormalisedFolder(rootDir);
    m_strUrl1 = NormalisedUrl(url1);
    m_strUrl2 = NormalisedUrl(url2);
    m_strOsName = GetOsName();
    return true;
}

int CResDownloadTask::Start(IJxResDownloadListen* listener) {
    // Without a listener nothing is started.
    if (!listener) return kResNoListener;
    {
        std::lock_guard<std::mutex> hold(m_threadLock);
        // Counting the Start first makes Init refuse and the destructor wait from this point on.
        ++m_starts;
    }
    // The previous run's delivery and status threads have ended; they are joined without holding
    // m_threadLock, which a listener may need (Stop) while those threads still deliver.
    JoinRunThreads();
    m_bStop = false;
    m_bExit = false;
    // kResNoListener serves as the "no outcome yet" value. IsFailedResult is false for it, so
    // NoteStopped can still replace it with kResStopped.
    m_nResult = kResNoListener;
    m_pListener = listener;
    threadCount = 1;
    activeCount = 1;
    {
        std::lock_guard<std::mutex> hold(m_threadLock);
        m_deliveryThread = std::make_unique<platform::Thread>([this] { DeliveryThread(); });
        m_statusThread = std::make_unique<platform::Thread>([this] { StatusThread(); });
    }
    int result = kResNoWorker;
    // When Create fails, the result is kResNoWorker; otherwise WaitAll returns after Run, and the
    // result Run left is returned.
    if (Create()) {
        WaitAll();
        CloseAll();
        result = m_nResult;
    }
    // Raising both flags makes the delivery and status threads leave their loops, so the joins
    // below return.
    m_bStop = true;
    m_bExit = true;
    Wake();
    StopPackGroups();
    JoinRunThreads();
    // A stop in progress (its "Pause" record) is complete when the stopped result is returned.
    JoinStopThreads();
    // The lock is held until the return, so the destructor sees the decrement and the notify
    // together.
    std::lock_guard<std::mutex> hold(m_threadLock);
    --m_starts;
    m_startsCv.notify_all();
    return result;
}

void CResDownloadTask::JoinRunThreads() {
    std::unique_ptr<platform::Thread> delivery, status;
    {
        std::lock_guard<std::mutex> hold(m_threadLock);
        // A second caller running at the same time finds null pointers and joins nothing.
        delivery = std::move(m_deliveryThread);
        status = std::move(m_statusThread);
    }
    if (delivery) delivery->Join();
    if (status) status->Join();
}

void CResDownloadTask::JoinStopThreads() {
    std::vector<std::unique_ptr<platform::Thread>> stops;
    {
        std::lock_guard<std::mutex> hold(m_threadLock);
        stops = std::move(m_stopThreads);
    }
    for (auto& thread : stops) thread->Join();
}

// Stop returns at once, always with 1, and does its work on a new thread, so it can be called from
// the listener's own thread.
int CResDownloadTask::Stop() {
    std::lock_guard<std::mutex> hold(m_threadLock);
    DropEnded(&m_stopThreads);
    m_stopThreads.push_back(std::make_unique<platform::Thread>([this] { StopThread(); }));
    return 1;
}

void CResDownloadTask::StopThread() {
    // m_bStop is set before Wake, so every woken wait sees it. NN_StopAll then aborts the running
    // transfers, and the "Pause" record comes last.
    m_bStop = true;
    m_bMirelDownloading = false;
    m_bFullDownloading = false;
    m_bIncDownloading = false;
    Wake();
    NN_StopAll();
    ReportEvent(kEventPause, 0);
}

void CResDownloadTask::DeliveryThread() {
    // The thread ends on a stop as well as on exit, so messages still queued at that point are
    // never delivered.
    auto over = [this] { return m_bExit || m_bStop; };
    while (!over()) {
        m_pQueue->WaitForMessage(over);
        if (!over()) m_pQueue->DeliverNext(m_pListener);
    }
}

void CResDownloadTask::StatusThread() {
    // While a check is running, a kind-1 report goes out every statusIntervalMs; during
    // extraction, a kind-2 report does.
    if (m_bExit) return;
    const CurlTransferCtx none;
    while (!m_bStop) {
        if (m_bCheckingMirel || m_bCheckingVx || m_bCheckingData || m_bCheckingVxInc || m_bCheckingDataInc)
            ReportProgress(&none, 1);
        if (m_bDecompressing) ReportProgress(&none, 2);
        WaitForChange(ResDownloadTuning().statusIntervalMs, false);
        if (m_bExit) break;
    }
}

void CResDownloadTask::WaitForChange(std::uint32_t ms, bool runEnds) {
    std::unique_lock<std::mutex> lock(m_wakeLock);
    // With runEnds false, only stop or exit ends the wait early. With runEnds true, the worker
    // also wakes as soon as FinishUpdate sets m_bFinished and calls Wake, or as soon as a failure
    // is recorded.
    platform::WaitUntil(m_wakeCv, lock, platform::DeadlineAfter(ms), [&] {
        if (m_bStop || m_bExit) return true;
        const int result = m_nResult;
        return runEnds && (m_bFinished || IsFailedResult(result));
    });
}

void CResDownloadTask::Wake() {
    {
        std::lock_guard<std::mutex> hold(m_wakeLock);
        // Notifying under m_wakeLock keeps a waiter that is between its check and its sleep from
        // missing the wake.
        m_wakeCv.notify_all();
    }
    m_pQueue->Wake();
}

void CResDownloadTask::StartPackGroup(PackGroup group) {
    std::lock_guard<std::mutex> hold(m_threadLock);
    DropEnded(&m_packThreads);
    m_packThreads.push_back(std::make_unique<platform::Thread>([this, group] { PackGroupThread(group); }));
}

void CResDownloadTask::StopPackGroups() {
    std::unique_lock<std::mutex> lock(m_threadLock);
    // The list is taken and left empty under the lock, then joined without the lock, so Stop and
    // StartPackGroup do not block during the waits.
    std::vector<std::unique_ptr<platform::Thread>> threads = std::move(m_packThreads);
    m_packThreads.clear();
    lock.unlock();
    for (auto& thread : threads) {
        // A group may start a download right after a stop: stop again until the thread has ended.
        while (!thread->Ended()) {
            NN_StopAll();
            platform::WaitForSingleObject(*thread, ResDownloadTuning().waitPollMs);
        }
        thread->Join();
    }
}

const char* CResDownloadTask::GetRootDir() const { return TextOrNull(m_strRoot); }
const char* CResDownloadTask::GetUrl1() const { return TextOrNull(m_strUrl1); }
const char* CResDownloadTask::GetUrl2() const { return TextOrNull(m_strUrl2); }

bool CResDownloadTask::GetBaseUrl(int which, std::string* out) const {
    *out = which < 1 ? m_strUrl1 : m_strUrl2;
    return true;
}

}  // namespace JxResDownloadTask
