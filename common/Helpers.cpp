/*
 * Path checks and folder creation that accept both backslash and slash separators, ANSI-to-wide
 * conversion, ending the user's own p2p.exe, reading a patch version from an address, and the
 * crash-dump and debug-output hooks.
 */
#include "common/Helpers.h"

#include "platform/Clock.h"
#include "platform/CodePage.h"
#include "platform/DebugOutput.h"
#include "platform/Path.h"
#include "platform/Process.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

bool FileExists(const std::string& path) {
    // Opening without access rights succeeds for anything but a folder.
    return platform::PathExists(path) && !platform::IsDirectory(path);
}

bool PathExists(const char* path) { return platform::PathExists(path); }

// One trailing separator is dropped, so "C:\data\" is checked as "C:\data".
bool DirExists(const std::string& path) {
    std::string folder = path;
    if (!folder.empty() && (folder.back() == '\\' || folder.back() == '/')) folder.pop_back();
    return !folder.empty() && platform::IsDirectory(folder);
}

// A backslash wins even when a slash comes after it: "a/b\c/d" gives "a/b".
std::string GetParentDir(const std::string& path) {
    size_t at = path.rfind('\\');
    if (at == std::string::npos) at = path.rfind('/');
    return at == std::string::npos ? std::string() : path.substr(0, at);
}

// A trailing separator is added so that the last folder is also created inside the loop. Example:
// "a\b" becomes "a\b\"; "a" is made at position 1, then "a/b" at position 3.
bool MakeDirs(const std::string& path) {
    if (path.empty()) return false;
    std::string copy = path;
    if (copy.back() != '\\' && copy.back() != '/') copy.push_back('\\');
    for (size_t i = 1; i < copy.size(); ++i) {
        // Position 0 is skipped so that a leading separator makes no empty name. A separator after
        // a drive colon is skipped because "C:" is no folder to create.
        if ((copy[i] != '\\' && copy[i] != '/') || copy[i - 1] == ':') continue;
        const std::string folder = copy.substr(0, i);
        // Anything already there counts, as mkdir's EEXIST does.
        if (!platform::CreateDirectory(folder) && !platform::PathExists(folder)) return false;
        // Each separator already handled becomes '/', so later prefixes carry slashes for the
        // parts before them.
        copy[i] = '/';
    }
    return true;
}

void AnsiToWideBuf(const char* text, wchar_t* out, size_t capacity) {
    if (capacity == 0) return;
    const std::wstring wide = platform::AnsiToWide(text);
    // Longer text is cut to capacity - 1 characters.
    const size_t n = std::min(wide.size(), capacity - 1);
    std::copy_n(wide.data(), n, out);
    out[n] = L'\0';
}

std::wstring AnsiToWideStr(std::string text) { return platform::AnsiToWide(text); }

int EnablePrivilege(const char* /*name*/) { return 0; }

void KillP2PProcess() {
    EnablePrivilege("SeDebugPrivilege");
    const std::uint32_t self = platform::CurrentUserId();
    for (const platform::ProcessEntry& entry : platform::FindProcessesByName("p2p.exe")) {
        // Only the launcher's own user's downloader is ever ended.
        if (entry.uid != self) continue;
        // Opened at once: should the downloader end during the pause, its pid may go to another program.
        std::unique_ptr<platform::ProcessHandle> process = platform::ProcessHandle::Open(entry);
        platform::Sleep(500);
        if (process) process->Terminate();
        // Only the first matching process is ended, even if more are running.
        return;
    }
}

// Example: "/1005.exe" has an 8-character segment and yields 1005. "/patch1005.exe" has 13
// characters, so the four from position 5 are read, also giving 1005. A 12-character segment gives
// 0, and a number outside 1001 to 9998 gives 1000.
int ParseVersionFromUrl(const std::string& url) {
    const size_t slash = url.rfind('/');
    if (slash == std::string::npos) return 1000;
    const std::string segment = url.substr(slash + 1);
    size_t start = 0;
    switch (segment.size()) {
        case 8: case 10: case 11: start = 0; break;
        case 13: case 15: case 16: start = 5; break;
        default: return 0;
    }
    const int version = std::atoi(segment.substr(start, 4).c_str());
    return version >= 1001 && version <= 9998 ? version : 1000;
}

platform::LONG CrashDumpFilter(platform::EXCEPTION_POINTERS* crash) {
    platform::MiniDumpWriteDump("YwSafeLogin.dmp", *crash);
    return platform::EXCEPTION_EXECUTE_HANDLER;
}

void DebugPrintf(const char* format, ...) {
    char buffer[1024];
    va_list args;
    va_start(args, format);
    // Output longer than 1,023 characters is cut; vsnprintf still ends the buffer with a zero.
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    platform::OutputDebugString(buffer);
}
