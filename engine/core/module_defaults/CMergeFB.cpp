// Stand-in for the front and back merge until its own source lands: never
// enabled; the largest paper is US legal (8.5 x 14 inches).
#include <cstring>

#include "engine/core/module_defaults/DefaultsCommon.h"

using namespace module_defaults;

MODULE_DEFAULT_OFF(CMergeFB)

EngineStatus CMergeFB_LoadSettings(int32_t, MergeFBSettings* s) {
    s->maxPaperWidth = 8.5;
    s->maxPaperHeight = 14.0;
    return ENGINE_OK;
}

EngineStatus CMergeFB_MergeSides(const MergeFBSettings*, EngineImage, EngineImage, EngineImage*,
                                 int32_t* fx, int32_t* fy, int32_t* bx, int32_t* by) {
    *fx = *fy = *bx = *by = 0;
    return ENGINE_OK;
}
