// CAOrient.h: automatic orientation: its records and entry points as the frame and its
// wrapper (engine/core/modules/CAOrientWrapper.cpp) use them. The module adds fields of
// its own after the listed ones; entries answer 0 or a negative module code.
#pragma once

#include <cstdint>

#include "engine/core/frame/EngineRecords.h"

struct OrientSettings {
    int32_t enabled;
    char netFolder[256];
};

struct OrientResult {
    int32_t orientation;         // quarter turns, 0 to 3
    int32_t confidence;
};

EngineStatus CAOrient_Enable(int32_t store, int32_t* enabled);

EngineStatus CAOrient_LoadSettings(int32_t store, OrientSettings* settings, const char* folder);

EngineStatus CAOrient_DetectOrientation(int32_t twoSides, const OrientSettings* s1,
                                        Tetragon page1, EngineImage image1, OrientResult* r1,
                                        const OrientSettings* s2, Tetragon page2,
                                        EngineImage image2, OrientResult* r2);

EngineStatus CAOrient_SaveResults(int32_t store, int32_t orientation, int32_t confidence,
                                  int32_t front);

EngineStatus CAOrient_FreeNets();
