// Resize.h: reduction, enlargement and resampling of engine images.
//
//   Box reduction   Reduce_ByFactor, Reduce_By2, Reduce_By3, Reduce_By4, Reduce_By6,
//                   Reduce_WithMask
//   1-bit           Reduce_BitonalSubsample2, Reduce_BitonalBy2, Reduce_BitonalByFactor,
//                   Enlarge_BitonalByFactor, Enlarge_BitonalBy2, Enlarge_BitonalBy4
//   Enlargement     Enlarge_By2
//   Resampling      Resize_ShrinkColumns, Resize_EnlargeColumns, Resize_ShrinkRows,
//                   Resize_EnlargeRows, Resize_ToSize, Resize_EqualizeBitonalDpi
//   Paste           Image_Paste
//
// Sources are taken by value; outputs are records the caller owns and frees
// with Image_Free. Results: 0, or a negative EngineStatus.
#pragma once

#include <cstdint>

#include "engine/core/base/EngineRecords.h"

// keep 0 drops partial cells at the right and bottom; keep 1 averages the
// in-image pixels of those cells.
EngineStatus Reduce_ByFactor(EngineImage src, EngineImage* out, int32_t factor, int32_t keep);
EngineStatus Reduce_By2(EngineImage src, EngineImage* out, int32_t keep);
EngineStatus Reduce_By3(EngineImage src, EngineImage* out, int32_t keep);
EngineStatus Reduce_By4(EngineImage src, EngineImage* out, int32_t keep);
EngineStatus Reduce_By6(EngineImage src, EngineImage* out, int32_t keep);
// Only pixels whose mask bit is 1 count; a cell without any gives 0 and a
// cleared bit in the output mask.
EngineStatus Reduce_WithMask(EngineImage src, EngineImage mask, EngineImage* out,
                             EngineImage* outMask, int32_t factor, int32_t keep);

EngineStatus Reduce_BitonalSubsample2(EngineImage src, EngineImage* out);
// A 2x2 cell is white when at least three of its pixels are white.
EngineStatus Reduce_BitonalBy2(EngineImage src, EngineImage* out);
// Factor 3 and more: a cell is black when more than half its pixels are.
EngineStatus Reduce_BitonalByFactor(EngineImage src, EngineImage* out, int32_t factor);

EngineStatus Enlarge_By2(EngineImage src, EngineImage* out);
// out->width and out->height may hold a requested size: kept when within one
// factor step above factor x size.
EngineStatus Enlarge_BitonalByFactor(EngineImage src, EngineImage* out, int32_t factor);
EngineStatus Enlarge_BitonalBy2(EngineImage src, EngineImage* out);
EngineStatus Enlarge_BitonalBy4(EngineImage src, EngineImage* out);

// Area-average resampling of 8-bit and 24-bit (3 or 4 channel) images.
EngineStatus Resize_ShrinkColumns(EngineImage src, int32_t newWidth, EngineImage* out);
EngineStatus Resize_EnlargeColumns(EngineImage src, int32_t newWidth, EngineImage* out);
EngineStatus Resize_ShrinkRows(EngineImage src, int32_t newHeight, EngineImage* out);
EngineStatus Resize_EnlargeRows(EngineImage src, int32_t newHeight, EngineImage* out);
EngineStatus Resize_ToSize(EngineImage src, int32_t newWidth, int32_t newHeight, EngineImage* out);
// Repeats rows of a 1-bit image so that its vertical resolution equals its
// horizontal one: -6 for other depths, -3 when yDpi is not below xDpi.
EngineStatus Resize_EqualizeBitonalDpi(EngineImage src, EngineImage* out);


// Copies src into dest with its top-left pixel at (column, row), 1-bit images
// at any bit offset (the destination's other bits kept); -9 when it does not
// fit or bits, channels or resolutions differ.
EngineStatus Image_Paste(EngineImage src, EngineImage* dest, int32_t column, int32_t row);
