#pragma once
// The frame of the raw downloader: results, progress block, per-file and per-range records, the
// downloader base and the module state shared by its engines.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "download/NnFile.h"
#include "download/RawHttp.h"
#include "platform/Message.h"
#include "platform/Sync.h"
#include "platform/Thread.h"
#include "platform/Timer.h"

// Results of NN_Down_nn and NN_Down_n1.
enum NnResult : int {
    kNnComplete = 1,        // every file is complete
    kNnFailed = 0,          // bad input, no usable size, a side file not opened, a range incomplete
    kNnTempFileFailed = 2,  // a ".jx!" data file could not be created
    kNnDiskFull = 3,        // NN_nn: a file's writes found the disk full
    kNnStopped = -199,      // stopped with NN_Stop (NN_Down_nn only)
};

// Per-file download progress: WM_USER+300, wParam = NnProgress*, lParam = kNnProgressTag.
inline constexpr platform::UINT kNnProgressMessage = platform::WM_USER + 300;
inline constexpr platform::LPARAM kNnProgressTag = 999;

struct NnProgress {
    std::int32_t state = 0;    // 1 while the download runs, 0 in the final report
    std::int32_t percent = 0;  // 0 to 100
    double speed = 0;          // bytes per millisecond over the last sample
    std::uint64_t done = 0;    // bytes received so far, all files together
    std::uint64_t total = 0;   // the sum of the sizes of all files
    std::uint16_t hours = 0, minutes = 0, seconds = 0;  // estimated time left
    std::int32_t id = 0;       // the download id given to the entry point
    std::int32_t diskFull = 0;  // 1 while the writes find the disk full: the download waits for room
};

// The downloader's live progress: `lock` guards done, total and state.
struct NnProgressBlock : NnProgress {
    platform::CriticalSection lock;
};

// The progress reporter's own state.
struct NnReport {
    platform::HWND notifyWnd = 0;
    std::uint32_t sampleTick = 0;
    std::uint64_t sampleDone = 0;
    std::uint64_t sentDone = 0;
    std::int32_t sentDiskFull = 0;  // diskFull at the last message sent
    NnProgressBlock* progress = nullptr;
    NnProgress sent;
};

inline constexpr int kNnNameMax = 259;      // file names and paths: 260-byte texts
inline constexpr std::int32_t kNnBlockSize = 204800;  // largest receive and write of a range worker
inline constexpr int kNnUrlMax = 1023;      // URL, host and path: 1,024-byte texts

// One file of a download.
struct NnTaskRecord {
    NnTaskRecord();
    std::int32_t state = -1;  // -1 to be downloaded, 0 already complete
    std::int32_t serial = 0;  // process-wide counter
    std::int64_t size = -1;   // remote size, -1 when unknown
    std::string name, dir, host, path, ftpUser, ftpPassword, finalPath, tempPath, resumePath;
    std::uint32_t port = 0;
    std::shared_ptr<NnFile> dataFile, resumeFile;
    std::vector<std::string> urls;
};

// One byte range of a file and its worker.
struct NnConnRecord {
    NnConnRecord();
    std::int32_t state = -1;     // 0 once the range is complete
    std::int32_t protocol = 0;   // 1 HTTP, 2 FTP (mirror engine); 0 in the multi-file engine
    NnFlag* stop = nullptr;      // the downloader's stop flag
    NnFlag* abandon = nullptr;   // mirror engine: this connection's own flag
    std::int32_t taskSerial = 0;
    std::int32_t connSerial = 0;  // process-wide counter
    std::int32_t logPos = 0;      // mirror engine: offset of the record in the resume log
    std::uint64_t start = 0, length = 0;
    std::atomic<std::uint64_t> done{0};  // read by the mirror engine while the worker runs
    std::string host, path, ftpUser, ftpPassword;
    std::uint32_t port = 0;
    NnProgressBlock* context = nullptr;
    std::shared_ptr<NnFile> dataFile, resumeFile;
    std::int32_t blockSize = 0;
    NnChunkCallback onBytes = nullptr;
    std::shared_ptr<NnFile> logFile;  // mirror engine's resume log
    std::int32_t startDelay = 0;      // ms before a restarted mirror worker connects
    platform::CriticalSection speedLock;
    double speed = 0;                 // bytes per millisecond (mirror engine)
    std::uint32_t sampleTick = 0;
    std::uint64_t sampleDone = 0;
    bool ranged = false;       // the resume header counts for this range
    std::int32_t index = -1;   // range number within its file
    bool resumeLoaded = false;

