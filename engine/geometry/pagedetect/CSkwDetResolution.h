// CSkwDetResolution.h: the scan resolution of a page estimated from the size
// of its characters and snapped to a known paper format.
//
//   Estimate    CSkwDet_EstimateDpi
//   Characters  CSkwDet_IsCharacter
//   Formats     CSkwDet_SnapResolution
//
// The page is thresholded at a few levels just darker than its paper (where
// the gray histogram falls below 1, 5 and 10 % of its peak, and three
// fallbacks between the peak and the far end), its black components are
// filtered with the orientation module's character tests, and the most
// frequent character width and height are taken; the larger of the two is
// taken to be 32 pixels at 300 dpi. The pass whose components are most
// clearly text (many of them, with width and height modes apart) wins.
// Character sizes vary with the font, so the estimate is only good to a
// third or so; the page's aspect ratio is then checked against letter,
// legal, A5 / A4 / A3, two card sizes and a set of long narrow forms, and
// where it and the estimated length fit one, the resolution becomes the one
// that makes the page exactly that size.
//
// An 11 x 17 inch (tabloid) rule is not part of the format table: the ratio
// range once given for it (17 / 11 - 0.025 to 17 / 11.5 + 0.025) is empty, so
// it could never apply.
#pragma once

#include <cstdint>

#include "engine/core/base/EngineRecords.h"
#include "engine/core/toolkit/Components.h"
#include "engine/recognition/orient/CAOrient.h"

// The resolution the work images are declared at, and the character size
// (pixels) taken to be typical at it.
constexpr int32_t DPI_ESTIMATE_WORK_DPI = 300;
constexpr int32_t DPI_ESTIMATE_CHARACTER = 32;
// Character sizes counted in the size histograms: 1 to this - 1 pixels.
constexpr int32_t DPI_ESTIMATE_SIZES = 100;
// A paper format that would put the page outside these resolutions does not
// fit it: no scan is that coarse or that fine.
constexpr int32_t DPI_ESTIMATE_LEAST_DPI = 50;
constexpr int32_t DPI_ESTIMATE_MOST_DPI = 2400;

// The character test of a component of work (1-bit, declared 300 dpi) with
// the orientation settings' component filters: the least pixel count, width
// and height (at 200 dpi), the largest width / height ratio, the largest
// size against the page, the ink share, the elongation and slant limits and
// the run profile. rowProfile and columnProfile hold work's height and
// width of 16-bit counters. *valid 1 with *width and *height the box's size
// when accepted, else 0 (all three cleared first). Returns 0, or -1 when a
// profile is missing.
EngineStatus CSkwDet_IsCharacter(const ComponentItem& item, const OrientSettings& orient,
                                 EngineImage work, uint16_t* rowProfile, uint16_t* columnProfile,
                                 int32_t* width, int32_t* height, int32_t* valid);

// The resolution after the paper-format rules for a page of pageWidth x
// pageHeight pixels (after deskew) at the estimated resolution; textFlag 1
// when the characters were taller than wide. Snapping to p x q inches gives
// trunc((S / p + L / q) / 2 + 0.5) with S and L the shorter and longer page
// side; a page that fits no rule, or has a side below 1 pixel, keeps the
// estimate. So does a snap outside DPI_ESTIMATE_LEAST_DPI ..
// DPI_ESTIMATE_MOST_DPI: the strip, card and form rules have no lower bound
// on the page's size, and a few-pixel strip taken for a 2.25-inch one would
// make the page a few dots per inch (and every later scaling to a target
// resolution enlarge it as many times).
int32_t CSkwDet_SnapResolution(int32_t estimate, int32_t textFlag, int32_t pageWidth,
                               int32_t pageHeight);

// Estimates the resolution of *image (1-, 8- or 24-bit) inside page (the
// found page; its sides are moved in by min(dpi / 10 x dpi / 200, a sixteenth
// of its width or height)), clamps it to the image's x resolution ..
// max(600, 3 x x resolution), snaps it (CSkwDet_SnapResolution with the
// deskewed page size) and writes it into both resolutions of the image.
// orient is taken by value (its component filters are used). Returns 0; -9
// for a bad image; -1 without memory (the resolution is then unchanged);
// errors of the run and component builders as they are.
EngineStatus CSkwDet_EstimateDpi(EngineImage* image, OrientSettings orient, Tetragon page,
                                 int32_t pageWidth, int32_t pageHeight);
