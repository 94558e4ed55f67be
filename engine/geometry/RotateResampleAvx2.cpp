// RotateResampleAvx2.cpp: the wide (AVX2) forms of the bilinear spans (see
// RotateResampleAvx2.h): 16 output pixels a group, the packed forms'
// 16-bit arithmetic lane by lane.
//
// A colour group's 48 channel values are three registers of 16 lanes in the
// rows' own order (pixel v / 3, channel v % 3): the taps of eight
// consecutive pixels are consecutive bytes, so each tap is one widening load
// and no shuffle separates the channels; each lane takes its pixel's phases.
// Where the group crosses into the next row pair, every tap of the lanes
// below is taken from the pair one row down before the one interpolation.
#include "engine/geometry/RotateResampleAvx2.h"

#if defined(CPU_WIDE_FORMS)

#include <immintrin.h>

namespace {

constexpr int32_t kFracBits = 14;
constexpr int32_t kOne = 1 << kFracBits;
constexpr int32_t kGroup = 16;

#define WIDE_INLINE inline __attribute__((always_inline))

WIDE_INLINE __m256i Widen(const uint8_t* p) {
    return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

// The low 16 bits of the positions p + i d of lanes whose pixel index is
// i: the phase bits of each lane's position; stepping a group adds 16 d.
WIDE_INLINE __m256i Positions16(uint32_t p, int32_t d, __m256i pixel) {
    return _mm256_add_epi16(_mm256_set1_epi16(int16_t(p & 0xFFFF)),
                            _mm256_mullo_epi16(pixel, _mm256_set1_epi16(int16_t(uint32_t(d) & 0xFFFF))));
}

// How the group from (x, y) falls on the source: false unless its 16
// positions lie on consecutive columns and over at most two neighbouring
// rows. *row is the upper row; bit k of *lower is set when position k lies
// on the row below it. rowsLo and rowsHi hold the 16 positions' y.
WIDE_INLINE bool Fits(uint32_t x, int32_t dx, uint32_t y, int32_t dy, __m256i rowsLo, __m256i rowsHi, int32_t* row,
                      uint32_t* lower) {
    const uint32_t x15 = x + uint32_t(kGroup - 1) * uint32_t(dx), y15 = y + uint32_t(kGroup - 1) * uint32_t(dy);
    if ((int32_t(x15) >> kFracBits) - (int32_t(x) >> kFracBits) != kGroup - 1) return false;
    const int32_t r0 = int32_t(y) >> kFracBits, r15 = int32_t(y15) >> kFracBits;
    if (r0 == r15) {
        *row = r0;
        *lower = 0;
        return true;
    }
    if (r15 - r0 != 1 && r0 - r15 != 1) return false;
    *row = r0 < r15 ? r0 : r15;
    const __m256i top = _mm256_set1_epi32(*row);
    const int lo = _mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpgt_epi32(_mm256_srai_epi32(rowsLo, kFracBits), top)));
    const int hi = _mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpgt_epi32(_mm256_srai_epi32(rowsHi, kFracBits), top)));
    *lower = uint32_t(lo) | (uint32_t(hi) << 8);
    return true;
}

// The bilinear values of 16 lanes whose top-left taps start at t (upper
// row) and b (row below), the top-right taps `right` bytes on; lanes in
// `low` take their taps one row further down (b and below). px and py are
// the lanes' positions' low bits.
WIDE_INLINE __m256i Lanes(const uint8_t* t, const uint8_t* b, const uint8_t* below, int32_t right, __m256i low,
                          bool anyLow, __m256i px, __m256i py) {
    __m256i tl = Widen(t), tr = Widen(t + right), bl = Widen(b), br = Widen(b + right);
    if (anyLow) {
        tl = _mm256_blendv_epi8(tl, bl, low);
        tr = _mm256_blendv_epi8(tr, br, low);
        bl = _mm256_blendv_epi8(bl, Widen(below), low);
        br = _mm256_blendv_epi8(br, Widen(below + right), low);
    }
    const __m256i fx64 = _mm256_and_si256(px, _mm256_set1_epi16(0x3FC0));   // the phase times 64
    const __m256i fy2 = _mm256_and_si256(_mm256_srli_epi16(py, 7), _mm256_set1_epi16(0x7F));   // half the phase
    const __m256i left = _mm256_add_epi16(_mm256_slli_epi16(tl, 6),
                                          _mm256_srai_epi16(_mm256_mullo_epi16(_mm256_sub_epi16(bl, tl), fy2), 1));
    const __m256i rightV = _mm256_add_epi16(_mm256_slli_epi16(tr, 6),
                                            _mm256_srai_epi16(_mm256_mullo_epi16(_mm256_sub_epi16(br, tr), fy2), 1));
    const __m256i v = _mm256_add_epi16(_mm256_srai_epi16(left, 2), _mm256_mulhi_epi16(_mm256_sub_epi16(rightV, left), fx64));
    return _mm256_srai_epi16(_mm256_add_epi16(v, _mm256_set1_epi16(8)), 4);
}

