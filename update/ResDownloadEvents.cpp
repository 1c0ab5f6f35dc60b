// The resource task's launch events: each carries the task's channel id and OS name, read once.
#include <cstdio>
#include <cstring>
#include <memory>

#include "common/ScrambledFile.h"
#include "platform/Clock.h"
#include "platform/CodePage.h"
#include "platform/Path.h"
#include "report/DownInfo.h"
#include "report/LaunchEvent.h"
#include "update/ResDownloadTask.h"

namespace JxResDownloadTask {

// The channel id is read under the progress lock; the OS name is passed as it stands.
void CResDownloadTask::StartEventThread(int type) { StartLaunchEvent({type, GetChannelId(), m_strOsName}); }

std::string CResDownloadTask::BuildEventBody(int type) const {
    return ::BuildEventBody(type, GetChannelId(), m_strOsName);
}

// The file's first byte gives the length of the scrambled channel id that follows; a missing file
// leaves the id unchanged, while an empty one sets it to empty.
void CResDownloadTask::ReadNetBarData(const std::string& root) {
    std::unique_ptr<FILE, int (*)(FILE*)> file(
        std::fopen(platform::NativePath(root + "ini/english/NetBar.dat").c_str(), "rb"), std::fclose);
    if (!file) return;
    const int length = std::fgetc(file.get());
    char buffer[512] = {};
    // fgetc gives at most 255, so the read always fits the 512-byte buffer, which starts zeroed.
    const std::size_t got = length == EOF ? 0 : std::fread(buffer, 1, static_cast<std::size_t>(length), file.get());
    XorScramble(buffer, static_cast<int>(got), NetBarKey);
    std::lock_guard<std::recursive_mutex> hold(m_progressLock);
    // The id ends at the first zero byte among those read.
    m_strChannelId.assign(buffer, strnlen(buffer, got));
}

std::string CResDownloadTask::GetChannelId() const {
    std::lock_guard<std::recursive_mutex> hold(m_progressLock);
    return m_strChannelId;
}

void CResDownloadTask::ReportEvent(int type, int mirelExtractedPercent, const wchar_t* errorType) {
    // The lock is recursive because StartEventThread takes it again through GetChannelId.
    std::lock_guard<std::recursive_mutex> hold(m_progressLock);
    WriteDownInfoSection(type, platform::AnsiToWide(m_strVersion), m_nPercent, mirelExtractedPercent,
                         static_cast<int>(m_dAvgSpeed), FormatElapsedTime(platform::GetTickCount()), errorType, L"");
    StartEventThread(type);
}

}  // namespace JxResDownloadTask
