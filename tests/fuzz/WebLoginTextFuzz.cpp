// Page texts of the web login and the addresses of its dialogs: the token, user name and unique id
// searches of any page text, the site flag of any start address and the other-login address formed
// from any configured one, each against a plain search that reads the rules literally. Parts: the
// page text, the start address, the configured other-login address, the machine id.
#include <limits>
#include <optional>

#include "login/WebLoginText.h"
#include "tests/fuzz/FuzzSupport.h"

namespace {

using Value = std::optional<std::string>;

bool IsLineBreak(char c) { return c == '\n' || c == '\r'; }

std::size_t LineStart(std::string_view text, std::size_t i) {
    while (i > 0 && !IsLineBreak(text[i - 1])) --i;
    return i;
}

std::size_t LineEnd(std::string_view text, std::size_t i) {
    while (i < text.size() && !IsLineBreak(text[i])) ++i;
    return i;
}

// The first "key=" for which end(valueStart) gives an end on the value's line.
template <typename End>
Value FirstMatch(std::string_view text, std::string_view key, End end) {
    const std::string pattern = std::string(key) + "=";
    for (std::size_t at = 0; at + pattern.size() <= text.size(); ++at) {
        if (text.substr(at, pattern.size()) != pattern) continue;
        const std::size_t start = at + pattern.size();
        if (std::optional<std::size_t> stop = end(start)) return std::string(text.substr(start, *stop - start));
    }
    return std::nullopt;
}

Value PlainBeforeAmpersand(std::string_view text, std::string_view key) {
    return FirstMatch(text, key, [&](std::size_t start) -> std::optional<std::size_t> {
        for (std::size_t i = start; i < text.size() && !IsLineBreak(text[i]); ++i)
            if (text[i] == '&') return i;
        return std::nullopt;
    });
}

Value PlainBeforeLastHash(std::string_view text, std::string_view key) {
    return FirstMatch(text, key, [&](std::size_t start) -> std::optional<std::size_t> {
        std::optional<std::size_t> last;
        for (std::size_t i = LineStart(text, start); i < LineEnd(text, start); ++i)
            if (text[i] == '#') last = i;
        if (last && *last >= start) return last;
        return std::nullopt;
    });
}

Value PlainToLineEnd(std::string_view text, std::string_view key) {
    return FirstMatch(text, key, [&](std::size_t start) -> std::optional<std::size_t> { return LineEnd(text, start); });
}

void CheckPageText(std::string_view page) {
    for (std::string_view key : {"token", "username", "uniqueId"}) {
        const Value amp = PlainBeforeAmpersand(page, key), hash = PlainBeforeLastHash(page, key);
        fuzz::Check(FindValueBeforeAmpersand(page, key) == amp, "the '&' search differs", key);
        fuzz::Check(FindValueBeforeLastHash(page, key) == hash, "the '#' search differs", key);
        fuzz::Check(FindValueToLineEnd(page, key) == PlainToLineEnd(page, key), "the line search differs", key);
        fuzz::Check(FindPageValue(page, key) == (amp ? amp : hash), "the page value differs", key);
    }
}

// The flag's number as atoi reads it: blanks, a sign, digits. Flags beyond int's range are the
// configuration's own business (atoi gives them no defined value) and are not compared.
struct PlainFlag {
    std::optional<int> flag;
    bool comparable = true;
};

PlainFlag PlainSiteFlag(std::string_view url) {
    Value text = PlainBeforeAmpersand(url, "siteflag");
    if (!text) text = PlainToLineEnd(url, "siteflag");
    if (!text) return {};
    std::string_view rest = *text;
    while (!rest.empty() && std::string_view(" \t\n\v\f\r").find(rest.front()) != std::string_view::npos)
        rest.remove_prefix(1);
    const bool negative = !rest.empty() && rest.front() == '-';
    if (!rest.empty() && (rest.front() == '-' || rest.front() == '+')) rest.remove_prefix(1);
    long long value = 0;
    for (char c : rest) {
        if (c < '0' || c > '9') break;
        value = value * 10 + (c - '0');
        if (value > std::numeric_limits<int>::max()) return {std::nullopt, false};
    }
    return {static_cast<int>(negative ? -value : value)};
}

void CheckAddresses(const std::string& startUrl, const std::string& configured, const std::string& machineId) {
    const PlainFlag plain = PlainSiteFlag(startUrl);
    const std::optional<int> flag = FindSiteFlag(startUrl);
    fuzz::Check(flag.has_value() == (plain.flag.has_value() || !plain.comparable), "the site flag differs", startUrl);
    fuzz::Check(!plain.comparable || flag == plain.flag, "the site flag differs", startUrl);
    const std::string url = FormatOtherLoginUrl(configured, machineId);
    const std::size_t at = configured.find("%s");
    const std::string expected =
        at == std::string::npos ? configured : configured.substr(0, at) + machineId + configured.substr(at + 2);
    fuzz::Check(url == expected, "the other-login address differs", url);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::vector<std::string> parts = fuzz::SplitParts(fuzz::AsText(data, size), 4);
    CheckPageText(parts[0]);
    CheckAddresses(parts[1], parts[2], parts[3]);
    return 0;
}