// The lanes whose pixel's bit is set in lower (a group's pixel bits).
WIDE_INLINE __m256i LowerLanes(__m256i lower, __m256i bit) {
    return _mm256_cmpeq_epi16(_mm256_and_si256(lower, bit), bit);
}

// The 16 positions' y from y as two registers of eight.
WIDE_INLINE void RowPositions(uint32_t y, int32_t dy, __m256i* lo, __m256i* hi) {
    *lo = _mm256_add_epi32(_mm256_set1_epi32(int32_t(y)),
                           _mm256_mullo_epi32(_mm256_set1_epi32(dy), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7)));
    *hi = _mm256_add_epi32(*lo, _mm256_set1_epi32(int32_t(8u * uint32_t(dy))));
}

// Pixel indices and their bits of the 48 lanes of a colour group: lane v of
// register c belongs to pixel (16 c + v) / 3.
struct ColorLanes {
    alignas(32) int16_t index[3][kGroup];
    alignas(32) int16_t bit[3][kGroup];
    ColorLanes() {
        for (int c = 0; c < 3; ++c)
            for (int v = 0; v < kGroup; ++v) {
                index[c][v] = int16_t((kGroup * c + v) / 3);
                bit[c][v] = int16_t(uint16_t(1u << index[c][v]));
            }
    }
};

const ColorLanes kColorLanes;

WIDE_INLINE __m256i Load(const int16_t* p) { return _mm256_load_si256(reinterpret_cast<const __m256i*>(p)); }

// Where a group's 16 positions fall on the source.
struct GroupPlace {
    int32_t column;    // the first position's column
    int32_t row;       // the upper row of the group's row pairs
    uint32_t lower;    // bit k: position k lies on the row below `row`
    uint32_t behind;   // bit k: position k lies one column left of column + k
};

// A group that Fits refuses as the wide forms still take it: on
// consecutive columns but for one column taken twice (a step below one
// pixel: the positions from the repeat on lie one column behind; never at
// the source's first column, whose left neighbour the form reads), over at
// most two neighbouring rows. False for any other group.
WIDE_INLINE bool PlaceBehind(uint32_t x, int32_t dx, uint32_t y, int32_t dy, GroupPlace* place) {
    __m256i rowsLo, rowsHi;
    RowPositions(y, dy, &rowsLo, &rowsHi);
    const uint32_t x15 = x + uint32_t(kGroup - 1) * uint32_t(dx), y15 = y + uint32_t(kGroup - 1) * uint32_t(dy);
    const int32_t c0 = int32_t(x) >> kFracBits, columns = (int32_t(x15) >> kFracBits) - c0;
    if (columns != kGroup - 2 || c0 < 1) return false;
    place->column = c0;
    const __m256i index = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    const __m256i xsLo = _mm256_add_epi32(_mm256_set1_epi32(int32_t(x)), _mm256_mullo_epi32(_mm256_set1_epi32(dx), index));
    const __m256i xsHi = _mm256_add_epi32(xsLo, _mm256_set1_epi32(int32_t(8u * uint32_t(dx))));
    const __m256i wantLo = _mm256_add_epi32(_mm256_set1_epi32(c0), index);
    const __m256i wantHi = _mm256_add_epi32(wantLo, _mm256_set1_epi32(8));
    const int lo = _mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpgt_epi32(wantLo, _mm256_srai_epi32(xsLo, kFracBits))));
    const int hi = _mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpgt_epi32(wantHi, _mm256_srai_epi32(xsHi, kFracBits))));
    place->behind = uint32_t(lo) | (uint32_t(hi) << 8);
    const int32_t r0 = int32_t(y) >> kFracBits, r15 = int32_t(y15) >> kFracBits;
    place->lower = 0;
    if (r0 == r15) {
        place->row = r0;
        return true;
    }
    if (r15 - r0 != 1 && r0 - r15 != 1) return false;
    place->row = r0 < r15 ? r0 : r15;
    const __m256i top = _mm256_set1_epi32(place->row);
    const int below = _mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpgt_epi32(_mm256_srai_epi32(rowsLo, kFracBits), top)));
    const int belowHi = _mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpgt_epi32(_mm256_srai_epi32(rowsHi, kFracBits), top)));
    place->lower = uint32_t(below) | (uint32_t(belowHi) << 8);
    return true;
}

