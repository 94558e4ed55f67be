// Stand-in for blank-page detection until its own source lands: never
// enabled; the decision round-trips through "ZMT.Blank.Page.Is.Blank".
#include <cstring>

#include "engine/core/module_defaults/DefaultsCommon.h"

using namespace module_defaults;

// Reports each side as not blank without looking at its image, and keeps no state between
// detection and saving: the caller passes the decision on to CBlkPage_SaveResults itself.
MODULE_DEFAULT_OFF(CBlkPage)

EngineStatus CBlkPage_LoadSettings(int32_t, int32_t, BlkPageSettings* s) {
    std::memset(s, 0, sizeof *s);
    return ENGINE_OK;
}

EngineStatus CBlkPage_DetectBlankPage(int32_t, const BlkPageSettings*, Tetragon, EngineImage,
                                      const HolesInfo*, int32_t* blank1, const BlkPageSettings*,
                                      Tetragon, EngineImage, const HolesInfo*, int32_t* blank2) {
    // Either side may be absent; a null pointer skips that side only.
    if (blank1 != nullptr) *blank1 = 0;
    if (blank2 != nullptr) *blank2 = 0;
    return ENGINE_OK;
}

EngineStatus CBlkPage_SaveResults(int32_t store, int32_t blank) {
    return Attr_SetInt(store, "ZMT.Blank.Page.Is.Blank", ATTR_PROPERTY, blank);
}
