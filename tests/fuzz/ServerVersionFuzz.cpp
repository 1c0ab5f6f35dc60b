// version.dat as the resource server sends it: a version text taken from any body is one plain name
// (it becomes part of an address and of the check list's download line), made of the body's bytes
// without its line ends, and its number is that of its leading digits.
#include <cstdint>
#include <limits>

#include "platform/Path.h"
#include "update/CheckList.h"
#include "tests/fuzz/FuzzSupport.h"

namespace {

std::string WithoutLineEnds(std::string_view body) {
    std::string text;
    for (char c : body)
        if (c != '\r' && c != '\n') text += c;
    return text;
}

// The value of the whole run of leading digits; 0 without digits, beyond int or beyond the 255 digits
// of a number field.
int LeadingDigits(std::string_view text) {
    const std::string_view digits = text.substr(0, text.find_first_not_of("0123456789"));
    if (digits.size() > 255) return 0;
    std::int64_t value = 0;
    for (char c : digits) {
        value = value * 10 + (c - '0');
        if (value > std::numeric_limits<int>::max()) return 0;
    }
    return static_cast<int>(value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string body(fuzz::AsText(data, size));
    std::string text = "untouched";
    int number = -7;
    if (!ParseServerVersion(body, &text, &number)) {
        fuzz::Check(text == "untouched" && number == -7, "a refused body changed the outputs");
        return 0;
    }
    fuzz::Check(!text.empty() && text.size() <= 511 && text != "." && text != "..", "a version text of no name", text);
    // A backslash may be the second byte of a GBK character: the layer's rule for one name decides.
    fuzz::Check(platform::IsPlainFileName(text), "a version text that is no plain name", text);
    for (char c : text) {
        const unsigned char u = static_cast<unsigned char>(c);
        fuzz::Check(u >= 0x20 && u != 0x7F && c != '/' && c != ':', "a version text with a separator or control character",
                    text);
    }
    fuzz::Check(text == WithoutLineEnds(body) && (body.size() - text.size()) % 2 == 0,
                "the version text is not the body without its line ends", text);
    fuzz::Check(number == LeadingDigits(text), "the version number is not the text's leading digits", text);
    return 0;
}
