#pragma once
// What a web login's pages hand over in their texts: "token=...&username=...", the site flag of
// the start address, and the other-login address formed with the machine id. Page texts come from
// outside: every search here is linear in the text, whatever its length or content.
#include <optional>
#include <string>
#include <string_view>

// The value after the first "key=" of the text that a '&' ends on its line (the shortest such
// value), else nullopt.
std::optional<std::string> FindValueBeforeAmpersand(std::string_view text, std::string_view key);
// The value after the first "key=" of the text that is followed by a '#' on its line, up to the
// last '#' of that line, else nullopt.
std::optional<std::string> FindValueBeforeLastHash(std::string_view text, std::string_view key);
// The value after the first "key=", up to the end of its line, else nullopt.
std::optional<std::string> FindValueToLineEnd(std::string_view text, std::string_view key);

// The ampersand form first, the hash form when it does not match.
std::optional<std::string> FindPageValue(std::string_view text, std::string_view key);
// The site flag of a start address: "siteflag=" ended by '&', else to the end of its line.
std::optional<int> FindSiteFlag(std::string_view startUrl);

// The configured other-login address with its first "%s" replaced by the machine id; every other
// character, '%' included, stays as configured.
std::string FormatOtherLoginUrl(std::string_view configured, std::string_view machineId);
