// CodecRowsAvx2.h: the wide (AVX2) forms of the image files' row
// conversions (CodecRowsAvx2.cpp, built only where CPU_WIDE_FORMS is
// defined). Each converts a leading part of the row and returns how many
// pixels (bytes for the inversion) it did; the caller finishes the row.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/core/toolkit/CpuFeatures.h"   // CPU_WIDE_FORMS

namespace codec {

// Ten pixels a step: each 128-bit half of the register holds five whole
// pixels and one byte more (the halves load from byte 0 and byte 15 of the
// step), one byte shuffle turns both, and the halves are stored in that
// order, so the first half's sixteenth byte, stored as read, is then
// overwritten by the second half's first pixel; the second half's last byte
// is stored as read too and the next step starts on it. src and dst are the
// same row or rows that do not overlap.
size_t SwapRedBlueAvx2(const uint8_t* src, uint8_t* dst, size_t pixels);
// 32 bytes a step.
size_t InvertBytesAvx2(const uint8_t* src, uint8_t* dst, size_t bytes);

}  // namespace codec
