// UI texts from the skin document become printf formats: a text that FitFormat lets through must
// format its callers' arguments safely. The first two bytes pick up to four arguments.
#include <algorithm>
#include <cstdio>
#include <vector>

#include "common/UiTextFormat.h"
#include "tests/fuzz/FuzzSupport.h"

namespace {

constexpr int kMaxArgs = 4;
// Four conversions of at most 999 characters of padding and precision each, and their values.
constexpr int kMaxFormatted = 16384;

// The format is the text under test, not a literal.
#pragma GCC diagnostic ignored "-Wformat-security"
#pragma GCC diagnostic ignored "-Wformat-nonliteral"

// snprintf with one argument of each kind in kinds[i...], appended to args.
template <class... Args>
void Format(const std::string& format, const std::vector<FormatArg>& kinds, std::size_t i, Args... args) {
    if (i == kinds.size()) {
        char out[256];
        const int length = std::snprintf(out, sizeof out, format.c_str(), args...);
        fuzz::Check(length >= 0 && length < kMaxFormatted, "a UI text formats into an oversized text", format);
        return;
    }
    if constexpr (sizeof...(Args) < kMaxArgs) {
        switch (kinds[i]) {
            case FormatArg::Int: return Format(format, kinds, i + 1, args..., -7);
            case FormatArg::UInt64: return Format(format, kinds, i + 1, args..., 1234567890123ULL);
            case FormatArg::Double: return Format(format, kinds, i + 1, args..., 2.5);
            case FormatArg::String: return Format(format, kinds, i + 1, args..., "text");
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    // First byte: the number of arguments; second: their kinds, two bits each.
    std::vector<FormatArg> kinds;
    for (unsigned i = 0; i < data[0] % (kMaxArgs + 1); ++i) kinds.push_back(static_cast<FormatArg>((data[1] >> (2 * i)) & 3));
    // Texts come from XML elements: C strings, never holding a zero byte.
    std::string text(fuzz::AsText(data + 2, size - 2));
    text.resize(std::min(text.size(), text.find('\0')));
    if (std::optional<std::string> format = FitFormat(text, kinds)) Format(*format, kinds, 0);
    return 0;
}
