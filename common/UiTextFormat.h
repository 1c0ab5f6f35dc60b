#pragma once
// UI texts read from the skin document are used as printf formats. A text is used as a format only
// when each of its conversions fits the argument its callers pass at that place.
#include <optional>
#include <span>
#include <string>
#include <string_view>

enum class FormatArg { Int, UInt64, Double, String };

// The text made ready for this system's printf (Windows length prefixes such as I64 become ll) when
// every conversion fits the argument at its place (fewer conversions than arguments is fine);
// nullopt when any does not: too many conversions, a wrong type or length, %n, '*', positional
// arguments, a width or precision of more than three digits, or an unknown or cut-off conversion.
std::optional<std::string> FitFormat(std::string_view text, std::span<const FormatArg> args);
