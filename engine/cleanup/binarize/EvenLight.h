// EvenLight.h: light that falls off strongly across a page, evened out
// before binarisation.
//
//   Binarize_LightFallOff, Binarize_EvenLight
//
// Page detection models the light on the paper (CSkwDet_AnalyseIllumination:
// a quadratic surface per channel through paper samples). Where that light
// falls below BINARIZE_STRONG_FALL_OFF of its brightest inside the page, the
// fixed levels of binarisation see the paper of the dark part as ink and turn
// it solid black. Binarisation then works on a copy divided by the surface:
// every value v of channel c at (x, y) becomes v x top_c / surface_c(x, y),
// top_c being the brightest the surface reaches inside the page. Dividing
// keeps the ink's contrast with its paper where the light is dim, which
// adding the missing light would not. Gentler shading is left to the local
// levels of the binariser.
#pragma once

#include <cstdint>

#include "engine/core/base/EngineImage.h"
#include "engine/core/base/EngineRecords.h"

// The least share of the brightest light that is no strong fall-off.
constexpr double BINARIZE_STRONG_FALL_OFF = 0.6;

// The light's darkest inside the page as a share of its brightest (1.0 for
// even light), from the model of an 8- or 24-bit image; 1.0 when the light
// cannot be modelled (too few paper samples, a 1-bit image). *model gets the
// model when it is given. Returns 0, or -1 without memory.
EngineStatus Binarize_LightFallOff(EngineImage image, Tetragon page, double* share, struct IlluminationModel* model);

// When the light on an 8- or 24-bit page falls off strongly, *even gets a new
// copy of the image with the light divided out and *evened 1; otherwise *even
// is left empty and *evened 0. Returns 0, or -1 without memory (nothing
// allocated then).
EngineStatus Binarize_EvenLight(EngineImage image, Tetragon page, EngineImage* even, int32_t* evened);