// The taps of 16 lanes from p, kStep bytes a pixel, for a group that takes
// a column twice: the left tap at p and the right one a pixel on, but the
// pair one pixel to the left in the lanes in `behind`. The group's last
// register reads its right taps from the 16 bytes at p (its last pixel is
// behind), so no byte past the group's last right tap is read.
template <int kStep, bool kLast>
WIDE_INLINE void Taps(const uint8_t* p, __m256i behind, __m256i* left, __m256i* right) {
    *left = Widen(p);
    if constexpr (kLast)
        *right = _mm256_cvtepu8_epi16(_mm_srli_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), kStep));
    else
        *right = Widen(p + kStep);
    *right = _mm256_blendv_epi8(*right, *left, behind);
    *left = _mm256_blendv_epi8(*left, Widen(p - kStep), behind);
}

// Interpolate's values for a group that takes a column twice: lanes in
// `behind` take the taps one pixel to the left, lanes in `low` one row down.
template <int kStep, bool kLast>
WIDE_INLINE __m256i LanesBehind(const uint8_t* t, const uint8_t* b, const uint8_t* below, __m256i low, bool anyLow,
                          __m256i behind, __m256i px, __m256i py) {
    __m256i tl, tr, bl, br;
    Taps<kStep, kLast>(t, behind, &tl, &tr);
    Taps<kStep, kLast>(b, behind, &bl, &br);
    if (anyLow) {
        __m256i ll, lr;
        Taps<kStep, kLast>(below, behind, &ll, &lr);
        tl = _mm256_blendv_epi8(tl, bl, low);
        tr = _mm256_blendv_epi8(tr, br, low);
        bl = _mm256_blendv_epi8(bl, ll, low);
        br = _mm256_blendv_epi8(br, lr, low);
    }
    const __m256i fx64 = _mm256_and_si256(px, _mm256_set1_epi16(0x3FC0));   // the phase times 64
    const __m256i fy2 = _mm256_and_si256(_mm256_srli_epi16(py, 7), _mm256_set1_epi16(0x7F));   // half the phase
    const __m256i left = _mm256_add_epi16(_mm256_slli_epi16(tl, 6),
                                          _mm256_srai_epi16(_mm256_mullo_epi16(_mm256_sub_epi16(bl, tl), fy2), 1));
    const __m256i right = _mm256_add_epi16(_mm256_slli_epi16(tr, 6),
                                           _mm256_srai_epi16(_mm256_mullo_epi16(_mm256_sub_epi16(br, tr), fy2), 1));
    const __m256i v = _mm256_add_epi16(_mm256_srai_epi16(left, 2), _mm256_mulhi_epi16(_mm256_sub_epi16(right, left), fx64));
    return _mm256_srai_epi16(_mm256_add_epi16(v, _mm256_set1_epi16(8)), 4);
}

// One colour group's 48 bytes at target.
WIDE_INLINE void ColorGroupAt(const uint8_t* const* rows, const GroupPlace& g, const __m256i bit[3], const __m256i px[3],
                            const __m256i py[3], uint8_t* target) {
    const int32_t at = 3 * g.column;
    const uint8_t* t = rows[g.row] + at;
    const uint8_t* b = rows[g.row + 1] + at;
    const bool anyLow = g.lower != 0;
    const uint8_t* below = anyLow ? rows[g.row + 2] + at : b;
    const __m256i low = _mm256_set1_epi16(int16_t(g.lower)), behind = _mm256_set1_epi16(int16_t(g.behind));
    const __m256i v0 = LanesBehind<3, false>(t, b, below, LowerLanes(low, bit[0]), anyLow, LowerLanes(behind, bit[0]),
                                                px[0], py[0]);
    const __m256i v1 = LanesBehind<3, false>(t + 16, b + 16, below + 16, LowerLanes(low, bit[1]), anyLow,
                                                LowerLanes(behind, bit[1]), px[1], py[1]);
    const __m256i v2 = LanesBehind<3, true>(t + 32, b + 32, below + 32, LowerLanes(low, bit[2]), anyLow,
                                               LowerLanes(behind, bit[2]), px[2], py[2]);
    const __m256i first = _mm256_permute4x64_epi64(_mm256_packus_epi16(v0, v1), 0xD8);
    const __m256i last = _mm256_permute4x64_epi64(_mm256_packus_epi16(v2, v2), 0xD8);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(target), first);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(target + 32), _mm256_castsi256_si128(last));
}

