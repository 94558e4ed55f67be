// Stand-in for scanner-background detection until its own source lands: it
// makes no mask (the step is gated by the background fill, which is off).
#include <cstring>

#include "engine/core/module_defaults/DefaultsCommon.h"

MODULE_STAND_IN(CSBkgDet)

using namespace module_defaults;

EngineStatus CSBkgDet_LoadSettings(int32_t, SBkgDetSettings* s) {
    std::memset(s, 0, sizeof *s);
    return ENGINE_OK;
}

EngineStatus CSBkgDet_DetectScannerBkg(int32_t, const SBkgDetSettings*, const PageDetectResults*,
                                       EngineImage, EngineImage*, const SBkgDetSettings*,
                                       const PageDetectResults*, EngineImage, EngineImage*) {
    return ENGINE_OK;
}
