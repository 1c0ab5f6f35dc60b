#include "shell/ResDownloadBridge.h"

#include <cstdio>
#include <functional>
#include <string>

#include "platform/DebugOutput.h"
#include "platform/Message.h"
#include "platform/Sync.h"
#include "shell/LauncherMsg.h"
#include "ui/HtmlCtrl.h"
#include "update/ResDownloadTask.h"

using namespace platform;

namespace {

struct ResultReport {
    UINT message;
    WPARAM wParam = 0;
};

// The message that reports a result of the task's Start, with its line for the standard output.
ResultReport ResultMessage(int result) {
    switch (result) {
    case kResSuccess:
        std::printf("download success!!!!\n");
        return {LauncherMsg::kClientInstalled};
    case kResStopped:
        std::printf("download stop!!!!\n");
        return {LauncherMsg::kStopped};
    case kResVerifyFailed:
        std::printf("文件hash错误 code=%d\n", result);
        return {LauncherMsg::kCheckFailed};
    default:
        std::printf("download fail!!!! error code=%d\n", result);
        return {LauncherMsg::kRetry, result == kResDiskFull ? LauncherMsg::kRetryDiskFull : 0};
    }
}

// Waits for t to end while serving the messages sent to the calling thread: the task's delivery
// thread may be blocked sending progress to a window of this thread until it is served.
// A stop asked for before the task's run began is asked for again while waiting.
void JoinServingSends(Thread& t, const std::function<void()>& askStop) {
    constexpr std::uint32_t kStopAgainMs = 500;
    while (WaitServingSends(t, kStopAgainMs) == WAIT_TIMEOUT) askStop();
    t.Join();
}

}  // namespace

void CResDownloadListen::OnProgress(int percent, double speed, const char* text, std::uint32_t downSize,
                                    std::uint32_t fileSize, std::uint32_t kind) {
    char line[123] = {};
    std::snprintf(line, sizeof line, "%s  nPer = %d, nSpeed = %d, uDownSize = %u, uFileSize = %u\n",
                  text ? text : "", percent, static_cast<int>(speed), downSize, fileSize);
    OutputDebugString(line);
    if (m_bClosed) return;
    ResProgressMessage record{percent, speed, text ? text : "", downSize, fileSize, kind};
    SendMessage(g_hMainWnd, LauncherMsg::kResProgress, reinterpret_cast<WPARAM>(&record), LauncherMsg::kResProgressTag);
}

ResDownloadBridge::ResDownloadBridge()
    : m_pManager(CreateJxResDown()), m_pListener(std::make_unique<CResDownloadListen>()) {
    if (m_pManager) m_pTask = m_pManager->CreateTask();
}

ResDownloadBridge::~ResDownloadBridge() {
    Close();
    if (m_pManager) {
        m_pManager->ReleaseTasks();
        m_pManager->Release();
    }
}

void ResDownloadBridge::Close() {
    m_bClosed = true;
    m_pListener->Close();
    ResDownloadStop();
    JoinWaitThread();
}

void ResDownloadBridge::SetNotifyWindow(HWND window) { m_hNotify = window; }

bool ResDownloadBridge::ResDownloadStart(const char* caPem, const char* gameFolder, const char* url1,
                                         const char* url2) {
    if (!caPem || !gameFolder || !url1 || !url2) return false;
    if (!m_pTask) {
        OutputDebugString("m_pResDownload NULL\n");
        return false;
    }
    std::lock_guard<std::mutex> lock(m_startLock);
    if (m_bClosed || m_bRunning.exchange(true)) return false;
    if (m_pWaitThread) m_pWaitThread->Join();
    m_pTask->Init(caPem, gameFolder, url1, url2);
    m_pWaitThread = std::make_unique<Thread>([this] { ResDownloadWaitThread(this); });
    if (!m_pWaitThread->Started()) m_bRunning = false;
    return m_pWaitThread->Started();
}

void ResDownloadBridge::ResDownloadStop() {
    if (m_pTask && m_bRunning) m_pTask->Stop();
}

bool ResDownloadBridge::WaitResult() {
    if (!m_pTask || !m_pListener) {
        m_bRunning = false;
        return false;
    }
    int result = m_pTask->Start(m_pListener.get());
    const ResultReport report = ResultMessage(result);
    std::fflush(stdout);
    m_bRunning = false;
    PostMessage(m_hNotify, report.message, report.wParam, 0);
    // After the result: a start that waited for the download runs once that has been handled.
    PostMessage(m_hNotify, LauncherMsg::kWorkerEnded, 0, 0);
    return true;
}

void ResDownloadBridge::JoinWaitThread() {
    std::unique_ptr<Thread> thread;
    {
        std::lock_guard<std::mutex> lock(m_startLock);
        thread = std::move(m_pWaitThread);
    }
    if (thread) JoinServingSends(*thread, [this] { ResDownloadStop(); });
}

unsigned ResDownloadWaitThread(ResDownloadBridge* bridge) {
    if (bridge) bridge->WaitResult();
    return 0;
}
