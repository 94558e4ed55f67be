// Stand-in for page detection's working entry until it lands: the settings,
// the enable test and the results records are the module's own
// (engine/geometry/pagedetect/); detection leaves the loaded results as they
// are and the wrapper keeps the step off while this file is compiled.
#include "engine/core/module_defaults/DefaultsCommon.h"

MODULE_STAND_IN(CSkwDet)

EngineStatus CSkwDet_DetectPage(int32_t, const OrientSettings*, PageDetectSettings*, EngineImage*,
                                PageDetectResults*, PageDetectSettings*, EngineImage*,
                                PageDetectResults*) {
    return ENGINE_OK;
}

int32_t CSkwDet_MatchScannerBkg(const SBkgDetSettings*, ColorBGR, const PageDetectResults*) {
    return 0;
}
