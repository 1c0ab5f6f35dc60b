#pragma once
// The resource-download task: fetches version.dat and the check list, downloads and verifies the
// mirel.7z pack and the two pack groups (vx.tpd + data.tpd, vx_1.tpd + data_1.tpd), extracts
// mirel.7z into a staging folder, moves it into the game folder and installs version.dat.
//
// Threads: Start runs the worker (CWorkerThread) and waits for it, beside a delivery thread that hands
// the progress messages to the listener and a status thread that reports verification and extraction
// once a second. The worker starts up to two pack-group threads, which start checksum threads. Every
// one of them is kept by the task and joined before Start returns (the pack groups) or before the task
// is freed; only the launch-event threads run detached, with their own copies of what they send.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "download/CurlTransfer.h"
#include "download/DownBase.h"
#include "download/WorkerThread.h"
#include "platform/FolderWriter.h"
#include "platform/Thread.h"
#include "update/CheckList.h"
#include "update/ISevenZipCallback.h"
#include "update/JxResDownload.h"

// Results of Start.
enum ResDownloadResult : int {
    kResSuccess = 2,
    kResStopped = 1,
    kResDownloadFailed = -1,   // check list, mirel.7z or a pack group not downloaded
    kResExtractFailed = -2,    // mirel.7z not extracted or not installed
    kResVerifyFailed = -3,     // a downloaded pack failed its checksum
    kResNoGameFolder = -4,
    kResNoWorker = -5,
    kResNoListener = -6,
    kResDiskFull = -7,         // as kResDownloadFailed, because a download found the disk full
};

// The results that end a run as failed; the next run starts over where this one left off.
inline bool IsFailedResult(int result) {
    return result == kResDownloadFailed || result == kResExtractFailed || result == kResVerifyFailed ||
           result == kResDiskFull;
}

// The failure that a download's NnResult stands for.
inline int DownloadFailure(int nnResult) { return nnResult == kNnDiskFull ? kResDiskFull : kResDownloadFailed; }

// DownInfoErrorType: the ErrorType values of downinfo.ini's "Error" section.
inline constexpr const wchar_t* kErrVxPack = L"21";
inline constexpr const wchar_t* kErrVxPackAgain = L"31";
inline constexpr const wchar_t* kErrDataPack = L"22";
inline constexpr const wchar_t* kErrDataPackAgain = L"32";
inline constexpr const wchar_t* kErrMirelDownload = L"23";
inline constexpr const wchar_t* kErrVersion = L"24";
inline constexpr const wchar_t* kErrCheckList = L"25";
inline constexpr const wchar_t* kErrMirelVerify = L"33";
inline constexpr const wchar_t* kErrExtract = L"41";

// The task's delays, in one place so that tests can shrink them.
struct ResDownloadSettings {
    std::uint32_t statusIntervalMs = 1000;  // the status thread's reports
    std::uint32_t waitPollMs = 1000;        // the worker's look at the pack groups
    std::uint32_t queueThrottleMs = 1000;   // at most one progress message per this span
    std::uint32_t staleSpeedMs = 5000;      // a pack's speed counts this long after its last report
};
ResDownloadSettings& ResDownloadTuning();

// One progress message.
struct ResProgressMessage {
    int percent = 0;
    double speed = 0;
    std::string text;
    std::uint32_t downSize = 0;
    std::uint32_t fileSize = 0;
    std::uint32_t kind = 0;  // 0 running transfer, 1 verification or final report, 2 extraction
};

// The progress messages, first in first out, under one lock; Push wakes the delivery thread.
class ResMessageQueue {
public:
    void Push(int percent, const char* text, std::uint32_t downSize, std::uint32_t fileSize, std::uint32_t kind,
              double speed);
    // Hands the oldest message to listener (holding the lock during the call). False when none was queued.
    bool DeliverNext(IJxResDownloadListen* listener);
    // Waits until a message is queued or until `done` says to stop (checked after Wake too).
    template <class Done>
    void WaitForMessage(Done done) {
        std::unique_lock<std::mutex> lock(waitLock_);
        wake_.wait(lock, [&] { return Count() > 0 || done(); });
    }
    // Wakes WaitForMessage to look at its condition again.
    void Wake();
    std::size_t Count();

private:
    std::mutex lock_;
    std::deque<ResProgressMessage> messages_;
    std::mutex waitLock_;
    std::condition_variable wake_;
};

