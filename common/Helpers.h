#pragma once
// Small path, text and process helpers shared by the subsystems. Paths may be written the Windows
// way ('\\' separators); they are made native before the file system sees them.
#include <cstddef>
#include <string>

#include "platform/CrashHandler.h"

// Something other than a folder exists at path (a file opens even without access rights).
bool FileExists(const std::string& path);
// A file or folder exists at path.
bool PathExists(const char* path);
// A folder (one trailing backslash or slash ignored); false for an empty path.
bool DirExists(const std::string& path);
// The text before the last backslash, else before the last slash, else empty.
std::string GetParentDir(const std::string& path);
// Creates every folder of the chain; false at the first one that can neither be made nor exists.
bool MakeDirs(const std::string& path);
// ANSI (GBK) to wide: at most capacity - 1 characters and a zero.
void AnsiToWideBuf(const char* text, wchar_t* out, size_t capacity);
std::wstring AnsiToWideStr(std::string text);
// This system has no token privileges to enable: a privilege counts as enabled, as Windows
// reports success for a privilege that the account does not hold. Always 0.
int EnablePrivilege(const char* name);
// Ends the first running p2p.exe of the launcher's own user, 500 ms after finding it.
void KillP2PProcess();
// The patch version that a patch address carries: 1000 for none usable, 0 for an unknown form.
int ParseVersionFromUrl(const std::string& url);
// The process's unhandled-exception filter: writes the dump YwSafeLogin.dmp into the current folder,
// replacing an older one; the process then ends.
platform::LONG CrashDumpFilter(platform::EXCEPTION_POINTERS* crash);
// printf into a 1,024-character buffer, handed to the debug output.
void DebugPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
