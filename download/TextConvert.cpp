/*
 * Provides substring and raw-byte search, text substitution, a file-existence check and code-page
 * conversion. The conversions and the file check hand the work straight to the platform layer.
 */
#include "download/TextConvert.h"

#include <cstring>
#include <string_view>

#include "platform/CodePage.h"
#include "platform/Path.h"

int StrFindOffset(const char* text, const char* needle) {
    if (!text || !needle) return -1;
    const char* hit = std::strstr(text, needle);
    return hit ? static_cast<int>(hit - text) : -1;
}

int StrFindLastOffset(const char* text, const char* needle) {
    if (!text || !needle) return -1;
    std::size_t pos = std::string_view(text).rfind(needle);
    return pos == std::string_view::npos ? -1 : static_cast<int>(pos);
}

// This is built on StrFindLastOffset, so null text gives -1.
int FindLastSlash(const char* text) { return StrFindLastOffset(text, "/"); }

int MemFindOffset(const char* bytes, const char* needle, std::size_t n) {
    if (!bytes || !needle) return -1;
    std::size_t len = std::strlen(needle);
    if (len > n) return -1;
    // Exactly n bytes are scanned and zeros among them are ignored. For example, with n = 4 the
    // search for "\r\n" in "a\0\r\n" gives 2.
    for (std::size_t i = 0; i + len <= n; ++i)
        if (std::memcmp(bytes + i, needle, len) == 0) return static_cast<int>(i);
    return -1;
}

void StrReplaceAll(const char* src, char* dst, const char* find, const char* repl) {
    if (!src || !find || !repl || !dst) return;
    std::size_t findLen = std::strlen(find), replLen = std::strlen(repl);
    while (*src) {
        // For example, src "a-b" with find "-" and repl "--" gives "a--b". Matched text is
        // skipped, so inserted text is never searched again.
        if (findLen && std::strncmp(src, find, findLen) == 0) {
            std::memcpy(dst, repl, replLen);
            dst += replLen;
            src += findLen;
        } else {
            *dst++ = *src++;
        }
    }
    *dst = '\0';
}

bool FileExistsW(const wchar_t* path) {
    if (!path || !*path) return false;
    // Opening without access rights succeeds for files only (a folder needs backup semantics).
    return platform::IsRegularFile(platform::WideToAnsi(path));
}

std::wstring AnsiToWide(const std::string& text) { return platform::AnsiToWide(text); }
std::string WideToAnsi(const std::wstring& text) { return platform::WideToAnsi(text); }
std::string WideToUtf8(const std::wstring& text) { return platform::WideToUtf8(text); }