namespace JxResDownloadTask {

class CResDownloadTask;

// The extraction's progress sink: hands the archive glue's totals to the task.
class CDeCompressProgress : public ISevenZipCallback {
public:
    void SetTotal(UInt64 total) override;
    void SetCompleted(const UInt64* completed) override;
    void OnFileExtracted(const wchar_t*) override {}

    UInt64 total = 0;
    UInt64 completed = 1;
    CResDownloadTask* task = nullptr;
};

enum class PackGroup { Full, Incremental };

class CResDownloadTask : public IJxDownloadTask, public JxWorkerThread::CWorkerThread, public ICurlProgressListener {
public:
    CResDownloadTask();
    // Stops and joins every thread the task started, then frees it.
    ~CResDownloadTask() override;

    // IJxDownloadTask
    bool Init(const char* caPem, const char* rootDir, const char* url1, const char* url2) override;
    int Start(IJxResDownloadListen* listener) override;
    int Stop() override;

    // Paths and addresses, normalised by Init: the game folder ends in '/', the base addresses in '/'
    // with '/' separators. Null when not set.
    const char* GetRootDir() const;
    const char* GetUrl1() const;
    const char* GetUrl2() const;
    // Base address 1 (which < 1) or 2 into *out.
    bool GetBaseUrl(int which, std::string* out) const;

    // Check list (CheckList*.cpp).
    int FetchServerVersion();
    bool PrepareCheckList();
    bool DownloadCheckList(const std::string& urlLine, const std::string& folder);
    bool ParseCheckList(const std::string& folder, std::vector<CheckListRecord>* records);
    // Sorts the records into the three download groups and totals their sizes.
    void ClassifyCheckList();
    const CheckListRecord* FindCheckListRecord(const std::string& name) const;
    std::uint32_t GetCheckListChecksum(const std::string& name) const;
    double GetCheckListSize(const std::string& name) const;

    // Packs (PackDownload.cpp). The checksum of a file that cannot be read is empty. The cache holds
    // a file under its native path, so that either separator finds it.
    std::optional<std::uint32_t> GetFileChecksum(const std::string& path);
    bool ForgetChecksum(const std::string& path);
    // Keeps the checksum the downloader took of a pack as its bytes arrived: its verification then
    // reads nothing.
    void NotifyFileChecksum(const std::string& path, std::uint32_t checksum) override;
    // True when the check list holds name and the file's checksum equals the listed one.
    bool VerifyFileChecksum(const std::string& name, const std::string& path);
    int DownloadMirelPack(const std::string& root, const std::string& baseUrl, int folderNo, std::string* packPath);
    int DownloadDataPacks(const std::string& root, const std::string& baseUrl, int downloadId, std::string* vxPath,
                          std::string* dataPath, PackGroup group);
    int PackGroupThread(PackGroup group);

    // Run, extraction and installation (ResDownloadRun.cpp).
    void FinishUpdate();
    // Moves the staged tree into the game folder that game holds: never through a link, the version
    // files left for FinishUpdate; false unless every folder moved into still stands at its path.
    bool MoveStagedTree(const platform::HeldFolder& staged, platform::FolderWriter& game);

    // Progress (ResDownloadProgress.cpp).
    void NotifyTaskProgress(CurlTransferCtx* ctx) override;
    void ReportProgress(const CurlTransferCtx* ctx, int kind);
    bool StatusText(int kind, std::string* text);
    void DecompressProgress(UInt64 completed);

    // Launch events (ResDownloadEvents.cpp).
    void StartEventThread(int type);
    std::string BuildEventBody(int type) const;
    void ReadNetBarData(const std::string& root);
    std::string GetChannelId() const;
    // Writes the section of type with the task's current figures (extracted percent as given) and
    // starts its event.
    void ReportEvent(int type, int mirelExtractedPercent, const wchar_t* errorType = L"");

