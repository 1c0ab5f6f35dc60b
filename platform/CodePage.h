#pragma once
// Code pages. The ANSI code page of the program is GBK (CP936): narrow texts hold GBK bytes, as the
// files hold them. Wide texts are UTF-32 (wchar_t is 32-bit here). UTF-8 is used for display.
//
// Invalid input never fails a conversion: every byte or character that cannot be converted becomes
// one '?' (a GBK byte sequence that is invalid or cut off at the end, a wide character that is not a
// Unicode scalar value or has no GBK form), and the conversion goes on after it.
#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

inline constexpr unsigned CP_ACP = 0;       // the ANSI code page: GBK
inline constexpr unsigned CP_GBK = 936;
inline constexpr unsigned CP_UTF8 = 65001;

// MultiByteToWideChar / WideCharToMultiByte: codePage is CP_ACP, CP_GBK or CP_UTF8
// (any other value is taken as CP_ACP).
std::wstring MultiByteToWide(unsigned codePage, std::string_view text);
std::string WideToMultiByte(unsigned codePage, std::wstring_view text);

std::wstring AnsiToWide(std::string_view gbk);
std::string WideToAnsi(std::wstring_view text);
std::wstring Utf8ToWide(std::string_view utf8);
std::string WideToUtf8(std::wstring_view text);
std::string AnsiToUtf8(std::string_view gbk);
std::string Utf8ToAnsi(std::string_view utf8);

// True for a byte that starts a two-byte GBK character (0x81..0xFE). The byte after it may be
// any of 0x40..0xFE, '\\' (0x5C) and the ASCII letters included, so byte-wise scans of GBK text
// (separators, case folding) must step over it.
constexpr bool IsGbkLeadByte(unsigned char byte) { return byte >= 0x81 && byte <= 0xFE; }

// True when text is well-formed UTF-8 (plain ASCII included).
bool IsValidUtf8(std::string_view text);

// Calls f(index) for every byte of text that is an ASCII character by itself. Narrow texts hold GBK,
// but names that come from the file system are UTF-8: a text that is valid UTF-8 is taken as UTF-8
// (every byte below 0x80 is a character), any other as GBK (the second byte of a two-byte character
// is skipped). No GBK character with an ASCII second byte is valid UTF-8, so both readings agree
// wherever both are possible.
template <class F>
void ForEachAsciiChar(std::string_view text, F f) {
    const bool utf8 = IsValidUtf8(text);
    for (std::size_t i = 0; i < text.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            f(i);
        } else if (!utf8 && IsGbkLeadByte(c)) {
            ++i;  // the second byte belongs to the character
        }
    }
}

// ASCII letters A..Z lowered; the bytes of other characters (GBK or UTF-8) left as they are.
std::string GbkToLowerAscii(std::string_view gbk);

}  // namespace platform
