#include "common/UiTextFormat.h"

#include <cstring>

namespace {

enum class Length { None, Short, Long, LongLong };

// Reads the length prefix at text[i], advancing i; the Windows I64 prefix reads as ll.
Length ReadLength(std::string_view text, size_t& i, bool* windows64) {
    *windows64 = false;
    if (text.compare(i, 3, "I64") == 0) {
        i += 3;
        *windows64 = true;
        return Length::LongLong;
    }
    if (text.compare(i, 2, "ll") == 0) {
        i += 2;
        return Length::LongLong;
    }
    if (i < text.size() && text[i] == 'l') {
        ++i;
        return Length::Long;
    }
    if (text.compare(i, 2, "hh") == 0) {
        i += 2;
        return Length::Short;
    }
    if (i < text.size() && text[i] == 'h') {
        ++i;
        return Length::Short;
    }
    return Length::None;
}

// Skips the digits of a width or precision at text[i]; false for more than three of them: a
// text's width would otherwise make every use of it write up to gigabytes of padding.
bool SkipNumber(std::string_view text, size_t& i) {
    const size_t start = i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
    return i - start <= 3;
}

bool Fits(char conversion, Length length, FormatArg arg) {
    if (std::strchr("diouxXc", conversion) != nullptr) {
        if (arg == FormatArg::Int) return length == Length::None || (length == Length::Short && conversion != 'c');
        // long is 64 bits here, so %ld reads a 64-bit argument as well as %lld.
        return arg == FormatArg::UInt64 && conversion != 'c' && (length == Length::Long || length == Length::LongLong);
    }
    if (std::strchr("fFeEgGaA", conversion) != nullptr) {
        return arg == FormatArg::Double && (length == Length::None || length == Length::Long);
    }
    if (conversion == 's') return arg == FormatArg::String && length == Length::None;
    return false;
}

}  // namespace

std::optional<std::string> FitFormat(std::string_view text, std::span<const FormatArg> args) {
    std::string out;
    size_t next = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        out.push_back(text[i]);
        if (text[i] != '%') continue;
        if (++i >= text.size()) return std::nullopt;
        if (text[i] == '%') {
            out.push_back('%');
            continue;
        }
        const size_t specStart = i;
        while (i < text.size() && std::strchr("-+ #0'", text[i]) != nullptr) ++i;
        if (!SkipNumber(text, i)) return std::nullopt;
        if (i < text.size() && text[i] == '.' && !SkipNumber(text, ++i)) return std::nullopt;
        out.append(text.substr(specStart, i - specStart));
        bool windows64 = false;
        const size_t lengthStart = i;
        const Length length = ReadLength(text, i, &windows64);
        if (i >= text.size() || next >= args.size() || !Fits(text[i], length, args[next])) return std::nullopt;
        out.append(windows64 ? std::string_view("ll") : text.substr(lengthStart, i - lengthStart));
        out.push_back(text[i]);
        ++next;
    }
    return out;
}
