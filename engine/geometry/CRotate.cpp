// CRotate.cpp: quarter-turn rotation of a side's page by the orientation that
// orientation detection stored for that side.
//
//   CRotate_Enable        "CRotate.Enable" of the side's data store (default on)
//   CRotate_LoadSettings  the side's detected orientation, in quarter turns
//   CRotate_RotateImage   the turned page (Rotate_QuarterTurns of the toolkit)
//
// One quarter turn takes pixel (x, y) to (y, W - 1 - x): the page turns a
// quarter anticlockwise, its top row becoming the left column read from the
// bottom up; width, height and the two resolutions are exchanged.
#include "engine/geometry/CRotate.h"

#include "engine/core/base/AttributeStore.h"
#include "engine/core/base/EngineImage.h"
#include "engine/core/base/Mem.h"
#include "engine/core/base/ModuleStore.h"
#include "engine/core/toolkit/Rotate90.h"

EngineStatus CRotate_Enable(int32_t store, int32_t* enabled) {
    *enabled = 0;
    int32_t data = 0;
    EngineStatus rc = Attr_SideDataStore(store, ATTR_SIDE_CURRENT, &data);
    if (rc < 0) return rc;
    int32_t value = 1;
    rc = module_store::ReadInt(data, "CRotate.Enable", 1, &value);
    if (rc < 0) return rc;
    *enabled = value;
    return ENGINE_OK;
}

EngineStatus CRotate_LoadSettings(int32_t store, int32_t* quarterTurns) {
    *quarterTurns = 0;
    int32_t front = 0;
    EngineStatus rc = Attr_GetCurrentSide(store, &front);
    if (rc < 0) return rc;
    return module_store::ReadInt(
        store, front == 1 ? "DetectOrientation.Found.Front" : "DetectOrientation.Found.back", 0,
        quarterTurns);
}

EngineStatus CRotate_RotateImage(int32_t quarterTurns, EngineImage image, EngineImage* out) {
    Image_Clear(out);
    if (quarterTurns < 0 || quarterTurns > 3) return Engine_Error(ENGINE_BAD_ARGUMENT);
    return Rotate_QuarterTurns(image, out, quarterTurns);
}