// One plane group's 16 bytes at target.
WIDE_INLINE void PlaneGroupAt(const uint8_t* const* rows, const GroupPlace& g, __m256i bit, __m256i px, __m256i py,
                            uint8_t* target) {
    const uint8_t* t = rows[g.row] + g.column;
    const uint8_t* b = rows[g.row + 1] + g.column;
    const bool anyLow = g.lower != 0;
    const uint8_t* below = anyLow ? rows[g.row + 2] + g.column : b;
    const __m256i out = LanesBehind<1, true>(t, b, below, LowerLanes(_mm256_set1_epi16(int16_t(g.lower)), bit), anyLow,
                                                LowerLanes(_mm256_set1_epi16(int16_t(g.behind)), bit), px, py);
    const __m256i bytes = _mm256_permute4x64_epi64(_mm256_packus_epi16(out, out), 0xD8);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(target), _mm256_castsi256_si128(bytes));
}

}  // namespace

int32_t CSkwCorr_BilinearColorAvx2(int32_t count, const uint8_t* const* rows, uint32_t x, int32_t dx, uint32_t y,
                                   int32_t dy, uint8_t* target) {
    if (dx <= 0 || dx > kOne || count < kGroup) return 0;
    const ColorLanes& lanes = kColorLanes;
    const __m256i bit0 = Load(lanes.bit[0]), bit1 = Load(lanes.bit[1]), bit2 = Load(lanes.bit[2]);
    __m256i px0 = Positions16(x, dx, Load(lanes.index[0])), py0 = Positions16(y, dy, Load(lanes.index[0]));
    __m256i px1 = Positions16(x, dx, Load(lanes.index[1])), py1 = Positions16(y, dy, Load(lanes.index[1]));
    __m256i px2 = Positions16(x, dx, Load(lanes.index[2])), py2 = Positions16(y, dy, Load(lanes.index[2]));
    const __m256i stepX = _mm256_set1_epi16(int16_t((uint32_t(dx) * kGroup) & 0xFFFF));
    const __m256i stepY = _mm256_set1_epi16(int16_t((uint32_t(dy) * kGroup) & 0xFFFF));
    const __m256i stepRows = _mm256_set1_epi32(int32_t(uint32_t(dy) * kGroup));
    __m256i rowsLo, rowsHi;
    RowPositions(y, dy, &rowsLo, &rowsHi);
    int32_t i = 0;
    for (; i + kGroup <= count; i += kGroup, x += kGroup * uint32_t(dx), y += kGroup * uint32_t(dy)) {
        int32_t row = 0;
        uint32_t lower = 0;
        if (Fits(x, dx, y, dy, rowsLo, rowsHi, &row, &lower)) {
            const int32_t at = 3 * (int32_t(x) >> kFracBits);
            const uint8_t* t = rows[row] + at;
            const uint8_t* b = rows[row + 1] + at;
            const bool anyLow = lower != 0;
            const uint8_t* below = anyLow ? rows[row + 2] + at : b;
            const __m256i low = _mm256_set1_epi16(int16_t(lower));
            const __m256i v0 = Lanes(t, b, below, 3, LowerLanes(low, bit0), anyLow, px0, py0);
            const __m256i v1 = Lanes(t + 16, b + 16, below + 16, 3, LowerLanes(low, bit1), anyLow, px1, py1);
            const __m256i v2 = Lanes(t + 32, b + 32, below + 32, 3, LowerLanes(low, bit2), anyLow, px2, py2);
            const __m256i first = _mm256_permute4x64_epi64(_mm256_packus_epi16(v0, v1), 0xD8);
            const __m256i last = _mm256_permute4x64_epi64(_mm256_packus_epi16(v2, v2), 0xD8);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(target + 3 * i), first);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(target + 3 * i + 32), _mm256_castsi256_si128(last));
        } else {
            break;
        }
        px0 = _mm256_add_epi16(px0, stepX);
        px1 = _mm256_add_epi16(px1, stepX);
        px2 = _mm256_add_epi16(px2, stepX);
        py0 = _mm256_add_epi16(py0, stepY);
        py1 = _mm256_add_epi16(py1, stepY);
        py2 = _mm256_add_epi16(py2, stepY);
        rowsLo = _mm256_add_epi32(rowsLo, stepRows);
        rowsHi = _mm256_add_epi32(rowsHi, stepRows);
    }
    return i;
}

