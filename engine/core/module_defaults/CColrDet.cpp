// Stand-in for colour detection until its own source lands: never enabled.
#include <cstring>

#include "engine/core/module_defaults/DefaultsCommon.h"

using namespace module_defaults;

// Gives a zeroed detection result whatever the image holds. The caller carries that result to
// CColrDet_SaveResults, which stores one field of it.
MODULE_DEFAULT_OFF(CColrDet)

EngineStatus CColrDet_LoadSettings(int32_t, ColrDetSettings* s, int32_t) {
    std::memset(s, 0, sizeof *s);
    return ENGINE_OK;
}

EngineStatus CColrDet_DetectColor(EngineImage, const PageDetectResults*, const ColrDetSettings*,
                                  ColrDetResult* result) {
    std::memset(result, 0, sizeof *result);
    return ENGINE_OK;
}

EngineStatus CColrDet_SaveResults(int32_t store, const ColrDetResult* result) {
    // Only the decision reaches the store; the rest of the result is lost unless the caller keeps
    // it.
    return Attr_SetInt(store, "ColorDetect.Color.Decision.Int", ATTR_PROPERTY, result->decision);
}
