#pragma once
#include <string>

namespace testsupport {

// The SHA-256 of text as 64 lower-case hexadecimal digits, as the game client stand-in records a token.
std::string Sha256Hex(const std::string& text);

}  // namespace testsupport
