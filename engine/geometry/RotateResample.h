// RotateResample.h: the image arithmetic of deskew and crop correction:
// rotation of 8-bit planes by any angle with bilinear or bicubic
// interpolation, the colour and 1-bit pages around it, and the paint outside
// the detected page.
//
//   Weights      CSkwCorr_BuildBicubicTable
//   Planes       CSkwCorr_ClipSpan, CSkwCorr_RotatePlane
//   Row kernels  CSkwCorr_PrepareRow, CSkwCorr_BilinearSpan, CSkwCorr_BicubicSpan
//   Pages        CSkwCorr_RotateResampled, CSkwCorr_RotateBitonalResampled
//   Outside      CSkwCorr_FillOutsidePage, CSkwCorr_FillOutsidePageBitonal
//
// Positions are fixed point in 1/16384 pixel (14 fraction bits): the integer
// part is P >> 14, the 8-bit phase (P >> 6) & 255. A row of output pixels
// steps through the source by constant increments, so a whole row costs two
// additions a pixel before the interpolation. Planes of 2^17 pixels or more
// in either direction are refused: their positions would not fit 31 bits.
//
// Interpolation, with tL, tR, bL, bR the four source values around a
// position and fx, fy its phases (every division a floor, as arithmetic
// shifts give it):
//   bilinear  L = 64 tL + (bL - tL)(fy / 2) / 2, R likewise,
//             v = L / 4 + (R - L) 64 fx / 65536, value = (v + 8) / 16
//   bicubic   each of the four rows around the position r = (sum of the
//             four taps times their weights of fx + 32) / 64, then
//             value = (sum of r times the weights of fy + 32) / 64
// both saturated to 0..255. The plain form computes one pixel at a time, the
// packed form eight at once and the wide form (bilinear) 16 at once, with the
// same 16-bit arithmetic, so every form gives the same bytes on every
// processor.
#pragma once

#include <cstdint>

#include "engine/core/base/EngineImage.h"

enum RotateMode : int32_t {
    ROTATE_BILINEAR = 1,
    ROTATE_BICUBIC = 3,
};

// The largest plane side the fixed-point positions cover (exclusive).
constexpr int32_t ROTATE_MAX_SIDE = 1 << 17;

// Bytes a caller's buffer for the weight table needs: five arrays of 1024
// 16-bit weights and the slack to its first 8-byte boundary.
constexpr int32_t ROTATE_BICUBIC_TABLE_BYTES = 5 * 1024 * 2 + 8;

// Builds the 256-phase bicubic table (64 times the cubic-convolution kernel
// of parameter -1) at the buffer's first 8-byte boundary and returns it:
// arrays 0 to 3 hold the weight of taps -1, 0, +1, +2 of phase b four times at
// 4b..4b+3; array 4 holds the four weights of phase b at 4b..4b+3.
int16_t* CSkwCorr_BuildBicubicTable(void* buffer);

// The first and last output column (0..count - 1) whose position
// (x0 + i dx, y0 + i dy) lies inside the window [lo, hi] on both axes (exact
// integer stepping); false when there is none.
bool CSkwCorr_ClipSpan(int64_t x0, int64_t dx, int64_t y0, int64_t dy, int64_t xLo, int64_t xHi,
                       int64_t yLo, int64_t yHi, int32_t count, int32_t* first, int32_t* last);

// Rotates an 8-bit plane into result (allocated, 8-bit, of the output size).
// Output pixel (i, j) takes the source value at
//   x = f + (i - h) cos theta / sx + (j - l) sin theta / sy,
//   y = g - (i - h) sin theta / sx + (j - l) cos theta / sy
// (theta in degrees); positions outside the mode's source window take fill,
// which is written as given. table (256 bytes or null) maps every source byte
// first. 0; -1 no memory; -9 a bad plane, a plane too large for the fixed
// point, a zero scale or another mode.
EngineStatus CSkwCorr_RotatePlane(EngineImage source, EngineImage* result, float theta, float sx, float sy,
                                  float f, float g, float h, float l, uint8_t fill, const uint8_t* table,
                                  int32_t mode);

// Row kernels of CSkwCorr_RotatePlane. rows holds one pointer per source row.
// PrepareRow copies count bytes through the table (or as they are).
void CSkwCorr_PrepareRow(int32_t count, const uint8_t* source, const uint8_t* table, uint8_t* target);
void CSkwCorr_BilinearSpan(int32_t count, const uint8_t* const* rows, int32_t x, int32_t dx, int32_t y,
                           int32_t dy, uint8_t* target);
void CSkwCorr_BicubicSpan(int32_t count, const uint8_t* const* rows, int32_t x, int32_t dx, int32_t y,
                          int32_t dy, uint8_t* target, const int16_t* weights);

// The resampled correction of an 8-bit or colour page: output pixel (i, j)
// samples the source at TL + i (cos a, sin a) + j (-sin a, cos a), TL the
// use-page top-left corner, a the angle (degrees). Colour pages rotate each
// of their three planes (with fill byte 0, 1 or 2); fast 1 rotates the outer
// two at half resolution. result (empty) gets width x height, the source's
// bits, channels and resolutions. 0 or a negative code (result empty).
EngineStatus CSkwCorr_RotateResampled(EngineImage source, EngineImage* result, double angle, Tetragon usePage,
                                      int32_t width, int32_t height, const uint8_t fill[3], const uint8_t* table,
                                      int32_t mode, int32_t fast);

// The same for a 1-bit page, through an 8-bit 0/255 page; a pixel is set when
// its resampled value is 128 or more.
EngineStatus CSkwCorr_RotateBitonalResampled(EngineImage source, EngineImage* result, double angle,
                                             Tetragon usePage, int32_t width, int32_t height,
                                             const uint8_t fill[3], const uint8_t* table, int32_t mode);

// Paints outside the four sides of the page tetragon: 2 pixels into the page
// beside the left and right sides, 3 rows and 2 pixels along the top and
// bottom. Nothing for deskew type 0. The 1-bit form fills with set bits when
// the fill's green byte is not 0, else with cleared bits.
void CSkwCorr_FillOutsidePage(const uint8_t fill[3], EngineImage* image, int32_t deskewType, Tetragon page);
void CSkwCorr_FillOutsidePageBitonal(const uint8_t fill[3], EngineImage* image, int32_t deskewType,
                                     Tetragon page);
