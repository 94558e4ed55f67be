// PlaneBinarize.h: binarisation of one 8-bit plane by local contrast.
//
//   CBinarize_BinarizePlane
//
// The plane (the weighted gray image or one colour channel) may first have
// its clipped highlights tamed and be smoothed; its contrast level is fixed
// or measured from its neighbour differences; the row converter then decides
// the edge pixels, and advanced clarity may raise the level on a speckled
// page and convert again. The decision map it returns is what the driver
// assembles into the page's 1-bit image.
#pragma once

#include <cstdint>

#include "engine/cleanup/binarize/CBinarize.h"

// Decision-map values: local contrast decided nothing (or a border row), it
// decided black, it decided white.
constexpr uint8_t BINARIZE_UNDECIDED = 0;
constexpr uint8_t BINARIZE_DECIDED_BLACK = 128;
constexpr uint8_t BINARIZE_DECIDED_WHITE = 255;

// Binarises one plane by local contrast.
//   settings        the side's record (step, oversaturation, smoothing,
//                   edge aggressiveness, advanced clarity, contrast fit)
//   smallest, largest  the allowed range of an automatic level for this plane
//   orient          orientation settings for advanced clarity (may be null)
//   plane           8-bit; changed in place by the highlight compression
//                   when "CBinarize.Darken_Oversaturated.Bool" is on
//   t               the working tetragon (the page moved inwards)
//   pictureMask     optional 1-bit, 0 marks pictures; bkgMask optional
//                   1-bit, 1 marks scanner background (null or no rows: none)
//   contrast        in: 0..255 fixed, anything else automatic; out: the
//                   level used (a fixed level mapped first with advanced
//                   clarity on; the level advanced clarity raised it to)
//   gradient        out: the gradient level given to the converter
//   decisions       out, empty on entry: 8-bit map of the plane's size,
//                   BINARIZE_UNDECIDED / _DECIDED_BLACK / _DECIDED_WHITE,
//                   undecided in the first and last three rows
//   result          out, empty on entry: the converter's 1-bit result
//   smoothed        out, empty on entry: the smoothed plane, or a view of
//                   plane when smoothing is off (Image_Free releases nothing)
// The caller frees the three outputs, also after a failure. Returns 0, -9
// for a plane that is not 8-bit or an output that is not empty, or the first
// failing step's status.
EngineStatus CBinarize_BinarizePlane(const BinarizeSettings* settings, int32_t smallest, int32_t largest,
                                     const OrientSettings* orient, EngineImage* plane, Tetragon t,
                                     const EngineImage* pictureMask, const EngineImage* bkgMask,
                                     int32_t* contrast, int32_t* gradient, EngineImage* decisions,
                                     EngineImage* result, EngineImage* smoothed);
