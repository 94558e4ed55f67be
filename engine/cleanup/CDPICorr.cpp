// CDPICorr.cpp: resolution correction: a page scanned at unequal horizontal
// and vertical resolutions is resampled by its wrapper so that both match.
// The module itself only answers whether it runs (on unless switched off).
#include "engine/cleanup/CDPICorr.h"

#include "engine/core/base/AttributeStore.h"
#include "engine/core/base/ModuleStore.h"

namespace {
constexpr int32_t kEnabledByDefault = 1;
}  // namespace

EngineStatus CDPICorr_Enable(int32_t store, int32_t* enabled) {
    if (enabled == nullptr) return ENGINE_BAD_ARGUMENT;
    *enabled = 0;
    int32_t data = 0;
    EngineStatus rc = Attr_SideDataStore(store, ATTR_SIDE_CURRENT, &data);
    if (rc < 0) return rc;
    return module_store::ReadInt(data, "CDPICorr.Enable", kEnabledByDefault, enabled);
}
