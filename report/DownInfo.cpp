/*
 * Keeps downinfo.ini's path and the start tick in process-wide state, and reads and writes one
 * section per event kind through the wide profile functions, named by DownInfoSectionName.
 * SetDownInfoPath and SetDownInfoStartTick are meant to run first: until then the path is empty
 * and elapsed times count from tick 0. CreateDownInfoIni seeds a missing file with empty sections,
 * WriteDownInfoSection fills one kind's section, and ReadDownInfoSection gives it back. The path
 * sits behind a mutex and the tick is atomic, so event threads may read them while another thread
 * sets them.
 */
#include "report/DownInfo.h"

#include <atomic>
#include <cstdio>
#include <memory>
#include <mutex>

#include "platform/CodePage.h"
#include "platform/Path.h"
#include "platform/Profile.h"

namespace {

// The buffer size, in characters, handed to each profile read.
constexpr std::size_t kValueBuffer = 1024;

// g_szDownInfoPath and its lock live for the whole process: detached event threads read them.
std::mutex& PathLock() {
    // Allocated and never deleted, so no static destructor runs while a detached thread may still
    // lock it.
    static auto* lock = new std::mutex;
    return *lock;
}
std::wstring& DownInfoPath() {
    static auto* path = new std::wstring;
    return *path;
}
std::atomic<std::uint32_t> g_dwDownInfoStartTick{0};

// Indexed by kind minus one: kind 1 is "Downloaded" and kind 14 is "PlayTimeOut".
const wchar_t* const kSectionNames[] = {L"Downloaded", L"Install",     L"Quit",       L"Play",     L"Init",
                                        L"Pause",      L"Continue",    L"Finish",     L"CheckStatus",
                                        L"Decompress", L"Error",       L"PlayOk",     L"PlayError",
                                        L"PlayTimeOut"};

struct FileCloser {
    void operator()(FILE* f) const { std::fclose(f); }
};

// The file's path as the file system takes it: the wide profile functions name files in GBK.
std::string NativeFileName(const std::wstring& path) { return platform::NativePath(platform::WideToAnsi(path)); }

// The text of one empty section as the new file holds it.
std::wstring EmptySectionText(int type) {
    // For kind 11 this gives "[Error]", then "ErrorType=", then the five common keys, each line
    // ending in CR LF, with a blank line after the section.
    std::wstring text = L"[" + DownInfoSectionName(type) + L"]\r\n";
    if (type == kEventError) text += L"ErrorType=\r\n";
    for (const wchar_t* key : {L"Version", L"Downloaded", L"MirelExtracted", L"AverageSpeed", L"Time"})
        text += std::wstring(key) + L"=\r\n";
    if (type == kEventDownloaded) text += L"CDN=\r\n";
    return text + L"\r\n";
}

std::wstring Format(const wchar_t* format, int value) {
    wchar_t buffer[64];
    // Example: "%d%%" with 42 gives "42%".
    std::swprintf(buffer, sizeof buffer / sizeof buffer[0], format, value);
    return buffer;
}

}  // namespace

std::wstring DownInfoSectionName(int type) {
    // 0 or 15, for example, give an empty name.
    if (type < kEventDownloaded || type > kEventPlayTimeOut) return {};
    return kSectionNames[type - 1];
}

void SetDownInfoPath(const std::wstring& path) {
    std::lock_guard<std::mutex> hold(PathLock());
    // Keeps at most the first 260 wide characters, so a longer path is cut, not refused.
    DownInfoPath() = path.substr(0, 260);
}

std::wstring GetDownInfoPath() {
    std::lock_guard<std::mutex> hold(PathLock());
    return DownInfoPath();
}

void SetDownInfoStartTick(std::uint32_t tick) { g_dwDownInfoStartTick = tick; }
std::uint32_t GetDownInfoStartTick() { return g_dwDownInfoStartTick; }

