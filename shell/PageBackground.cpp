/*
 * The pages share these helpers: one paints the update rectangle from the skin background at the
 * page's offset, the other spots Enter and Escape.
 */
#include "shell/PageBackground.h"

#include "common/SkinSettings.h"
#include "ui/Compose.h"

// Only the invalid part: the page's controls elsewhere keep their pixels.
void PaintPageBackground(platform::HWND hwnd, platform::POINT offset) {
    platform::RECT dirty = platform::GetUpdateRect(hwnd);
    if (dirty.Width() > 0 && dirty.Height() > 0) {
        platform::PixelBuffer mem(dirty.Width(), dirty.Height(), 0xFF000000u);
        // The skin is read at the offset plus the dirty corner: a page at (10, 40) with dirty at
        // (5, 5) reads from (15, 45).
        compose::DrawImage(mem, 0, 0, g_pSkinBackground ? g_pSkinBackground->m_pImage.get() : nullptr,
                           offset.x + dirty.left, offset.y + dirty.top, dirty.Width(), dirty.Height());
        compose::BlitToWindow(hwnd, mem, dirty.left, dirty.top);
    }
    platform::ValidateRect(hwnd, nullptr);
}

bool IsPageEndKey(const platform::MSG* msg) {
    return msg->message == platform::WM_KEYDOWN &&
           (msg->wParam == platform::VK_RETURN || msg->wParam == platform::VK_ESCAPE);
}
