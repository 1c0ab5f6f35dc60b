#include "platform/Profile.h"

namespace platform {

std::string GetPrivateProfileString(std::string_view, std::string_view, std::string_view defaultValue,
                                    std::size_t, std::string_view) {
    return std::string(defaultValue);
}
std::wstring GetPrivateProfileStringW(std::wstring_view, std::wstring_view, std::wstring_view defaultValue,
                                      std::size_t, std::wstring_view) {
    return std::wstring(defaultValue);
}
int GetPrivateProfileInt(std::string_view, std::string_view, int defaultValue, std::string_view) {
    return defaultValue;
}
int GetPrivateProfileIntW(std::wstring_view, std::wstring_view, int defaultValue, std::wstring_view) {
    return defaultValue;
}
bool WritePrivateProfileString(std::string_view, std::string_view, std::string_view, std::string_view) {
    return false;
}
bool WritePrivateProfileStringW(std::wstring_view, std::wstring_view, std::wstring_view, std::wstring_view) {
    return false;
}

}  // namespace platform
