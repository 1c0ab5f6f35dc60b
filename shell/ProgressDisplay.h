#pragma once
// What the download page shows for a progress record: the patch download's per-file progress, the
// whole-client download's progress and the file being unpacked. Pure functions of the record, the
// overall base and weight and the UI texts, so that the handlers only put the result on screen.
#include <cstdint>
#include <cstdio>
#include <span>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "common/UiTextFormat.h"

struct NnProgress;
struct ResProgressMessage;

// A UI text used as a printf format with args; empty when the text does not fit the arguments.
template <class... Args>
std::string FormatUiText(const std::string& text, Args... args) {
    [[maybe_unused]] auto kind = [](auto a) {
        using T = decltype(a);
        if constexpr (std::is_same_v<T, const char*>) return FormatArg::String;
        else if constexpr (std::is_floating_point_v<T>) return FormatArg::Double;
        // std::uint64_t is unsigned long here: any unsigned 64-bit count fills %llu or %I64u.
        else if constexpr (std::is_unsigned_v<T> && sizeof(T) == 8) return FormatArg::UInt64;
        else return FormatArg::Int;
    };
    const FormatArg kinds[] = {kind(args)..., FormatArg::Int};
    std::optional<std::string> format = FitFormat(text, std::span<const FormatArg>(kinds, sizeof...(Args)));
    if (!format) return {};
    int n = std::snprintf(nullptr, 0, format->c_str(), args...);
    if (n <= 0) return {};
    std::vector<char> out(std::size_t(n) + 1);
    std::snprintf(out.data(), out.size(), format->c_str(), args...);
    return std::string(out.data(), std::size_t(n));
}

// Shown while the downloads' writes find the disk full; they go on once there is room again.
inline constexpr const char* kDiskFullText = "Disk full: free some space and the download goes on.";

struct BarView {
    int pos = 0;
    std::string text;
};

// The patch download (WM_USER+300): the bar and the time label. overall: the version-by-version
// road shows base + percent * weight / 100. While the disk is full the bar says so, with no time
// left. Nothing for a percent outside 0 to 100.
struct DownloadView {
    BarView bar;
    std::string time;
};
std::optional<DownloadView> ViewDownloadProgress(const NnProgress& record, bool overall, int base, int weight);
// The whole-client download (WM_USER+122); nothing for a percent outside 0 to 100.
std::optional<BarView> ViewResDownloadProgress(const ResProgressMessage& record);
// The file being unpacked (WM_USER+301): the unpack text with the name after the last separator.
std::string ViewUnpackProgress(const std::string& path);
