#pragma once
// What the main window's pages share: they look transparent (each paints the piece of the skin
// background that lies under it), and Enter and Escape on them never close the main window.
#include "platform/Message.h"
#include "platform/Window.h"

// A key press that the pages swallow: Enter or Escape.
bool IsPageEndKey(const platform::MSG* msg);

// Paints hwnd's client area with the skin background from the point offset of the picture.
void PaintPageBackground(platform::HWND hwnd, platform::POINT offset);
