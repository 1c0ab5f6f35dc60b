// Text conversions between GBK (the files' code page), wide text and UTF-8. Any bytes convert;
// text that converts without a replacement comes back unchanged; byte-wise scans keep to the text.
#include <cstring>
#include <string>
#include <vector>

#include "common/Helpers.h"
#include "platform/CodePage.h"
#include "tests/fuzz/FuzzSupport.h"

namespace {

// A '?' is taken as the mark of a replacement, so text holding one is left out of the round-trip
// checks.
bool HasReplacement(const std::wstring& text) { return text.find(L'?') != std::wstring::npos; }

void FromGbk(const std::string& gbk) {
    const std::wstring wide = platform::AnsiToWide(gbk);
    // The check relies on every GBK character taking at least one byte.
    fuzz::Check(wide.size() <= gbk.size(), "more characters than bytes");
    // A '?' already in the input could not be told apart from a replacement, so such input skips
    // the round trip.
    if (gbk.find('?') == std::string::npos && !HasReplacement(wide))
        fuzz::Check(platform::WideToAnsi(wide) == gbk, "GBK text did not come back unchanged", gbk);
    const std::string utf8 = platform::AnsiToUtf8(gbk);
    fuzz::Check(platform::IsValidUtf8(utf8), "GBK converted to invalid UTF-8");
    fuzz::Check(platform::Utf8ToWide(utf8) == wide, "GBK through UTF-8 differs from GBK to wide");
    fuzz::Check(platform::GbkToLowerAscii(gbk).size() == gbk.size(), "lowering changed the length");
    platform::ForEachAsciiChar(gbk, [&](std::size_t i) {
        fuzz::Check(i < gbk.size() && static_cast<unsigned char>(gbk[i]) < 0x80, "a scan left the text");
    });
    // AnsiToWideBuf reads a zero-terminated string, so only the text before the first NUL is
    // passed.
    const std::string terminated = gbk.substr(0, gbk.find('\0'));
    for (std::size_t capacity : {std::size_t{1}, std::size_t{2}, std::size_t{7}, std::size_t{260}}) {
        // The 'x' fill means any terminator wcslen finds must have been written by the copy;
        // capacity 1 leaves room for the terminator alone.
        std::vector<wchar_t> out(capacity, L'x');
        AnsiToWideBuf(terminated.c_str(), out.data(), capacity);
        fuzz::Check(std::wcslen(out.data()) < capacity, "a wide copy without room for its terminator");
    }
}

void FromUtf8(const std::string& utf8) {
    const std::wstring wide = platform::Utf8ToWide(utf8);
    if (platform::IsValidUtf8(utf8))
        fuzz::Check(platform::WideToUtf8(wide) == utf8, "valid UTF-8 did not come back unchanged", utf8);
    fuzz::Check(platform::IsValidUtf8(platform::WideToUtf8(wide)), "wide text converted to invalid UTF-8");
    platform::Utf8ToAnsi(utf8);
}

// Any 32-bit values, Unicode scalar values or not.
void FromWide(const std::uint8_t* data, std::size_t size) {
    // Trailing bytes that do not fill a whole wchar_t are dropped: with a 4-byte wchar_t, 10 bytes
    // give 2 characters.
    std::wstring wide(size / sizeof(wchar_t), L'\0');
    std::memcpy(wide.data(), data, wide.size() * sizeof(wchar_t));
    const std::string gbk = platform::WideToAnsi(wide);
    fuzz::Check(platform::IsValidUtf8(platform::WideToUtf8(wide)), "wide text converted to invalid UTF-8");
    if (!HasReplacement(wide) && gbk.find('?') == std::string::npos)
        fuzz::Check(platform::AnsiToWide(gbk) == wide, "wide text through GBK differs");
    platform::WideToMultiByte(platform::CP_UTF8, wide);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string bytes(fuzz::AsText(data, size));
    // The same bytes are read as GBK, as UTF-8 and as raw wide characters.
    FromGbk(bytes);
    FromUtf8(bytes);
    FromWide(data, size);
    return 0;
}
