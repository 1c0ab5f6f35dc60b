#pragma once
// The pages of the main window look transparent: each paints the piece of the skin background that
// lies under it.
#include "platform/Window.h"

// Paints hwnd's client area with the skin background from the point offset of the picture.
void PaintPageBackground(platform::HWND hwnd, platform::POINT offset);
