/*
 * Turns progress records from the patch download, the client download and unpacking into bar
 * positions and display text. Records whose percentage lies outside 0 to 100 give nothing.
 */
#include "shell/ProgressDisplay.h"

#include "common/GameLoadInfo.h"
#include "download/DownBase.h"
#include "platform/Path.h"
#include "update/ResDownloadTask.h"

namespace {

constexpr std::uint64_t kMegabyte = 1024 * 1024;

std::string TimeLeft(const NnProgress& record) {
    // A day or more shows the fixed text instead of hours, minutes and seconds.
    if (record.hours >= 24) return FormatUiText(RemainingTime1Text);
    return FormatUiText(RemainingTimeText, int(record.hours), int(record.minutes), int(record.seconds));
}

// Bytes per millisecond is close enough to kilobytes per second for the display.
std::string DownloadText(const NnProgress& record, bool overall, int pos) {
    double speed = record.speed;
    // At 1024 or more the speed switches to the megabyte strings, so 2048 becomes 2.
    bool megabytes = speed >= 1024;
    if (megabytes) speed /= 1024;
    if (overall) return FormatUiText(megabytes ? DownDesMEXText : DownDesKEXText, pos, speed);
    // A total below what is done (a grown file, a restart) shows nothing left rather than wrapping.
    unsigned long long left = record.total > record.done ? (record.total - record.done) / kMegabyte : 0;
    return FormatUiText(megabytes ? DownDesMText : DownDesKText, pos, left, speed);
}

std::string SpeedText(double speed) {
    return speed > 1024 ? FormatUiText("%.1f MB/S", speed / 1024) : FormatUiText("%.1f KB/S", speed);
}

}  // namespace

std::optional<DownloadView> ViewDownloadProgress(const NnProgress& record, bool overall, int base, int weight) {
    if (record.percent < 0 || record.percent > 100) return std::nullopt;
    // A negative base turns overall mode off.
    overall = overall && base >= 0;
    // In overall mode the percentage fills only this game's share of the bar: base 40, weight 50
    // and 60 percent give 40 + 60 * 50 / 100 = 70.
    int pos = overall ? base + record.percent * weight / 100 : record.percent;
    // Nothing arrives while the disk is full: no speed and no time left to show.
    if (record.diskFull) return DownloadView{{pos, kDiskFullText}, ""};
    return DownloadView{{pos, DownloadText(record, overall, pos)}, TimeLeft(record)};
}

std::optional<BarView> ViewResDownloadProgress(const ResProgressMessage& record) {
    if (record.percent < 0 || record.percent > 100) return std::nullopt;
    std::string speed = SpeedText(record.speed);
    // Below 1024 the sizes go in as they are with the MB strings; otherwise they are divided by
    // 1024 for the other strings.
    bool small = record.fileSize < 1024;
    double received = small ? record.downSize : record.downSize / 1024.0;
    double total = small ? record.fileSize : record.fileSize / 1024.0;
    std::string text;
    // Non-empty text with a non-zero kind replaces the progress line entirely; with kind 0 the
    // text is slotted into the timed progress line.
    if (record.text.empty())
        text = FormatUiText(small ? ResDownProcessMB : ResDownProcess, received, total, speed.c_str());
    else if (record.kind != 0)
        text = record.text;
    else
        text = FormatUiText(small ? ResDownProcessTimeMB : ResDownProcessTime, received, total, record.text.c_str(),
                            speed.c_str());
    return BarView{record.percent, text};
}

std::string ViewUnpackProgress(const std::string& path) {
    return FormatUiText(UnrarText, platform::FileNamePart(path).c_str());
}
