#pragma once
// The outline of a picture as a window region.
#include "platform/Region.h"
#include "platform/WinTypes.h"
#include "ui/Bitmap.h"

#include <optional>

// Every pixel of bitmap whose colour lies outside [key, key + tolerance] (per channel, clipped to
// 255) in the bitmap's pixel coordinates: one rectangle per horizontal run of such pixels per row.
// No region for a null bitmap.
std::optional<platform::Region> BitmapToRegion(const Bitmap* bitmap, platform::COLORREF key,
                                               platform::COLORREF tolerance);
