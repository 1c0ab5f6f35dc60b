// A version server's reply, as the version check takes it: at most 255 bytes up to the first zero,
// classified, and for UPDATE the patch URL's version and the file name it is saved under.
#include <algorithm>
#include <cstring>
#include <filesystem>

#include "common/Helpers.h"
#include "platform/Path.h"
#include "update/GameUpdate.h"
#include "tests/fuzz/FuzzSupport.h"

namespace {

constexpr std::size_t kReplyMax = 255;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    char buffer[260] = {};
    std::memcpy(buffer, data, std::min(size, kReplyMax));
    std::string reply;
    const int result = ClassifyReply(buffer, &reply);
    fuzz::Check(result >= -1 && result <= 2, "unknown reply class");
    if (result != 1) return 0;
    const int version = ParseVersionFromUrl(reply);
    fuzz::Check(version == 0 || version == 1000 || (version >= 1001 && version <= 9998), "version out of range");
    // The staging folder takes the file only under a plain name, which stays inside it.
    const std::string name = PatchFileName(reply);
    if (!platform::IsPlainFileName(name)) return 0;
    const std::filesystem::path staged = std::filesystem::path("/game/AutoPatch/update/my/1") / name;
    fuzz::Check(staged.lexically_normal().parent_path() == "/game/AutoPatch/update/my/1",
                "a patch file name leaves the staging folder", name);
    return 0;
}
