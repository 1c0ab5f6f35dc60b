#pragma once
// Profile (INI) files with the behaviour of the Windows profile functions.
//
// - Section and key names are compared without regard to ASCII case (GBK second bytes are not folded);
//   white space around names, around '=' and at both ends of a value is ignored, and a value enclosed
//   in a matching pair of double or single quotes loses them. Lines starting with ';' are comments.
//   CR LF, LF and lone CR line ends are all read.
// - A missing file, section or key gives the default. A read never creates or changes a file.
// - A write replaces the value of an existing key in place (the text before the value, including the
//   key's spelling and the blanks around '=', stays), or adds the key after the last line of its
//   section, or adds the section with the key at the end of the file. Every other byte of the file
//   stays as it was; added lines take the file's line end (CR LF for a new file).
// - Section, key and value must not contain CR, LF or NUL (a key no '=', a section no ']'): such a
//   write is refused (false) instead of writing lines that the next read would take for other keys.
// - Every call is one read-modify-write under one process-wide lock; a write replaces the file
//   atomically (a temporary file in the same folder, renamed over it). A failed write leaves the old
//   file whole.
// - The wide forms use the ANSI code page (GBK) for the file's contents, as Windows does for an INI
//   file without a byte-order mark, and for the file's name, so the wide and narrow forms name the
//   same file. Files in UTF-16 are not supported.
// - Paths are given as the program holds them; '\\' separators are accepted (see Path.h NativePath).
#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

// The text that GetPrivateProfileString copies into a buffer of `size` characters: at most size - 1
// characters (0 when size is 0). The default is used when the key is absent, with trailing blanks cut.
std::string GetPrivateProfileString(std::string_view section, std::string_view key,
                                    std::string_view defaultValue, std::size_t size,
                                    std::string_view file);
std::wstring GetPrivateProfileStringW(std::wstring_view section, std::wstring_view key,
                                      std::wstring_view defaultValue, std::size_t size,
                                      std::wstring_view file);

// GetPrivateProfileInt: the value read as a decimal integer (leading blanks, one sign, digits up to the
// first other character; no digits give 0, arithmetic wraps at 32 bits). The Windows function returns
// a UINT: "-1" gives 0xFFFFFFFF, returned here as the int -1. A missing key gives defaultValue.
int GetPrivateProfileInt(std::string_view section, std::string_view key, int defaultValue,
                         std::string_view file);
int GetPrivateProfileIntW(std::wstring_view section, std::wstring_view key, int defaultValue,
                          std::wstring_view file);

// WritePrivateProfileString: sets section/key to value, creating the file, section or key as needed.
// True on success.
bool WritePrivateProfileString(std::string_view section, std::string_view key, std::string_view value,
                               std::string_view file);
bool WritePrivateProfileStringW(std::wstring_view section, std::wstring_view key,
                                std::wstring_view value, std::wstring_view file);

}  // namespace platform
