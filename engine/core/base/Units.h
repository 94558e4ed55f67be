// Units.h: the engine's units and constants, named once.
//
//   ENGINE_PI, ENGINE_DEGREES_PER_RADIAN   angles
//   ENGINE_SETTINGS_DPI, Units_ToPixels    lengths of the settings (1/200 inch)
//
// Every angle conversion of the engine takes pi as 3.141592654, the value its
// page geometry, corner maps and deskew are defined with: a closer pi would
// move results by a pixel here and there.
//
// Lengths in the settings are in 1/200 inch. One rule makes them pixels at a
// resolution: value x dpi / 200, the product in 64 bits, the quotient
// truncated toward zero. So 0 stays 0, a negative length (a signed offset or
// threshold) stays negative with the same size as its positive, and below
// 200 dpi a length shrinks by truncation (a page at 100 dpi keeps 1 pixel of
// a 3/200-inch margin). A resolution of 0 or below gives 0 pixels.
#pragma once

#include <cstdint>

constexpr double ENGINE_PI = 3.141592654;
constexpr double ENGINE_DEGREES_PER_RADIAN = 180.0 / ENGINE_PI;

// The resolution the settings' lengths are given at.
constexpr int32_t ENGINE_SETTINGS_DPI = 200;

// A settings length (1/200 inch) in pixels at dpi.
constexpr int32_t Units_ToPixels(int32_t value, int32_t dpi) {
    if (dpi <= 0) return 0;
    return static_cast<int32_t>(static_cast<int64_t>(value) * dpi / ENGINE_SETTINGS_DPI);
}
