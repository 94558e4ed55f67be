// OrientGlyphs.h: which connected components the orientation nets look at,
// and how one becomes a glyph grid.
//
//   CAOrient_FilterComponent   the size, shape, ink and run-profile tests
//   CAOrient_DrawGlyph         a component drawn alone, sampled, wiped again
//   CAOrient_WhitenBox         a component's box set back to paper
//
// A character candidate is a component of about character size (scaled from
// 200 dpi), not too thin, not a filled block or a thin frame, whose principal
// axis is not a near-diagonal line, and whose rows and columns do not cross
// the component's strokes too often (a table rule, a picture). Components
// with many stroke crossings are marked complex: only the nets of scripts with
// dense characters (Chinese_Japanese, Korean) are asked about them.
#pragma once

#include <cstdint>

#include "engine/core/toolkit/Components.h"
#include "engine/core/frame/EngineRecords.h"
#include "engine/recognition/orient/OrientNets.h"

// Resolution the size limits are given at.
constexpr int32_t ORIENT_LIMITS_DPI = 200;

// The limits of the component tests, from the module's settings.
struct OrientFilterLimits {
    int32_t minPixels;            // pixel count at 200 dpi
    int32_t minWidthHeight;       // width and height at 200 dpi
    double maxWhHwRatio;          // width / height and height / width
    int32_t maxCompPageRatio;     // longer side <= image's longer side / this
    int32_t minBlacknessPerc;     // ink share of the box above this
    int32_t maxBlacknessPerc;     // and below this
    double aspectRatioKill;       // moment ratio below this: rejected
    double aspectRatioAllow;      // from this on any axis angle passes
    int32_t thrAngleDev45;        // else the axis is this far from 45 degrees
    int32_t maxTransitionsComplex;
    int32_t maxTransitionsSimple;
};

// Tests one component of image (the image its runs came from, dpi its
// horizontal resolution). rowProfile and columnProfile hold the image's
// height and width of 16-bit counters. Out: passes 1 or 0, complex 1 when
// more than a third of its rows or columns cross more than
// maxTransitionsSimple strokes. Returns 0 or the profile's error.
EngineStatus CAOrient_FilterComponent(const ComponentItem& item, EngineImage image,
                                      const OrientFilterLimits& limits, uint16_t* rowProfile,
                                      uint16_t* columnProfile, int32_t* passes, int32_t* complex);

// Draws the component's runs as 0-pixels into the white 1-bit work image,
// samples its box into the grid (OrientNet_SampleGlyph) and whitens the box
// again. Returns 0 or the drawing's error (the box whitened either way).
EngineStatus CAOrient_DrawGlyph(const ComponentItem& item, EngineImage* work,
                                uint8_t grid[ORIENT_GRID_BYTES]);

// Sets bytes left / 8 to right / 8 of rows top to bottom of the component's
// box to 0xFF.
void CAOrient_WhitenBox(const ComponentItem& item, EngineImage* work);
