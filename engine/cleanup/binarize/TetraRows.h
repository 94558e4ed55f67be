// TetraRows.h: the rows and row ranges of a working tetragon that the
// binariser's samplers walk.
//
//   TetraRows_Top, TetraRows_Bottom, TetraRows_Range
#pragma once

#include <algorithm>
#include <cstdint>

#include "engine/core/toolkit/Geom.h"

// The first row of t: the smaller of its two top y values (truncated), at least 0.
inline int32_t TetraRows_Top(const Tetragon& t) {
    return std::max(0, static_cast<int32_t>(std::min(t.tlY, t.trY)));
}

// The end of t's rows: the larger of its two bottom y values (truncated), at
// most the image height.
inline int32_t TetraRows_Bottom(const Tetragon& t, int32_t height) {
    return std::min(height, static_cast<int32_t>(std::max(t.blY, t.brY)));
}

// Row y's range of t clipped to columns 0..width - 1; false when the row
// misses the image.
inline bool TetraRows_Range(const Tetragon& t, int32_t y, int32_t width, int32_t* first, int32_t* last) {
    Tetra_RowRange(y, t, first, last);
    *first = std::max(*first, 0);
    *last = std::min(*last, width - 1);
    return *first <= *last;
}
