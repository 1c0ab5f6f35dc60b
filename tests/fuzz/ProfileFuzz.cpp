// INI files through the profile functions: reads of any file never change it, and a value written
// into any file reads back. Parts: the file, a section name, a key name, a value.
#include <algorithm>
#include <cctype>
#include <filesystem>

#include "platform/CodePage.h"
#include "platform/Profile.h"
#include "tests/fuzz/FuzzSupport.h"

namespace {

constexpr const char* kFile = "settings.ini";

// Names and values whose written line reads back as written: no bytes the format gives a meaning
// (line ends, '=', brackets, comment and quote marks, blanks at either end that reads trim).
bool Plain(const std::string& text, bool name) {
    if (text.empty() && name) return false;
    if (!text.empty() && (std::isspace(static_cast<unsigned char>(text.front())) ||
                          std::isspace(static_cast<unsigned char>(text.back()))))
        return false;
    return text.find_first_of(name ? std::string("\r\n\0=[];\"'", 9) : std::string("\r\n\0\"'", 5)) ==
           std::string::npos;
}

void ReadEverything(const std::string& section, const std::string& key) {
    platform::GetPrivateProfileString(section, key, "default ", 260, kFile);
    platform::GetPrivateProfileString(section, key, "", 3, kFile);
    platform::GetPrivateProfileInt(section, key, 5, kFile);
    const std::wstring wideSection = platform::AnsiToWide(section), wideKey = platform::AnsiToWide(key);
    platform::GetPrivateProfileStringW(wideSection, wideKey, L"", 1024, platform::AnsiToWide(kFile));
    platform::GetPrivateProfileIntW(wideSection, wideKey, 0, platform::AnsiToWide(kFile));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::ScopedWorkFolder work;
    const std::vector<std::string> parts = fuzz::SplitParts(fuzz::AsText(data, size), 4);
    const std::string& file = parts[0];
    const std::string& section = parts[1];
    const std::string& key = parts[2];
    const std::string& value = parts[3];
    testsupport::WriteFile(work.path() / kFile, file);

    ReadEverything(section, key);
    ReadEverything("config", "domainurl");
    fuzz::Check(testsupport::ReadFile(work.path() / kFile) == file, "a read changed the file");

    const bool written = platform::WritePrivateProfileString(section, key, value, kFile);
    if (written && Plain(section, true) && Plain(key, true) && Plain(value, false) && value.size() < 1000) {
        const std::string back = platform::GetPrivateProfileString(section, key, "<none>", 1024, kFile);
        fuzz::Check(back == value, "a written value did not read back", back);
    }
    return 0;
}