    double Speed();
    void SetSpeed(double value);
};

// Waits out a restarted mirror worker's start delay; a raised stop or abandon flag ends the wait at
// once, so that the engine, which joins an abandoned worker, is not held for the rest of it.
void NnWaitStartDelay(const NnConnRecord* conn);

// Updates the connection's rate: the bytes of this attempt over the milliseconds since it began.
void NnUpdateSpeed(NnConnRecord* conn, std::uint64_t attemptBytes, std::uint32_t attemptStartTick);

// Writes a range's received bytes at its current end in its data file; true when all were written.
// The progress block's diskFull follows the outcome: set when a write finds the disk full, cleared
// by the next write that succeeds.
bool NnWriteRange(NnConnRecord* conn, const char* bytes, std::size_t n);

// The byte counter: adds a chunk to the progress block's done under its lock.
void NnCountBytes(int bytes, void* progressBlock);
// One periodic progress report to the notify window.
void NnProgressTimer(NnReport* report);

// Slot 0 of the ".jx$" header is the file's size, slots 1 to 5 the bytes done per range.
inline constexpr int kNnHeaderSlots = 6;
bool GetDownloadSize(NnFile* resumeFile, int slot, std::uint64_t* out);
bool SetDownloadSize(NnFile* resumeFile, int slot, const std::uint64_t* value);

class CDownBase {
public:
    CDownBase();
    virtual ~CDownBase();
    CDownBase(const CDownBase&) = delete;
    CDownBase& operator=(const CDownBase&) = delete;

    NnFlag stop{0};
    std::uint32_t typeBits = 0;        // 1 CDownN1, 2 CDownNN
    std::int32_t blockSize = kNnBlockSize;
    std::int32_t filesPerBatch = 0;
    std::int32_t connsPerFile = 0;
    std::int32_t threadSlots = 0;
    std::vector<std::unique_ptr<platform::Thread>> threads;
    platform::Event endEvent{true};
    NnProgressBlock progress;
    NnReport report;
    std::vector<NnTaskRecord> tasks;

protected:
    // Arms the periodic progress report (null notify window: no reports). False when it cannot run.
    bool StartProgressTimer(platform::HWND notifyWnd, std::uint32_t periodMs);
    // Kills the timer and sends the final report (state 0; on completion done = total, 100 %).
    void SendFinalReport(bool complete);
    void KillProgressTimer();
    bool TimerArmed() const { return timerArmed_; }
    // A thread that waits for endEvent: keeps a finished slot waitable.
    std::unique_ptr<platform::Thread> StartWaitEndThread();
    // Waits for any of the threads (no time-out).
    void WaitAnyThread();

private:
    platform::PeriodicTimer timer_;
    bool timerArmed_ = false;
};

// The raw module's process-wide state.
struct NnModule {
    bool ready = false;
    std::vector<CDownBase*> registry;
    platform::CriticalSection registryLock;
    platform::CriticalSection blockWriteLock;  // mirror engine's resume-log writes
};
NnModule& NnRawModule();

// Where the multi-file engine records each file's size for the statistics (id = the number at
// the start of the file name). The program installs the statistics reporter's update here;
// nothing is recorded while none is installed.
using NnSizeRecorder = void (*)(int id, std::uint64_t bytes);
void SetNnSizeRecorder(NnSizeRecorder recorder);
void NnRecordSize(int id, std::uint64_t bytes);
