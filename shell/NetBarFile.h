#pragma once
// The internet-café channel file of the game folder, ini/english/NetBar.dat: one length byte, then
// that many bytes combined with NetBarKey.
#include <optional>
#include <string>

// Writes the built-in template (DAT 6086) as the game folder's NetBar.dat. False when the folder
// cannot be made, the template is missing (nothing on disk changes) or the file cannot be written.
bool WriteNetBarFile(const std::string& gameFolder);
// The channel id read back from the game folder's NetBar.dat; nothing when there is no such file.
std::optional<std::string> ReadNetBarId(const std::string& gameFolder);
