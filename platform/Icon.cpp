#include "platform/Icon.h"

#include "platform/Resource.h"

namespace platform {

namespace {
// A handle is the resource id (a 16-bit number, as resource ids are) with a mark above it, so that
// no icon is 0 and a stray number is not taken for an icon.
constexpr HICON kIconMark = 0x00010000u;
constexpr char kIconType[] = "ICON";
}  // namespace

HICON LoadIcon(UINT resourceId) {
    if (resourceId > 0xFFFF || FindResource(kIconType, resourceId).empty()) return 0;
    return kIconMark | resourceId;
}

std::span<const unsigned char> IconImage(HICON icon) {
    if ((icon & ~HICON(0xFFFF)) != kIconMark) return {};
    return FindResource(kIconType, icon & 0xFFFF);
}

}  // namespace platform
