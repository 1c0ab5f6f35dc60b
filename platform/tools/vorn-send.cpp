// vorn-send: sends one public code to the running launcher's main window, as the operator's other
// programs do. The launcher publishes its window in the registry (HKEY_LOCAL_MACHINE\SOFTWARE\Brennic,
// value PellLoginHandle); this reads that value and sends through the published window's socket.
//
//   vorn-send CODE [WPARAM [LPARAM]]    CODE: a number (1123, 0x463) or WM_USER+N (WM_USER+99)
//
// Exit status: 0 the launcher accepted the code, 1 it refused it or could not be reached, 2 bad
// arguments or no published value.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "platform/Message.h"
#include "platform/PublishedWindow.h"
#include "platform/Registry.h"

namespace {

constexpr char kKey[] = "SOFTWARE\\Brennic";
constexpr char kValue[] = "PellLoginHandle";

std::optional<long long> ParseInteger(const std::string& text) {
    if (text.empty()) return std::nullopt;
    errno = 0;
    char* end = nullptr;
    long long value = std::strtoll(text.c_str(), &end, 0);
    if (errno != 0 || *end != '\0') return std::nullopt;
    return value;
}

// "WM_USER", "WM_USER+N" or a plain number; only values a message code can have.
std::optional<platform::UINT> ParseCode(const std::string& text) {
    const std::string user = "WM_USER";
    std::optional<long long> value;
    if (text == user) value = platform::WM_USER;
    else if (text.rfind(user + "+", 0) == 0) {
        if (auto offset = ParseInteger(text.substr(user.size() + 1)); offset && *offset >= 0) value = platform::WM_USER + *offset;
    } else {
        value = ParseInteger(text);
    }
    if (!value || *value < 0 || *value > 0xFFFF) return std::nullopt;
    return platform::UINT(*value);
}

std::optional<platform::DWORD> PublishedValue() {
    platform::RegKey key;
    if (platform::RegOpenKeyEx(platform::HKEY_LOCAL_MACHINE, kKey, platform::KEY_READ, &key) != 0) return std::nullopt;
    std::uint32_t value = 0;
    if (platform::RegQueryDword(key, kValue, &value) != 0) return std::nullopt;
    return value;
}

int Usage() {
    std::fprintf(stderr, "usage: vorn-send CODE [WPARAM [LPARAM]]   (CODE: a number or WM_USER+N)\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argc > 4) return Usage();
    auto code = ParseCode(argv[1]);
    auto wParam = argc > 2 ? ParseInteger(argv[2]) : std::optional<long long>(0);
    auto lParam = argc > 3 ? ParseInteger(argv[3]) : std::optional<long long>(0);
    if (!code || !wParam || !lParam) return Usage();
    auto value = PublishedValue();
    if (!value) {
        std::fprintf(stderr, "vorn-send: no launcher window is published (%s\\%s)\n", kKey, kValue);
        return 2;
    }
    if (!platform::SendToPublishedWindow(*value, *code, platform::WPARAM(*wParam), platform::LPARAM(*lParam))) {
        std::fprintf(stderr, "vorn-send: the launcher did not accept code %u\n", *code);
        return 1;
    }
    return 0;
}
