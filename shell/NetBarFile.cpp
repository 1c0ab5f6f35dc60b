/*
 * Writes and reads the game folder's ini/english/NetBar.dat: writing copies a built-in DAT
 * resource into it, reading takes the length-prefixed bytes back and unscrambles them.
 */
#include "shell/NetBarFile.h"

#include <cstring>
#include <vector>

#include "common/Helpers.h"
#include "common/ScrambledFile.h"
#include "platform/Path.h"

namespace {

constexpr unsigned kTemplateResource = 6086;
constexpr std::size_t kTemplateCapacity = 2048;

std::string NetBarFolder(const std::string& gameFolder) { return platform::JoinPath(gameFolder, "ini/english"); }

}  // namespace

bool WriteNetBarFile(const std::string& gameFolder) {
    if (gameFolder.empty()) return false;
    const std::string folder = NetBarFolder(gameFolder);
    if (!MakeDirs(folder)) return false;
    std::vector<char> image(kTemplateCapacity, 0);
    // One byte under the capacity is loaded, so the buffer's last zero stays and strlen stops
    // inside it.
    if (LoadDatResource(kTemplateResource, image.data(), image.size() - 1, "DAT") == 0) return false;
    // The template holds no zero byte before its end.
    return platform::ReplaceFileContents(platform::JoinPath(folder, "NetBar.dat"),
                                         std::string(image.data(), std::strlen(image.data())));
}

std::optional<std::string> ReadNetBarId(const std::string& gameFolder) {
    if (gameFolder.empty()) return std::nullopt;
    std::string bytes;
    if (platform::ReadFileBytes(platform::JoinPath(NetBarFolder(gameFolder), "NetBar.dat"), &bytes) !=
        platform::FileRead::Ok)
        return std::nullopt;
    // An empty file gives an empty id, not nothing.
    if (bytes.empty()) return std::string();
    // substr clamps to what is there: a length byte of 10 with 6 bytes after it gives 6.
    std::string id = bytes.substr(1, static_cast<unsigned char>(bytes[0]));
    XorScramble(id.data(), static_cast<int>(id.size()), NetBarKey);
    // The unscrambled id ends at its first zero byte.
    return id.substr(0, id.find('\0'));
}
