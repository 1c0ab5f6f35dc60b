#pragma once
// The bridge between the main window and the resource-download module: it owns the module's
// manager, its one task and a listener, turns every progress message of the task into a sent
// WM_USER+122 to the main window, and the task's result into one posted message to the window that
// asked for the download (WM_USER+123 installed, +114 stopped, +125 a file failed its check, +110
// any other failure), followed by its end (LauncherMsg::kWorkerEnded with wParam 0).
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "platform/Thread.h"
#include "platform/WinTypes.h"
#include "update/JxResDownload.h"

// Hands each progress message to the main window and waits until it has been shown.
class CResDownloadListen : public IJxResDownloadListen {
public:
    void OnProgress(int percent, double speed, const char* text, std::uint32_t downSize, std::uint32_t fileSize,
                    std::uint32_t kind) override;
    // Once closed, progress is only written to the debug output: the window may be going away.
    void Close() { m_bClosed = true; }

private:
    std::atomic<bool> m_bClosed{false};
};

class ResDownloadBridge {
public:
    ResDownloadBridge();
    // Stops a running download and waits for its end before the module is released.
    ~ResDownloadBridge();
    // The same, for an owner that goes away: progress is no longer sent and no download starts again.
    void Close();
    ResDownloadBridge(const ResDownloadBridge&) = delete;
    ResDownloadBridge& operator=(const ResDownloadBridge&) = delete;

    void SetNotifyWindow(platform::HWND window);
    // Starts the download on a wait thread and returns at once. False for a null argument, when the
    // module gave no task, or while a download still runs.
    bool ResDownloadStart(const char* caPem, const char* gameFolder, const char* url1, const char* url2);
    // Asks a running download to stop; returns at once.
    void ResDownloadStop();
    // Runs the download to its end and posts its result message (the wait thread's body).
    bool WaitResult();
    // True from ResDownloadStart until the result message has been posted.
    bool IsRunning() const { return m_bRunning; }

private:
    void JoinWaitThread();

    std::atomic<platform::HWND> m_hNotify{0};
    IJxDownloadManage* m_pManager = nullptr;
    IJxDownloadTask* m_pTask = nullptr;
    std::unique_ptr<CResDownloadListen> m_pListener;
    std::atomic<bool> m_bRunning{false};
    std::atomic<bool> m_bClosed{false};
    std::mutex m_startLock;  // one start at a time; guards m_pWaitThread
    std::unique_ptr<platform::Thread> m_pWaitThread;
};

// The wait thread's body.
unsigned ResDownloadWaitThread(ResDownloadBridge* bridge);
