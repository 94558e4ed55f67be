// Stand-in for deskew and crop correction until its own source lands: never
// enabled; the correction is a plain copy.
#include "engine/core/frame/EngineImage.h"
#include <cstring>

#include "engine/core/module_defaults/DefaultsCommon.h"

using namespace module_defaults;

MODULE_DEFAULT_OFF(CSkwCorr)

EngineStatus CSkwCorr_LoadSettings(int32_t, double, SkwCorrSettings* s) {
    std::memset(s, 0, sizeof *s);
    s->fillColor = ColorBGR{255, 255, 255};
    return ENGINE_OK;
}

EngineStatus CSkwCorr_CorrectImage(const SkwCorrSettings*, const PageDetectResults*,
                                   EngineImage source, EngineImage* out) {
    return Image_Duplicate(source, out);
}
