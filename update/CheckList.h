#pragma once
// checkdownloadlist.dat: one line per file, NAME[NOTE][SIZE][CHECKSUM][FOLDER], each line ended by
// CR LF. The size and folder are decimal, the checksum (HashFile of the file) hexadecimal; the file's
// download name on the server is FOLDER/NAME.
#include <cstdint>
#include <string>
#include <string_view>

struct CheckListRecord {
    std::uint32_t checksum = 0;
    std::int32_t folder = 0;
    std::string name;
    std::string note;
    double size = 0;  // whole bytes
};

// Longest line taken (without its line end); a longer one is refused whole.
inline constexpr std::size_t kCheckListMaxLine = 1023;

// One line without its line end. False when it gives no record: empty, no '[', starting with '[',
// too long, a name that is not a plain name or a relative path inside the game folder, or a number
// that does not fit its field. A field that is missing reads as empty (its number as 0).
bool ParseCheckListLine(std::string_view line, CheckListRecord* record);

// version.dat as the resource server sends it: the version text is the body with every CR LF pair
// removed, and *number its leading decimal number (0 without digits, beyond int or with more than 255
// digits). False (outputs
// untouched) unless the text is one plain name of at most 511 bytes, since it becomes part of an
// address and of the check list's download line.
bool ParseServerVersion(const std::string& body, std::string* text, int* number);
