/*
 * Extracts values from web login page texts by key. ForEachOccurrence walks each "key=" in order
 * and passes its value start and line end to a callback. The callback decides whether that
 * occurrence has a value. The callbacks keep positions found for earlier occurrences (the next
 * '&', the line's last '#'), so no stretch of text is searched twice. FormatOtherLoginUrl
 * substitutes one "%s".
 */
#include "login/WebLoginText.h"

#include <cstdlib>
#include <functional>

namespace {

bool IsLineBreak(char c) { return c == '\n' || c == '\r'; }

// The end of the line that holds position i.
std::size_t LineEnd(std::string_view text, std::size_t i) {
    while (i < text.size() && !IsLineBreak(text[i])) ++i;
    return i;
}

// Calls match(valueStart, lineEnd) for each "key=" in order until it returns a value. Line ends
// are found once per line, so the whole search stays linear.
std::optional<std::string> ForEachOccurrence(
    std::string_view text, std::string_view key,
    const std::function<std::optional<std::string>(std::size_t, std::size_t)>& match) {
    std::string pattern = std::string(key) + "=";
    std::size_t lineEnd = 0;
    bool lineKnown = false;
    // Restarting at at + 1 finds every occurrence, including one inside the previous value: in
    // "x=x=1&" with key "x" the starts are 0 and 2, and the first already yields "x=1".
    for (std::size_t at = text.find(pattern); at != std::string_view::npos; at = text.find(pattern, at + 1)) {
        // The line end is recomputed only for an occurrence past the known end, so each line is
        // scanned once.
        if (!lineKnown || at >= lineEnd) {
            lineEnd = LineEnd(text, at);
            lineKnown = true;
        }
        if (auto value = match(at + pattern.size(), lineEnd)) return value;
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> FindValueBeforeAmpersand(std::string_view text, std::string_view key) {
    // The next '&' at or after the value; once none is left, none is searched for again.
    std::size_t amp = 0;
    return ForEachOccurrence(text, key, [&](std::size_t start, std::size_t lineEnd) -> std::optional<std::string> {
        // The '&' is searched again only when it lies before this value. For "t=x\nt=y&" with key
        // "t", the first occurrence finds '&' at 7, past its line end 3, and gets no value. The
        // second, starting at 6, reuses 7 and yields "y".
        if (amp != std::string_view::npos && amp < start) amp = text.find('&', start);
        if (amp == std::string_view::npos || amp >= lineEnd) return std::nullopt;
        return std::string(text.substr(start, amp - start));
    });
}

std::optional<std::string> FindValueBeforeLastHash(std::string_view text, std::string_view key) {
    std::size_t knownLineEnd = std::string_view::npos;
    std::size_t lastHash = std::string_view::npos;
    return ForEachOccurrence(text, key, [&](std::size_t start, std::size_t lineEnd) -> std::optional<std::string> {
        // The last '#' is found once per line by searching backwards from the line's end. For
        // "k=a#b#" the value runs to index 5, giving "a#b"; an occurrence after that '#' gets no
        // value.
        if (lineEnd != knownLineEnd) {
            knownLineEnd = lineEnd;
            std::size_t lineStart = lineEnd;
            while (lineStart > 0 && !IsLineBreak(text[lineStart - 1])) --lineStart;
            std::size_t hash = text.substr(lineStart, lineEnd - lineStart).rfind('#');
            lastHash = hash == std::string_view::npos ? hash : lineStart + hash;
        }
        if (lastHash == std::string_view::npos || lastHash < start) return std::nullopt;
        return std::string(text.substr(start, lastHash - start));
    });
}

std::optional<std::string> FindValueToLineEnd(std::string_view text, std::string_view key) {
    return ForEachOccurrence(text, key, [&](std::size_t start, std::size_t lineEnd) -> std::optional<std::string> {
        // Every occurrence matches, so this is the first one's rest of line, which may be empty.
        return std::string(text.substr(start, lineEnd - start));
    });
}

std::optional<std::string> FindPageValue(std::string_view text, std::string_view key) {
    if (auto value = FindValueBeforeAmpersand(text, key)) return value;
    return FindValueBeforeLastHash(text, key);
}

std::optional<int> FindSiteFlag(std::string_view startUrl) {
    auto value = FindValueBeforeAmpersand(startUrl, "siteflag");
    // A "siteflag=" with no '&' on its line falls back to the rest of the line; atoi then reads
    // the leading digits, so "265x" gives 265 and "abc" gives 0.
    if (!value) value = FindValueToLineEnd(startUrl, "siteflag");
    if (!value) return std::nullopt;
    return std::atoi(value->c_str());
}

std::string FormatOtherLoginUrl(std::string_view configured, std::string_view machineId) {
    std::string url(configured);
    std::size_t at = url.find("%s");
    // Only the first "%s" is replaced; a configured text without one comes back unchanged.
    if (at != std::string::npos) url.replace(at, 2, machineId);
    return url;
}
