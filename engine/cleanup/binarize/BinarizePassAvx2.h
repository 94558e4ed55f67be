// BinarizePassAvx2.h: the wide (AVX2) form of the pass's assembly of the
// output rows (BinarizePassAvx2.cpp, built only where CPU_WIDE_FORMS is
// defined); it gives the plain form's bits.
#pragma once

#include <cstdint>

#include "engine/core/toolkit/CpuFeatures.h"   // CPU_WIDE_FORMS

// The whole groups of 32 pixels of a row from its first: a pixel is black
// (bit 0) where its decision d is 128 (decided black), or 0 (undecided) and
// its value v lies below its level, the text level where the picture mask
// row m is null or its byte is 0xFF, else the picture level (both 0..255).
// Writes the output bytes o[x / 8] and returns the first pixel left.
int32_t Binarize_AssembleRowAvx2(const uint8_t* d, const uint8_t* v, const uint8_t* m, int32_t textLevel,
                                 int32_t pictureLevel, int32_t w, uint8_t* o);
