#include "platform/Profile.h"

#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/CodePage.h"
#include "platform/Path.h"

namespace platform {
namespace {

// Every profile call, read or write, runs under this one lock, so a read-modify-write of one
// thread never interleaves with another's.
std::mutex& ProfileLock() {
    static std::mutex lock;
    return lock;
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

std::string_view Trim(std::string_view text) {
    while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
    return text;
}

bool SameName(std::string_view a, std::string_view b) {
    return a.size() == b.size() && GbkToLowerAscii(a) == GbkToLowerAscii(b);
}

// One line of the file: its text without the line end, and where it lies.
struct Line {
    std::size_t begin = 0;    // first byte
    std::size_t end = 0;      // one past the last byte before the line end
    std::size_t next = 0;     // first byte of the next line
};

enum class LineKind { Other, Section, Key };

struct ParsedLine {
    Line line;
    LineKind kind = LineKind::Other;
    std::string_view name;       // section or key name, trimmed
    std::size_t valueBegin = 0;  // Key: the value's first byte (blanks after '=' skipped)
};

ParsedLine Parse(std::string_view text, Line line) {
    ParsedLine parsed;
    parsed.line = line;
    std::string_view content = text.substr(line.begin, line.end - line.begin);
    std::string_view trimmed = Trim(content);
    if (trimmed.empty() || trimmed.front() == ';') return parsed;
    if (trimmed.front() == '[') {
        std::string_view inside = trimmed.substr(1);
        std::size_t close = inside.find(']');
        parsed.kind = LineKind::Section;
        parsed.name = Trim(inside.substr(0, close));
        return parsed;
    }
    std::size_t eq = content.find('=');
    if (eq == std::string_view::npos) return parsed;
    parsed.kind = LineKind::Key;
    parsed.name = Trim(content.substr(0, eq));
    std::size_t value = eq + 1;
    while (value < content.size() && (content[value] == ' ' || content[value] == '\t')) ++value;
    parsed.valueBegin = line.begin + value;
    return parsed;
}

// Lines end in CR LF, LF or a lone CR: a CR that no LF follows ends its line too, so that nothing
// written after it is glued to it.
std::vector<ParsedLine> ParseLines(std::string_view text) {
    std::vector<ParsedLine> lines;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t brk = text.find_first_of("\r\n", pos);
        Line line;
        line.begin = pos;
        line.end = brk == std::string_view::npos ? text.size() : brk;
        line.next = line.end;
        if (line.next < text.size() && text[line.next] == '\r') ++line.next;
        if (line.next < text.size() && text[line.next] == '\n') ++line.next;
        lines.push_back(Parse(text, line));
        pos = line.next;
    }
    return lines;
}

// Where a key lies: the index of its line, or of its section's header when the key is absent.
struct Location {
    std::optional<std::size_t> section;  // header line of the first section of that name
    std::optional<std::size_t> key;      // the key's line
    std::size_t lastContent = 0;         // last non-blank line of that section (for appending)
};

Location Find(std::string_view text, const std::vector<ParsedLine>& lines, std::string_view section,
              std::string_view key) {
    Location where;
    bool inside = false;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const ParsedLine& line = lines[i];
        if (line.kind == LineKind::Section) {
            if (where.section && inside) break;  // the first matching section ended
            inside = SameName(line.name, section);
            if (inside) {
                where.section = i;
                where.lastContent = i;
            }
            continue;
        }
        if (!inside) continue;
        if (!Trim(text.substr(line.line.begin, line.line.end - line.line.begin)).empty()) {
            where.lastContent = i;
        }
        if (line.kind == LineKind::Key && SameName(line.name, key)) {
            where.key = i;
            return where;
        }
    }
    return where;
}

std::string_view Unquote(std::string_view value) {
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
        return value.substr(1, value.size() - 2);
    }
    return value;
}

// The value of section/key, or nullopt when the file, section or key is absent.
std::optional<std::string> ReadValue(std::string_view section, std::string_view key, std::string_view file) {
    std::string text;
    if (ReadFileBytes(file, &text) != FileRead::Ok) return std::nullopt;
    std::vector<ParsedLine> lines = ParseLines(text);
    Location where = Find(text, lines, Trim(section), Trim(key));
    if (!where.key) return std::nullopt;
    const ParsedLine& line = lines[*where.key];
    std::string_view value = std::string_view(text).substr(line.valueBegin, line.line.end - line.valueBegin);
    return std::string(Unquote(Trim(value)));
}

