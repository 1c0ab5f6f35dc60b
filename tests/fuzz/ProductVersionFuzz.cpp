// The product version record of a file in the game folder (the Flash control a patch may bring):
// the text after the first "ProductVersion=" up to a zero byte or line end, cut to fit its 260-byte
// buffer, and the major number before its first comma.
#include <cstring>
#include <limits>

#include "common/GameDirectory.h"
#include "tests/fuzz/FuzzSupport.h"

namespace {

constexpr std::size_t kBuffer = 260;

std::string ExpectedVersion(std::string_view bytes) {
    constexpr std::string_view kMarker = "ProductVersion=";
    const std::size_t at = bytes.find(kMarker);
    if (at == std::string_view::npos) return {};
    std::string_view text = bytes.substr(at + kMarker.size());
    text = text.substr(0, text.find_first_of(std::string_view("\0\r\n", 3)));
    return std::string(text.substr(0, kBuffer - 1));
}

// The leading number of the text before the first comma as atoi reads it; false beyond int.
bool MajorNumber(const std::string& version, int* major) {
    const std::size_t comma = version.find(',');
    *major = 0;
    if (comma == std::string::npos) return true;
    std::size_t i = 0;
    while (i < comma && std::strchr(" \t\n\v\f\r", version[i]) != nullptr) ++i;
    const bool negative = i < comma && version[i] == '-';
    if (i < comma && (version[i] == '-' || version[i] == '+')) ++i;
    long long value = 0;
    for (; i < comma && version[i] >= '0' && version[i] <= '9'; ++i) {
        value = value * 10 + (version[i] - '0');
        if (value > std::numeric_limits<int>::max()) return false;
    }
    *major = static_cast<int>(negative ? -value : value);
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::ScopedWorkFolder work;
    const std::string bytes(fuzz::AsText(data, size));
    const std::string path = (work.path() / "Flash.ocx").string();
    testsupport::WriteFile(path, bytes);

    char version[kBuffer];
    std::memset(version, '#', sizeof version);
    version[0] = '\0';
    GetFileProductVersion(path, version);
    const std::string expected = ExpectedVersion(bytes);
    fuzz::Check(std::memchr(version, '\0', sizeof version) != nullptr && version == expected,
                "the product version differs from the file's record", version);

    int major = 0;
    if (MajorNumber(expected, &major))
        fuzz::Check(FlashVersionNumber(path) == major, "the major version differs from the record's", expected);
    return 0;
}
