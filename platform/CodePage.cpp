/*
 * Converts text between GBK or UTF-8 bytes and UTF-32 wide strings through iconv, and checks and
 * case-folds narrow text. Each thread gets its own pair of converters for each direction, picked
 * by code page, and both directions go through Converter::Run, which writes a replacement for
 * anything it cannot convert and carries on. The narrow-to-wide result comes back as UTF-32LE
 * bytes that BytesToWide copies into a wstring. IsValidUtf8 is what ForEachAsciiChar uses to
 * choose between reading text as UTF-8 or as GBK, and GbkToLowerAscii relies on that choice.
 */
#include "platform/CodePage.h"

#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace platform {
namespace {

static_assert(sizeof(wchar_t) == 4, "wide text is UTF-32 on this platform");

// One converter per thread and direction: iconv_t keeps shift state and is not thread-safe.
class Converter {
public:
    Converter(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
    ~Converter() {
        if (cd_ != reinterpret_cast<iconv_t>(-1)) iconv_close(cd_);
    }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;

    // Converts in, writing '?' (encoded as `replacement`) for every unit of `unit` bytes that
    // cannot be converted, and for an incomplete sequence at the end.
    std::string Run(std::string_view in, std::size_t unit, std::string_view replacement) {
        std::string out;
        if (cd_ == reinterpret_cast<iconv_t>(-1)) return out;
        // Resets the shift state so that nothing left from an earlier text on this thread carries
        // into this one.
        iconv(cd_, nullptr, nullptr, nullptr, nullptr);
        char* src = const_cast<char*>(in.data());
        std::size_t srcLeft = in.size();
        char buffer[4096];
        while (srcLeft > 0) {
            char* dst = buffer;
            std::size_t dstLeft = sizeof buffer;
            std::size_t rc = iconv(cd_, &src, &srcLeft, &dst, &dstLeft);
            out.append(buffer, static_cast<std::size_t>(dst - buffer));
            if (rc != static_cast<std::size_t>(-1)) continue;
            // E2BIG only means the 4096-byte buffer filled up; its bytes are already appended, so
            // the loop goes on with the input that is left.
            if (errno == E2BIG) continue;
            // EILSEQ: an invalid unit; EINVAL: a sequence cut off at the end.
            out.append(replacement);
            // EINVAL means everything left is one cut-off sequence, so all of it is dropped for a
            // single replacement; EILSEQ drops one unit. For example, GBK "A\x81" converts 'A',
            // then fails with EINVAL and one byte left, which gives "A?".
            std::size_t skip = errno == EINVAL ? srcLeft : std::min(unit, srcLeft);
            src += skip;
            srcLeft -= skip;
            // Resets the state again so the next unit is read from a clean start after the skipped
            // one.
            iconv(cd_, nullptr, nullptr, nullptr, nullptr);
        }
        char* dst = buffer;
        std::size_t dstLeft = sizeof buffer;
        // This flushing call writes out any closing shift sequence the target encoding needs.
        iconv(cd_, nullptr, nullptr, &dst, &dstLeft);
        out.append(buffer, static_cast<std::size_t>(dst - buffer));
        return out;
    }

private:
    iconv_t cd_;
};

// Any code page other than CP_UTF8 gets the GBK converter. The thread_local converters are opened
// the first time a thread uses them.
Converter& ToWide(unsigned codePage) {
    thread_local Converter gbk("UTF-32LE", "GBK");
    thread_local Converter utf8("UTF-32LE", "UTF-8");
    return codePage == CP_UTF8 ? utf8 : gbk;
}

Converter& FromWide(unsigned codePage) {
    thread_local Converter gbk("GBK", "UTF-32LE");
    thread_local Converter utf8("UTF-8", "UTF-32LE");
    return codePage == CP_UTF8 ? utf8 : gbk;
}

std::wstring BytesToWide(const std::string& bytes) {
    // The byte count is divided by 4, so a trailing partial unit would be dropped.
    std::wstring out(bytes.size() / sizeof(wchar_t), L'\0');
    std::memcpy(out.data(), bytes.data(), out.size() * sizeof(wchar_t));
    return out;
}

}  // namespace

std::wstring MultiByteToWide(unsigned codePage, std::string_view text) {
    // The replacement is a char32_t '?' as its four raw bytes, so it lands in the output as one
    // wide character. Unit 1 means each rejected byte gives one '?'.
    static const char32_t kQuestion = U'?';
    return BytesToWide(ToWide(codePage).Run(
        text, 1, std::string_view(reinterpret_cast<const char*>(&kQuestion), sizeof kQuestion)));
}

std::string WideToMultiByte(unsigned codePage, std::wstring_view text) {
    // glibc's GBK converter drops the tag characters U+E0000..U+E007F without an error; they have
    // no GBK form, so they become '?' like every other such character.
    std::wstring mapped;
    if (codePage != CP_UTF8) {
        mapped.assign(text);
        // Dropping the low 7 bits groups code points by 128, which matches exactly
        // U+E0000..U+E007F: U+E007F >> 7 is 0x1C00, the same as U+E0000 >> 7, while U+E0080 >> 7
        // is 0x1C01.
        std::replace_if(mapped.begin(), mapped.end(), [](wchar_t c) { return (c >> 7) == (0xE0000 >> 7); }, L'?');
        text = mapped;
    }
    return FromWide(codePage).Run(
        std::string_view(reinterpret_cast<const char*>(text.data()), text.size() * sizeof(wchar_t)),
        sizeof(wchar_t), "?");
}

std::wstring AnsiToWide(std::string_view gbk) { return MultiByteToWide(CP_ACP, gbk); }
std::string WideToAnsi(std::wstring_view text) { return WideToMultiByte(CP_ACP, text); }
std::wstring Utf8ToWide(std::string_view utf8) { return MultiByteToWide(CP_UTF8, utf8); }
std::string WideToUtf8(std::wstring_view text) { return WideToMultiByte(CP_UTF8, text); }
// These go through wide text, so invalid input bytes reach the result as '?'.
std::string AnsiToUtf8(std::string_view gbk) { return WideToUtf8(AnsiToWide(gbk)); }
std::string Utf8ToAnsi(std::string_view utf8) { return WideToAnsi(Utf8ToWide(utf8)); }

bool IsValidUtf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        std::size_t length;
        char32_t code;
        if (c < 0x80) {
            ++i;
            continue;
        } else if (c >= 0xC2 && c <= 0xDF) {
            length = 2, code = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            length = 3, code = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            length = 4, code = c & 0x07;
        } else {
            return false;
        }
        if (i + length > text.size()) return false;
        for (std::size_t k = 1; k < length; ++k) {
            unsigned char next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) return false;
            code = code << 6 | (next & 0x3F);
        }
        // Overlong forms, surrogates and code points above U+10FFFF are not UTF-8.
        static const char32_t kMinimum[] = {0, 0, 0x80, 0x800, 0x10000};
        if (code < kMinimum[length] || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF) return false;
        i += length;
    }
    return true;
}

std::string GbkToLowerAscii(std::string_view gbk) {
    std::string out(gbk);
    // A GBK second byte in 'A'..'Z' is skipped by ForEachAsciiChar, so it is not lowered.
    ForEachAsciiChar(out, [&out](std::size_t i) {
        if (out[i] >= 'A' && out[i] <= 'Z') out[i] = static_cast<char>(out[i] - 'A' + 'a');
    });
    return out;
}

}  // namespace platform
