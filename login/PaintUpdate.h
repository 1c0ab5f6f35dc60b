#pragma once
// Copies a window's composed picture to the screen only where the window is invalid: the layer
// paints a parent over its children's places, so a parent that copied its whole picture would
// wipe children that are not repainted after it.
#include "platform/Window.h"

// Copies the part of picture (the client area's composition) that lies in the window's update
// area, the whole picture when nothing is invalid, and validates the window.
void BlitUpdateArea(platform::HWND hwnd, const platform::PixelBuffer& picture);