bool CreateDownInfoIni() {
    const std::wstring path = GetDownInfoPath();
    const std::string file = NativeFileName(path);
    if (!path.empty() && platform::PathExists(file)) return true;
    std::unique_ptr<FILE, FileCloser> out(std::fopen(file.c_str(), "wb"));
    if (!out) return false;
    // Only kinds 1..11 get a section here, so kinds 12..14 have none in a new file.
    for (int type = kEventDownloaded; type <= kEventError; ++type) {
        const std::wstring section = EmptySectionText(type);
        // Each section goes to the file as UTF-8 bytes, in order of kind.
        const std::string bytes = platform::WideToUtf8(section);
        if (std::fwrite(bytes.data(), 1, bytes.size(), out.get()) < section.size()) return false;
    }
    // Success needs the buffered bytes flushed; the file itself closes when out leaves scope.
    return std::fflush(out.get()) == 0;
}

bool WriteDownInfoSection(int type, std::wstring version, int downloadedPercent, int mirelExtractedPercent,
                          int averageSpeed, std::wstring time, std::wstring errorType, std::wstring cdn) {
    const std::wstring file = GetDownInfoPath();
    const std::wstring section = DownInfoSectionName(type);
    // A write that did not reach the file is a failure, not a success.
    bool written = true;
    auto write = [&](const wchar_t* key, const std::wstring& value) {
        // The write comes before the &&, so a failed key does not skip the later ones, and written
        // stays false once any write fails.
        written = platform::WritePrivateProfileStringW(section, key, value, file) && written;
    };
    if (type == kEventError) write(L"ErrorType", errorType);
    write(L"Version", version);
    // Numbers are stored as text: 42 becomes "42%", and a speed of 512 becomes "512KB/S".
    write(L"Downloaded", Format(L"%d%%", downloadedPercent));
    write(L"MirelExtracted", Format(L"%d%%", mirelExtractedPercent));
    write(L"AverageSpeed", Format(L"%dKB/S", averageSpeed));
    write(L"Time", time);
    if (type == kEventDownloaded) write(L"CDN", cdn);
    return written;
}

bool ReadDownInfoSection(int type, std::wstring* version, std::wstring* downloaded, std::wstring* mirelExtracted,
                         std::wstring* averageSpeed, std::wstring* time, std::wstring* errorType,
                         std::wstring* cdn) {
    const std::wstring file = GetDownInfoPath();
    const std::wstring section = DownInfoSectionName(type);
    auto read = [&](const wchar_t* key, std::wstring* value) {
        *value = platform::GetPrivateProfileStringW(section, key, L"", kValueBuffer, file);
    };
    if (type == kEventError) read(L"ErrorType", errorType);
    read(L"Version", version);
    read(L"Downloaded", downloaded);
    read(L"MirelExtracted", mirelExtracted);
    read(L"AverageSpeed", averageSpeed);
    read(L"Time", time);
    if (type == kEventDownloaded) read(L"CDN", cdn);
    // Always true; an empty text is the only sign of a missing value.
    return true;
}

std::wstring FormatElapsedTime(std::uint32_t nowTick) {
    // Unsigned subtraction wraps: a start of 4294967000 and now 704 give 1000 ms, shown as
    // "00:00:01".
    const std::uint32_t elapsed = nowTick - GetDownInfoStartTick();
    // Example: 3723000 ms shows "01:02:03"; 90000000 ms (25 hours) keeps 3600000 once whole days
    // are taken off and shows "01:00:00".
    const unsigned hours = (elapsed % 86400000u) / 3600000u;
    const unsigned minutes = (elapsed % 3600000u) / 60000u;
    const unsigned seconds = (elapsed % 60000u) / 1000u;
    char buffer[260];
    std::snprintf(buffer, sizeof buffer, "%.2u:%.2u:%.2u", hours, minutes, seconds);
    return platform::AnsiToWide(buffer);
}