int32_t CSkwCorr_BilinearPlaneAvx2(int32_t count, const uint8_t* const* rows, uint32_t x, int32_t dx, uint32_t y,
                                   int32_t dy, uint8_t* target) {
    if (dx <= 0 || dx > kOne || count < kGroup) return 0;
    const __m256i pixel = _mm256_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    const __m256i pixelBit = _mm256_setr_epi16(1, 2, 4, 8, 16, 32, 64, 128, 256, 512, 1024, 2048, 4096, 8192, 16384,
                                               int16_t(-32768));
    __m256i px = Positions16(x, dx, pixel), py = Positions16(y, dy, pixel);
    const __m256i stepX = _mm256_set1_epi16(int16_t((uint32_t(dx) * kGroup) & 0xFFFF));
    const __m256i stepY = _mm256_set1_epi16(int16_t((uint32_t(dy) * kGroup) & 0xFFFF));
    const __m256i stepRows = _mm256_set1_epi32(int32_t(uint32_t(dy) * kGroup));
    __m256i rowsLo, rowsHi;
    RowPositions(y, dy, &rowsLo, &rowsHi);
    int32_t i = 0;
    for (; i + kGroup <= count; i += kGroup, x += kGroup * uint32_t(dx), y += kGroup * uint32_t(dy)) {
        int32_t row = 0;
        uint32_t lower = 0;
        if (Fits(x, dx, y, dy, rowsLo, rowsHi, &row, &lower)) {
            const int32_t ix = int32_t(x) >> kFracBits;
            const uint8_t* t = rows[row] + ix;
            const uint8_t* b = rows[row + 1] + ix;
            const bool anyLow = lower != 0;
            const uint8_t* below = anyLow ? rows[row + 2] + ix : b;
            const __m256i out = Lanes(t, b, below, 1, LowerLanes(_mm256_set1_epi16(int16_t(lower)), pixelBit), anyLow,
                                      px, py);
            const __m256i bytes = _mm256_permute4x64_epi64(_mm256_packus_epi16(out, out), 0xD8);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(target + i), _mm256_castsi256_si128(bytes));
        } else {
            break;
        }
        px = _mm256_add_epi16(px, stepX);
        py = _mm256_add_epi16(py, stepY);
        rowsLo = _mm256_add_epi32(rowsLo, stepRows);
        rowsHi = _mm256_add_epi32(rowsHi, stepRows);
    }
    return i;
}

bool CSkwCorr_BilinearColorBehindAvx2(const uint8_t* const* rows, uint32_t x, int32_t dx, uint32_t y, int32_t dy,
                                      uint8_t* target) {
    GroupPlace g;
    if (!PlaceBehind(x, dx, y, dy, &g)) return false;
    __m256i bit[3], px[3], py[3];
    for (int c = 0; c < 3; ++c) {
        bit[c] = Load(kColorLanes.bit[c]);
        px[c] = Positions16(x, dx, Load(kColorLanes.index[c]));
        py[c] = Positions16(y, dy, Load(kColorLanes.index[c]));
    }
    ColorGroupAt(rows, g, bit, px, py, target);
    return true;
}

bool CSkwCorr_BilinearPlaneBehindAvx2(const uint8_t* const* rows, uint32_t x, int32_t dx, uint32_t y, int32_t dy,
                                      uint8_t* target) {
    GroupPlace g;
    if (!PlaceBehind(x, dx, y, dy, &g)) return false;
    const __m256i pixel = _mm256_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    const __m256i bit = _mm256_setr_epi16(1, 2, 4, 8, 16, 32, 64, 128, 256, 512, 1024, 2048, 4096, 8192, 16384,
                                          int16_t(-32768));
    PlaneGroupAt(rows, g, bit, Positions16(x, dx, pixel), Positions16(y, dy, pixel), target);
    return true;
}

#endif  // CPU_WIDE_FORMS
