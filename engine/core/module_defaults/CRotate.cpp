// Stand-in for the quarter-turn rotation module until its own source lands:
// never enabled; the detected orientation of the current side is read as
// the module reads it, and the turn is the toolkit's.
#include "engine/core/toolkit/Rotate90.h"
#include <cstring>

#include "engine/core/module_defaults/DefaultsCommon.h"

using namespace module_defaults;

MODULE_DEFAULT_OFF(CRotate)

EngineStatus CRotate_LoadSettings(int32_t store, int32_t* turns) {
    int32_t front = 0;
    EngineStatus rc = Attr_GetCurrentSide(store, &front);
    if (rc < 0) return rc;
    return ReadInt(store, front == 1 ? "DetectOrientation.Found.Front" : "DetectOrientation.Found.back",
                   0, turns);
}

EngineStatus CRotate_RotateImage(int32_t turns, EngineImage image, EngineImage* out) {
    return Rotate_QuarterTurns(image, out, turns);
}
