// Small helpers shared by the toolkit's source files (not part of the engine's
// interface): row access, 1-bit pixel access and argument checks.
#pragma once

#include <cstdint>

#include "engine/core/base/EngineImage.h"
#include "engine/core/toolkit/Geom.h"
#include "engine/core/base/Mem.h"

namespace toolkit {

inline uint8_t* Row(const EngineImage& im, int32_t y) { return im.rows[y]; }

// Bit of column x of a 1-bit row (nonzero: white).
inline int GetBit(const uint8_t* row, int32_t x) { return (row[x >> 3] >> (7 - (x & 7))) & 1; }
inline void SetBit(uint8_t* row, int32_t x) { row[x >> 3] |= uint8_t(0x80u >> (x & 7)); }
inline void ClearBit(uint8_t* row, int32_t x) { row[x >> 3] &= uint8_t(~(0x80u >> (x & 7))); }
inline void PutBit(uint8_t* row, int32_t x, bool white) {
    if (white)
        SetBit(row, x);
    else
        ClearBit(row, x);
}

// Bytes of a row that hold pixels.
inline int32_t PixelBytes(const EngineImage& im) {
    if (im.bits == 1) return (im.width + 7) / 8;
    return im.width * (im.bits == 8 ? 1 : im.channels);
}

inline bool IsBitonal(const EngineImage& im) { return im.bits == 1; }
inline bool IsReadable(const EngineImage& im) { return Image_IsValid(im); }

inline bool SameGeometry(const EngineImage& a, const EngineImage& b) {
    return a.width == b.width && a.height == b.height;
}

// Row range of a tetragon at row y: first and last column (9999 / -9999 when
// the row misses the outline).
inline void RowRange(const Tetragon& t, int32_t y, int32_t* first, int32_t* last) {
    Tetra_RowRange(y, t, first, last);
}

inline int32_t ClampInt(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : (v > hi ? hi : v); }

}  // namespace toolkit