    // Fields, named as the module knows them; the flags and figures are shared between its threads.
    std::atomic<int> m_nVerifyDots{0};
    std::atomic<int> m_nDecompressDots{0};
    std::atomic<bool> m_bStop{false};
    std::atomic<bool> m_bExit{false};
    std::uint32_t m_dwLastQueueTick = 0;
    std::map<std::string, std::pair<std::string, std::uint32_t>> m_checksumCache;  // native path -> (stamp, checksum)
    IJxResDownloadListen* m_pListener = nullptr;
    std::mutex m_csCache;
    std::string m_strVersion;
    std::atomic<int> m_nResult{kResNoListener};
    std::unique_ptr<ResMessageQueue> m_pQueue;
    std::vector<CheckListRecord> m_records;
    std::atomic<bool> m_bMirelDownloading{false};
    std::atomic<bool> m_bFullDownloading{false};
    std::atomic<bool> m_bIncDownloading{false};
    std::atomic<bool> m_bMirelInstalled{false};
    std::atomic<bool> m_bMirelExtracted{false};
    std::atomic<bool> m_bFullDone{false};
    std::atomic<bool> m_bIncDone{false};
    std::atomic<bool> m_bFinished{false};
    std::atomic<bool> m_bCheckingMirel{false};
    std::atomic<bool> m_bCheckingVx{false};
    std::atomic<bool> m_bCheckingData{false};
    std::atomic<bool> m_bCheckingDataInc{false};
    std::atomic<bool> m_bCheckingVxInc{false};
    std::atomic<bool> m_bDecompressing{false};
    // Sizes of packs found in place and verified, counted as received.
    std::atomic<double> m_dKeptVx{0}, m_dKeptVxInc{0}, m_dKeptData{0}, m_dKeptDataInc{0}, m_dKeptMirel{0};
    // Figures of the progress path, under m_progressLock.
    int m_nPercent = 0;
    double m_dSpeed = 0, m_dPrevSpeed = 0, m_dPrevAvgWhole = 0, m_dAvgSpeed = 0;
    double m_dPackSpeed[6] = {};
    std::uint32_t m_dwPackTick[6] = {};
    double m_dDoneMB = 0;
    double m_dPackBytes[6] = {};
    double m_dTotalMB = 0, m_dMirelMB = 0, m_dOtherMB = 0;
    double m_dRemainSec = 0;
    std::vector<std::string> m_fullList, m_mirelList, m_incList;
    int m_nDecompressPercent = 0;
    double m_dDecompressTotal = 0, m_dDecompressDone = 0;
    std::string m_strUrl1, m_strRoot, m_strUrl2;
    std::string m_strOsName;
    std::string m_strChannelId;

    // Guards the figures of the progress path and the event values read from them.
    mutable std::recursive_mutex m_progressLock;

protected:
    void Run() override;

private:
    // Starts the pack-group thread of a group (kept until joined).
    void StartPackGroup(PackGroup group);
    // Stops running pack-group downloads and joins every pack-group thread.
    void StopPackGroups();
    // Joins the delivery and status threads (they end once m_bStop or m_bExit is raised).
    void JoinRunThreads();
    // Joins the stop threads started so far.
    void JoinStopThreads();
    // Waits up to ms for a stop or the end of the task's run, and with runEnds also for the finish or
    // a failure.
    void WaitForChange(std::uint32_t ms, bool runEnds);
    // Wakes WaitForChange and the status thread.
    void Wake();
    void DeliveryThread();
    void StatusThread();
    void StopThread();
    void ReportFailure(int result, const wchar_t* errorType);
    // Records that a part of the run was stopped, unless a failure is recorded already: the stop that a
    // failure sets off must not hide the failure.
    void NoteStopped();
    bool ExtractMirelPack(const std::string& packPath);
    bool InstallVersionFiles();

    std::mutex m_wakeLock;
    std::condition_variable_any m_wakeCv;
    std::mutex m_finishLock;
    bool m_finishClaimed = false;  // under m_finishLock: one caller installs
    std::mutex m_threadLock;  // guards the thread lists below and m_starts
    std::condition_variable_any m_startsCv;
    int m_starts = 0;  // Start calls running (the destructor waits for them)
    std::unique_ptr<platform::Thread> m_deliveryThread, m_statusThread;
    std::vector<std::unique_ptr<platform::Thread>> m_packThreads, m_stopThreads;
};

}  // namespace JxResDownloadTask
