// ToolkitServices.cpp: the page modules' names for shared toolkit routines.
#include "engine/core/toolkit/ToolkitServices.h"

#include <algorithm>

#include "engine/core/toolkit/ComponentFilters.h"
#include "engine/core/toolkit/Geom.h"
#include "engine/core/toolkit/PageRoutines.h"

namespace {

// Saturates instead of wrapping: 300 becomes 255 and -5 becomes 0, where a bare cast would turn
// 300 into 44 and make a bright level dark.
uint8_t Level(int32_t v) { return static_cast<uint8_t>(std::clamp(v, 0, 255)); }

}  // namespace

int32_t Tone_IsLightNeutral(int32_t red, int32_t green, int32_t blue, int32_t white,
                            int32_t lightGray, int32_t margin) {
    // The margin is clamped like the colour levels, so a negative one acts as 0 and one above 255
    // acts as 255.
    return Tone_LevelStretch(Level(red), Level(green), Level(blue), Level(white), Level(lightGray),
                             Level(margin));
}

int32_t Color_IsNearWhite(int32_t red, int32_t green, int32_t blue, int32_t white,
                          int32_t lightGray, int32_t spread) {
    // The spread takes the margin's place, so equal arguments give the same answer under either
    // name.
    return Tone_IsLightNeutral(red, green, blue, white, lightGray, spread);
}

EngineStatus BlockMap_BestSplit(EngineImage map, int32_t left, int32_t top, int32_t right,
                                int32_t bottom, int32_t limit, int32_t firstBox[4],
                                int32_t secondBox[4], int32_t* split) {
    // Unlike the colour tests, nothing is clamped here: the area and limit go on as given.
    return Page_ContentBounds(map, left, top, right, bottom, limit, firstBox, secondBox, split);
}

// The tetragon arrives as a copy, so out may point at the caller's own source tetragon.
void Tetra_RotateQuarter(int32_t width, int32_t height, int32_t angle, Tetragon t, Tetragon* out) {
    Tetra_QuarterTurn(width, height, angle, t, out);
}

EngineStatus Bits_CleanupWithMasks(EngineImage* image, int32_t minSize, int32_t minSlantArea,
                                   double aspectLimit, double angle) {
    // The caller's own record is handed on, not a copy, and the status comes back unchanged.
    return Bits_CleanupComponents(image, minSize, minSlantArea, aspectLimit, angle);
}
