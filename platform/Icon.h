#pragma once
// Icons, in place of LoadIcon and the icon resources: a picture of resource type "ICON" (PNG bytes,
// res/resources.txt) addressed by its numeric id. Icons are shared: loading the same id again gives
// the same handle, and an icon lives as long as the program (there is nothing to destroy).
//
// A top-level window's icon is set with WM_SETICON (wParam ICON_BIG or ICON_SMALL, lParam the
// HICON; the result is the icon it replaces) and read with WM_GETICON; the back end shows it.
#include <span>

#include "platform/WinTypes.h"

namespace platform {

inline constexpr WPARAM ICON_SMALL = 0, ICON_BIG = 1;

// The icon of resource ("ICON", resourceId); 0 when the program has no such resource.
HICON LoadIcon(UINT resourceId);
// The PNG bytes behind an icon; empty for 0 or a handle that LoadIcon did not give.
std::span<const unsigned char> IconImage(HICON icon);

}  // namespace platform
