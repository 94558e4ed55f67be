// ColorAvx2.cpp: the colour-to-gray rows compiled for AVX2 and vectorised by
// the compiler (see ColorAvx2.h). Built with the wide forms' flags and
// -ftree-vectorize; the integer steps are the plain loop's, so the bytes are
// the same; only the interleaved channel loads and the lanes differ.
#include "engine/core/toolkit/ColorAvx2.h"

#if defined(CPU_WIDE_FORMS)

void Color_GrayRowsAvx2(const GrayWeights& w, int32_t channels, const uint8_t* const* src, uint8_t* const* dest,
                        int32_t height, int32_t width) {
    GrayRows(w, channels, src, dest, height, width);
}

#endif  // CPU_WIDE_FORMS
