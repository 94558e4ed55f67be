// Page-level image routines between the toolkit and the modules.
//
//   Page_CorrectAspectDpi        resamples the lower resolution up to the higher
//   Page_Desharpen               repairs one- and two-pixel steps beside sharpened edges
//   Page_ScannerBackgroundMask   1-bit mask of the scanner background around the page
//   Page_FillScannerBackground   paints the masked pixels
//   Tone_LevelStretch            light-and-neutral pixel test
//   Page_ContentBounds, Page_SplitContentColumns, Page_SplitContentRows
//                                split a marked region into two tighter rectangles
//
// Rectangles are four int32 in the order left, top, right, bottom, inclusive.
#pragma once

#include <cstdint>

#include "engine/core/base/EngineImage.h"

// 3 when the two resolutions are equal (nothing made); 0 with dest filled at
// the higher resolution in both directions; negative codes from allocation.
EngineStatus Page_CorrectAspectDpi(EngineImage src, EngineImage* dest);

// Edge-step repair of target, with the edges found on the source (or on a gray
// rendering of it). The deskew wrapper passes step 80, flatness 128 and
// tolerance 32. -9 for a size mismatch or a 1-bit image.
EngineStatus Page_Desharpen(EngineImage src, EngineImage* target, int32_t step, int32_t flatness,
                            int32_t tolerance);

// A 1-bit mask (set: background) of the pixels within the colour bounds (or
// pure black) that are connected to the image border, grown by growth pixels;
// with the contour test a page whose background runs are implausible gets an
// empty mask. The mask record must be empty.
EngineStatus Page_ScannerBackgroundMask(int32_t contourTest, int32_t growth, EngineImage image,
                                        const uint8_t* lower, const uint8_t* upper, int32_t contourPercent,
                                        EngineImage* mask);

// Paints the masked pixels of target with colour (colour[0] for 8-bit; 1-bit
// targets are ORed with the mask). A mask of another size is scaled by the
// ratio of the widths, its indices kept inside the mask.
void Page_FillScannerBackground(EngineImage mask, const uint8_t* colour, EngineImage* target);

// 1 when the three channel values are light and neutral for the levels.
int32_t Tone_LevelStretch(uint8_t first, uint8_t second, uint8_t third, uint8_t high, uint8_t low,
                          uint8_t margin);

// Splits the marked (value 255) pixels of an 8-bit region by the gap that frees
// most area, columns or rows; found 1 with rectangles A and B when it exceeds
// the minimum. 0 or -1.
EngineStatus Page_ContentBounds(EngineImage image, int32_t left, int32_t top, int32_t right, int32_t bottom,
                                int64_t minimum, int32_t* rectA, int32_t* rectB, int32_t* found);
EngineStatus Page_SplitContentColumns(EngineImage image, int32_t left, int32_t top, int32_t right,
                                      int32_t bottom, int64_t minimum, int32_t* rectA, int32_t* rectB,
                                      int32_t* found, int64_t* bestArea);
EngineStatus Page_SplitContentRows(EngineImage image, int32_t left, int32_t top, int32_t right, int32_t bottom,
                                   int64_t minimum, int32_t* rectA, int32_t* rectB, int32_t* found,
                                   int64_t* bestArea);
