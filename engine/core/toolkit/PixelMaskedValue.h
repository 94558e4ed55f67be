// The gray value the mask thresholding compares, shared by its plain form
// (Pixel.cpp) and its wide form (PixelAvx2.cpp); each file compiles its own
// copy with its own flags.
#pragma once

#include <cstdint>

namespace {

// The gray value of a pixel of Step bytes: 8-bit as it is, colour weighted.
template <int Step>
inline int MaskedValue(const uint8_t* p) {
    if constexpr (Step == 1) return p[0];
    else return (11 * p[1] + 3 * p[2] + 2 * p[0]) >> 4;
}

}  // namespace
