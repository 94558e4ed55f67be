// CHoleFil.h: punch-hole fill: its records and entry points as the frame and its wrapper
// (engine/core/modules/CHoleFilWrapper.cpp) use them. Entries answer 0 or a negative
// module code.
#pragma once

#include <cstdint>

#include "engine/core/base/EngineRecords.h"

// Local background colours looked for round one hole, at most.
constexpr int32_t HOLE_FILL_MAX_LOCAL = 8;

// The fill's settings, in this order; lengths in 1/300 inch.
struct HoleFilSettings {
    int32_t stepInDist;         // samples only inside the page shrunk by this
    int32_t deltaDiameter;      // added to a round hole's diameter (painted disc, sampling gap)
    int32_t rectMargin;         // a rectangular hole's painted area grows by this on every side
    int32_t fillType;           // 2: round holes from several local colours with rim texture
    int32_t localBkgCountPerc;  // a further local colour counts from this percent of the first's frequency
    int32_t maxNumLocalBkg;     // local colours looked for, 1 to HOLE_FILL_MAX_LOCAL
    int32_t bkgCoOccPerc;       // two colours co-occur in more than this percent of 360 directions
    int32_t smoothDist;         // radial reach (pixels) of the direction analysis and rim jitter, at least 1
};

static_assert(sizeof(HoleFilSettings) == 8 * 4);

using HoleFillSettings = HoleFilSettings;

// enabled = "ZMT.Fill.Holes.Enable" of the current side's data store (default 0).
EngineStatus CHoleFil_Enable(int32_t store, int32_t* enabled);

// Every key with its default, read through the current side's data store;
// "Max_Num_Local_Bkg" held to 1..8 and "Smooth_Dist" to at least 1. 0 or the
// first store error.
EngineStatus CHoleFil_LoadSettings(int32_t store, HoleFilSettings* settings);

// Paints every hole of kind 1 or 2 in the image, in place, with the page
// colours around it (samples from inside the page outline shrunk by the
// step-in). 0 (also with no holes), -3 for a resolution below 1, -4 for a
// width or height below 1, -5 for a stride too small for the width, -9 for a
// missing argument or an unknown depth, -1 when a histogram cannot be
// allocated (nothing painted).
EngineStatus CHoleFil_FillHoles(const HoleFilSettings* settings, Tetragon page,
                                const HolesInfo* holes, EngineImage* image);
