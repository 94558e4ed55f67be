// OrientGlyphs.h: which connected components the orientation nets look at,
// and how one becomes a glyph grid.
//
//   CAOrient_FilterComponent   the size, shape, ink and run-profile tests (in CAOrient.h,
//                              which page detection's resolution estimate also uses)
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
#include "engine/core/base/EngineRecords.h"
#include "engine/recognition/orient/CAOrient.h"
#include "engine/recognition/orient/OrientNets.h"

// Draws the component's runs as 0-pixels into the white 1-bit work image,
// samples its box into the grid (OrientNet_SampleGlyph) and whitens the box
// again. Returns 0 or the drawing's error (the box whitened either way).
EngineStatus CAOrient_DrawGlyph(const ComponentItem& item, EngineImage* work,
                                uint8_t grid[ORIENT_GRID_BYTES]);

// Sets bytes left / 8 to right / 8 of rows top to bottom of the component's
// box to 0xFF.
void CAOrient_WhitenBox(const ComponentItem& item, EngineImage* work);
