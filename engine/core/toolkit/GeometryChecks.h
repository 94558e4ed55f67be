// GeometryChecks.h: the input check that the geometry modules share before
// they touch a page's rows.
#pragma once

#include <cstdint>

#include "engine/core/base/EngineImage.h"

// 0 for a page whose rows can be read; else ENGINE_BAD_RESOLUTION (below 1),
// ENGINE_BAD_SIZE (a width or height below 1), ENGINE_STRIDE_TOO_SMALL, or
// ENGINE_BAD_ARGUMENT for a record that is no readable image (bad kind or
// missing rows).
inline EngineStatus Geometry_CheckImage(const EngineImage& image) {
    if (image.xDpi <= 0 || image.yDpi <= 0) return ENGINE_BAD_RESOLUTION;
    if (image.width <= 0 || image.height <= 0) return ENGINE_BAD_SIZE;
    const int64_t needed =
        image.bits == 1 ? (int64_t(image.width) + 7) / 8 : int64_t(image.channels) * image.width;
    if (image.stride < needed) return ENGINE_STRIDE_TOO_SMALL;
    if (!Image_IsValid(image)) return ENGINE_BAD_ARGUMENT;
    return ENGINE_OK;
}
