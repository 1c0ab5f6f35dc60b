#pragma once
// The download module's string, path and code-page helpers.
#include <cstddef>
#include <string>

// Offset of the first occurrence of needle in text, or -1.
int StrFindOffset(const char* text, const char* needle);
// Offset of the last occurrence of needle in text, or -1.
int StrFindLastOffset(const char* text, const char* needle);
// Offset of the last '/' in text, or -1.
int FindLastSlash(const char* text);
// First offset i with i + strlen(needle) <= n where the needle's bytes match bytes[i...], or -1.
// Compares raw bytes: zero bytes inside `bytes` do not end the search.
int MemFindOffset(const char* bytes, const char* needle, std::size_t n);
// Copies src to dst with every occurrence of find replaced by repl, left to right without overlap.
// dst must hold the result and its terminator. Nothing happens when src, find or repl is null;
// an empty find copies src unchanged.
void StrReplaceAll(const char* src, char* dst, const char* find, const char* repl);

// True when a file of that (wide) path exists (a folder does not count).
bool FileExistsW(const wchar_t* path);

// Conversions between the ANSI code page (GBK), wide text and UTF-8.
std::wstring AnsiToWide(const std::string& text);
std::string WideToAnsi(const std::wstring& text);
std::string WideToUtf8(const std::wstring& text);
