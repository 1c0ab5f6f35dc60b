#pragma once
// The download engines' diagnostic line: a "MM-DD hh:mm:ss\t\t" time stamp and the message,
// formatted printf-style (cut at 1,023 characters), to the debug output.
void NnDebugLog(const char* format, ...) __attribute__((format(printf, 1, 2)));
