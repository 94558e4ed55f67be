// GeometryChecks.h: the input check that the geometry modules share before
// they touch a page's rows.
#pragma once

#include <cstdint>

#include "engine/core/base/EngineImage.h"

// Codes of the shared input check.
enum : int32_t {
    GEOMETRY_BAD_RESOLUTION = -3,   // a resolution below 1
    GEOMETRY_BAD_SIZE = -4,         // a width or height below 1
    GEOMETRY_SHORT_STRIDE = -5,     // a stride too small for the width
};

// 0 for a page whose rows can be read; -3, -4 or -5 as above; -9 for a record
// that is no readable image (bad kind or missing rows).
inline EngineStatus Geometry_CheckImage(const EngineImage& image) {
    if (image.xDpi <= 0 || image.yDpi <= 0) return GEOMETRY_BAD_RESOLUTION;
    if (image.width <= 0 || image.height <= 0) return GEOMETRY_BAD_SIZE;
    const int64_t needed =
        image.bits == 1 ? (int64_t(image.width) + 7) / 8 : int64_t(image.channels) * image.width;
    if (image.stride < needed) return GEOMETRY_SHORT_STRIDE;
    if (!Image_IsValid(image)) return ENGINE_BAD_ARGUMENT;
    return ENGINE_OK;
}