bool HasLineBreakOrNul(std::string_view text) {
    return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

// The line end of the file's first line, for the lines a write adds.
std::string LineEnd(std::string_view text) {
    std::size_t brk = text.find_first_of("\r\n");
    if (brk == std::string_view::npos) return "\r\n";
    if (text[brk] == '\n') return "\n";
    return brk + 1 < text.size() && text[brk + 1] == '\n' ? "\r\n" : "\r";
}

bool EndsWithLineEnd(std::string_view text) { return !text.empty() && (text.back() == '\n' || text.back() == '\r'); }

// The new text of the file with section/key set to value.
std::string WithValue(std::string text, std::string_view section, std::string_view key, std::string_view value) {
    std::vector<ParsedLine> lines = ParseLines(text);
    Location where = Find(text, lines, section, key);
    std::string eol = LineEnd(text);
    if (where.key) {
        const ParsedLine& line = lines[*where.key];
        text.replace(line.valueBegin, line.line.end - line.valueBegin, value);
        return text;
    }
    std::string entry = std::string(key) + "=" + std::string(value) + eol;
    if (where.section) {
        const ParsedLine& last = lines[where.lastContent];
        if (last.line.next == last.line.end) {  // the file ends without a line end
            entry.insert(0, eol);
        }
        text.insert(last.line.next, entry);
        return text;
    }
    if (!text.empty() && !EndsWithLineEnd(text)) text += eol;
    text += "[" + std::string(section) + "]" + eol + entry;
    return text;
}

}  // namespace

std::string GetPrivateProfileString(std::string_view section, std::string_view key,
                                    std::string_view defaultValue, std::size_t size,
                                    std::string_view file) {
    std::optional<std::string> value;
    {
        std::lock_guard guard(ProfileLock());
        value = ReadValue(section, key, file);
    }
    std::string result;
    if (value) {
        result = std::move(*value);
    } else {
        // Windows cuts trailing blanks from the default.
        while (!defaultValue.empty() && (defaultValue.back() == ' ' || defaultValue.back() == '\t')) {
            defaultValue.remove_suffix(1);
        }
        result.assign(defaultValue);
    }
    std::size_t limit = size == 0 ? 0 : size - 1;
    if (result.size() > limit) result.resize(limit);
    return result;
}

std::wstring GetPrivateProfileStringW(std::wstring_view section, std::wstring_view key,
                                      std::wstring_view defaultValue, std::size_t size,
                                      std::wstring_view file) {
    std::wstring result = AnsiToWide(GetPrivateProfileString(
        WideToAnsi(section), WideToAnsi(key), WideToAnsi(defaultValue), SIZE_MAX, WideToAnsi(file)));
    std::size_t limit = size == 0 ? 0 : size - 1;
    if (result.size() > limit) result.resize(limit);
    return result;
}

int GetPrivateProfileInt(std::string_view section, std::string_view key, int defaultValue,
                         std::string_view file) {
    std::string value = GetPrivateProfileString(section, key, "", SIZE_MAX, file);
    if (value.empty()) return defaultValue;
    std::size_t i = 0;
    while (i < value.size() && static_cast<unsigned char>(value[i]) <= ' ') ++i;
    bool negative = false;
    if (i < value.size() && (value[i] == '+' || value[i] == '-')) negative = value[i++] == '-';
    std::uint32_t number = 0;
    for (; i < value.size() && value[i] >= '0' && value[i] <= '9'; ++i) {
        number = number * 10u + static_cast<std::uint32_t>(value[i] - '0');
    }
    if (negative) number = 0u - number;
    return static_cast<int>(number);
}

int GetPrivateProfileIntW(std::wstring_view section, std::wstring_view key, int defaultValue,
                          std::wstring_view file) {
    return GetPrivateProfileInt(WideToAnsi(section), WideToAnsi(key), defaultValue, WideToAnsi(file));
}

bool WritePrivateProfileString(std::string_view section, std::string_view key, std::string_view value,
                               std::string_view file) {
    section = Trim(section);
    key = Trim(key);
    if (section.empty() || key.empty() || HasLineBreakOrNul(section) || HasLineBreakOrNul(key) ||
        HasLineBreakOrNul(value) || section.find(']') != std::string_view::npos ||
        key.find('=') != std::string_view::npos || key.front() == '[' || key.front() == ';') {
        return false;
    }
    std::lock_guard guard(ProfileLock());
    std::string text;
    if (ReadFileBytes(file, &text) == FileRead::Failed) return false;
    return ReplaceFileContents(file, WithValue(std::move(text), section, key, value));
}

bool WritePrivateProfileStringW(std::wstring_view section, std::wstring_view key,
                                std::wstring_view value, std::wstring_view file) {
    return WritePrivateProfileString(WideToAnsi(section), WideToAnsi(key), WideToAnsi(value), WideToAnsi(file));
}

}  // namespace platform
