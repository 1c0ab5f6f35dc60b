// Progress of the resource task: overall percent, speed, average speed, remaining time or status text,
// at most one queued message per throttle span, and the "Downloaded" and "Decompress" events at their
// thresholds (each once per process).
#include <atomic>
#include <cstdio>

#include "platform/Clock.h"
#include "report/DownInfo.h"
#include "update/ResDownloadTask.h"

namespace JxResDownloadTask {
namespace {

constexpr int kPackKinds = 6;  // 0 (no pack) and the five packs
constexpr double kBytesPerMB = 1048576.0;

std::atomic<bool> g_downloadedOnce[6];
std::atomic<bool> g_decompressOnce[3];

// A figure as the message carries it: truncated to unsigned 32 bits.
std::uint32_t Whole(double value) {
    return value > 0 ? static_cast<std::uint32_t>(static_cast<std::uint64_t>(value)) : 0;
}

int Percent(double done, double total) { return total > 0 ? static_cast<int>(done / total * 100.0) : 0; }

}  // namespace

// Only a pack moves the figures. Any other transfer (the check list, fetched before the client's size
// is known) would queue a message claiming 0 MB of 0 MB and, through the throttle, keep the packs' first
// second of figures off the screen.
void CResDownloadTask::NotifyTaskProgress(CurlTransferCtx* ctx) {
    if (!ctx || ctx->kind == kFileOther || m_bExit || m_bStop) return;
    ReportProgress(ctx, 0);
}

void CResDownloadTask::ReportProgress(const CurlTransferCtx* ctx, int kind) {
    if (!ctx) return;
    std::lock_guard<std::recursive_mutex> hold(m_progressLock);
    const double kept[kPackKinds] = {0, m_dKeptMirel, m_dKeptVx, m_dKeptData, m_dKeptVxInc, m_dKeptDataInc};
    for (int pack = 1; pack < kPackKinds; ++pack)
        if (kept[pack] != 0 && m_dPackBytes[pack] == 0) m_dPackBytes[pack] = kept[pack];

    const std::uint32_t now = platform::GetTickCount();
    if (ctx->kind >= kFileMirel && ctx->kind <= kFileDataInc) {
        if (ctx->received != 0) m_dPackBytes[ctx->kind] = static_cast<double>(ctx->received);
        m_dPackSpeed[ctx->kind] = ctx->speed;
        m_dwPackTick[ctx->kind] = now;
    }
    double bytes = 0;
    for (int pack = 1; pack < kPackKinds; ++pack) bytes += m_dPackBytes[pack];
    m_dDoneMB = bytes / kBytesPerMB;
    m_nPercent = Percent(m_dDoneMB, m_dTotalMB);

    const std::uint32_t stale = ResDownloadTuning().staleSpeedMs;
    m_dSpeed = 0;
    for (int pack = 1; pack < kPackKinds; ++pack) {
        const bool old = now - m_dwPackTick[pack] > stale;
        if (old || (pack == kFileMirel && !m_bMirelDownloading)) m_dPackSpeed[pack] = 0;
        m_dSpeed += m_dPackSpeed[pack];
    }
    m_dPrevAvgWhole = static_cast<double>(static_cast<long long>(m_dAvgSpeed));
    m_dAvgSpeed = (m_dPrevSpeed + m_dPrevAvgWhole) * 0.5;

    // Kilobytes left over whole kilobytes per second; no estimate without a speed.
    const long long average = static_cast<long long>(m_dAvgSpeed);
    const double left = m_dTotalMB - m_dDoneMB;
    m_dRemainSec = average > 0 && left > 0 ? left * 1024.0 / static_cast<double>(average) : 0;
    const std::uint64_t seconds = static_cast<std::uint64_t>(m_dRemainSec);
    const std::uint64_t h = seconds / 3600, m = seconds % 3600 / 60, s = seconds % 60;
    if (m_nPercent > 98) m_nPercent = 100;
    m_dPrevSpeed = m_dSpeed;

    std::string text;
    const bool downloading = m_bMirelDownloading || m_bFullDownloading || m_bIncDownloading;
    if ((m == 0 && s == 0) || (kind >= 1 && !downloading)) {
        StatusText(kind, &text);
    } else {
        char buffer[128];
        std::snprintf(buffer, sizeof buffer, "Remaining time:  %.2d:%.2d:%.2d", static_cast<int>(h),
                      static_cast<int>(m), static_cast<int>(s));
        text = buffer;
    }

    if (now - m_dwLastQueueTick > ResDownloadTuning().queueThrottleMs) {
        m_dwLastQueueTick = now;
        // While a pack still arrives, a verification's, extraction's or finish's report goes out as the
        // download's: the page takes any other kind for the end of the transfers and keeps Stop off from
        // then on, and would swing the bar between the download's and the extraction's percent.
        if (kind == 2 && !downloading)
            m_pQueue->Push(m_nDecompressPercent, text.c_str(), Whole(m_dDecompressTotal), Whole(m_dDecompressDone), 2,
                           m_dSpeed);
        else
            m_pQueue->Push(m_nPercent, text.c_str(), Whole(m_dDoneMB), Whole(m_dTotalMB),
                           downloading ? 0u : static_cast<std::uint32_t>(kind), m_dSpeed);
    }

    const bool reached[6] = {m_nPercent >= 1,  m_nPercent >= 5,  m_nPercent >= 10,
                             m_nPercent >= 30, m_nPercent >= 70, m_nPercent == 100};
    for (int i = 0; i < 6; ++i)
        if (reached[i] && !g_downloadedOnce[i].exchange(true)) ReportEvent(kEventDownloaded, 0);
}

bool CResDownloadTask::StatusText(int kind, std::string* text) {
    static const char* const kVerify[] = {"Verifiying files.", "Verifiying files..", "Verifiying files..."};
    static const char* const kDecompress[] = {"Decompressing files.", "Decompressing files..", "Decompressing files..."};
    auto advance = [](std::atomic<int>& dots) {
        const int next = dots > 100 ? 0 : dots + 1;
        dots = next;
        return next % 3;
    };
    if (kind == 1) *text = kVerify[advance(m_nVerifyDots)];
    else if (kind == 2) *text = kDecompress[advance(m_nDecompressDots)];
    else if (kind == 3) *text = "Files decompressed...";
    return true;
}

void CResDownloadTask::DecompressProgress(UInt64 completed) {
    std::lock_guard<std::recursive_mutex> hold(m_progressLock);
    m_dDecompressDone = static_cast<double>(completed);
    m_nDecompressPercent = Percent(m_dDecompressDone, m_dDecompressTotal);
    const bool reached[3] = {m_nDecompressPercent >= 5, m_nDecompressPercent >= 30, m_nDecompressPercent == 100};
    for (int i = 0; i < 3; ++i)
        if (reached[i] && !g_decompressOnce[i].exchange(true)) ReportEvent(kEventDecompress, m_nDecompressPercent);
}

void CDeCompressProgress::SetTotal(UInt64 value) {
    total = value;
    if (!task) return;
    std::lock_guard<std::recursive_mutex> hold(task->m_progressLock);
    task->m_dDecompressTotal = static_cast<double>(value);
}

void CDeCompressProgress::SetCompleted(const UInt64* value) {
    if (!value) return;
    completed = *value;
    if (task) task->DecompressProgress(*value);
}

}  // namespace JxResDownloadTask
