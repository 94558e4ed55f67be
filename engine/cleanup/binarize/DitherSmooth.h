// DitherSmooth.h: printed halftones and dithered areas found block by block
// and blurred before binarisation.
//
//   CBinarize_SmoothDither        the whole step: find, clean, blur
//   CBinarize_FindDitherBlocks    8 x 8 blocks with many level crossings
//   CBinarize_CleanDitherBlocks   large areas kept, grown, small ones and holes settled
#pragma once

#include <cstdint>

#include "engine/core/base/EngineImage.h"

constexpr int32_t DITHER_BLOCK = 8;   // pixels per block side; one mask pixel per block

// Blurs the dither areas of source (8-bit gray or 24-bit colour) into target,
// an image of the same geometry that already holds a copy of the source:
// every pixel off the page's border whose block lies in a dither area becomes
// the 1-2-1 weighted mean of its 3 x 3 window; everything else is left as it
// is. A 1-bit source or a page of at most 8 rows is left alone. Returns 0, -9
// when the target's geometry differs, -1 when the block masks cannot be
// allocated (target unchanged), or a failing status of the cleaning (the
// blur then used the mask as far as it was cleaned).
EngineStatus CBinarize_SmoothDither(EngineImage source, EngineImage* target);

// Marks, in the block masks (1-bit, ceil(width / 8) x ceil(height / 8), set
// to 1 by the caller), every whole 8 x 8 block of source with more than 24
// upward level crossings 0 in strong and with more than 14 0 in weak. A block
// whose values span 20 or less has no crossing. Nothing is marked for a 1-bit
// source or a page of at most 8 rows. Returns 0, or -9 for masks of another
// size or depth.
EngineStatus CBinarize_FindDitherBlocks(EngineImage source, EngineImage* strong, EngineImage* weak);

// Leaves the final dither mask in strong: the weak areas that touch a strong
// area more than 3 blocks wide or tall, grown by one block, without areas or
// holes smaller than half an inch in both directions (the masks' resolution
// is the page's divided by 8). Returns 0, -9 for masks that differ, -1
// without memory.
EngineStatus CBinarize_CleanDitherBlocks(EngineImage* strong, EngineImage weak);
