#pragma once
// downinfo.ini: the hand-over between the resource download and the launch events. A writer puts
// the values of a reportable moment into the section of its event kind, then starts the event,
// which reads the section back. The file is 8-bit text without a byte-order mark, read and written
// through the wide profile functions.
#include <cstdint>
#include <string>

// Event kinds; each has a section of downinfo.ini and an event name (EventIdName, LaunchEvent.h).
enum LaunchEventType : int {
    kEventDownloaded = 1,
    kEventInstall = 2,
    kEventQuit = 3,
    kEventPlay = 4,
    kEventInit = 5,
    kEventPause = 6,
    kEventContinue = 7,
    kEventFinish = 8,
    kEventCheckStatus = 9,
    kEventDecompress = 10,
    kEventError = 11,
    kEventPlayOk = 12,
    kEventPlayError = 13,
    kEventPlayTimeOut = 14,
};

// The section name of an event kind; empty outside 1..14.
std::wstring DownInfoSectionName(int type);

// The file's path (g_szDownInfoPath) and the tick of the resource task's first run
// (g_dwDownInfoStartTick). Both are set once per process by that first run; until then the path
// is empty and the tick 0.
void SetDownInfoPath(const std::wstring& path);
std::wstring GetDownInfoPath();
void SetDownInfoStartTick(std::uint32_t tick);
std::uint32_t GetDownInfoStartTick();

// Makes sure the file exists: an existing file is never touched; a missing one is created with the
// eleven sections of kinds 1..11 and their empty keys. False when creating or writing failed.
bool CreateDownInfoIni();

// Writes the section of one kind: "ErrorType" first for kind 11, then Version, Downloaded ("%d%%"),
// MirelExtracted ("%d%%"), AverageSpeed ("%dKB/S"), Time, and "CDN" last for kind 1. False when a
// value did not reach the file.
bool WriteDownInfoSection(int type, std::wstring version, int downloadedPercent, int mirelExtractedPercent,
                          int averageSpeed, std::wstring time, std::wstring errorType, std::wstring cdn);

// Reads the section of one kind into the caller's texts; "ErrorType" only for kind 11 and "CDN" only
// for kind 1 (the others are left as passed). Missing file, section or key read as empty text.
bool ReadDownInfoSection(int type, std::wstring* version, std::wstring* downloaded, std::wstring* mirelExtracted,
                         std::wstring* averageSpeed, std::wstring* time, std::wstring* errorType,
                         std::wstring* cdn);

// "hh:mm:ss" of nowTick minus the start tick (32-bit wrap-around; the hours restart after 24).
std::wstring FormatElapsedTime(std::uint32_t nowTick);
