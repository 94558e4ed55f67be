// Stand-in for punch-hole detection until its own source lands: never
// enabled; the hole list round-trips through the store.
#include <cstring>

#include "engine/core/module_defaults/DefaultsCommon.h"

using namespace module_defaults;

MODULE_DEFAULT_OFF(CHoleDet)

EngineStatus CHoleDet_LoadSettings(int32_t, HoleDetSettings* s) {
    std::memset(s, 0, sizeof *s);
    return ENGINE_OK;
}

EngineStatus CHoleDet_FindHoles(int32_t, const HoleDetSettings*, Tetragon, EngineImage*,
                                HolesInfo* h1, const HoleDetSettings*, Tetragon, EngineImage*,
                                HolesInfo* h2) {
    if (h1 != nullptr) std::memset(h1, 0, sizeof *h1);
    if (h2 != nullptr) std::memset(h2, 0, sizeof *h2);
    return ENGINE_OK;
}

EngineStatus CHoleDet_SaveResults(int32_t store, const HolesInfo* h) {
    EngineStatus rc = Attr_SetInt(store, "CHoleDet.Num_Holes_Found.Int", ATTR_PROPERTY, h->count);
    if (rc < 0) return rc;
    if ((rc = Attr_SetInt(store, "CHoleDet.Scanner_Bkg_Thr.Byte", ATTR_PROPERTY, h->bkgThreshold)) < 0)
        return rc;
    int32_t n = h->count < 0 ? 0 : (h->count > HOLES_MAX ? HOLES_MAX : h->count);
    if (n == 0) return ENGINE_OK;
    return Attr_SetBuffer(store, "CHoleDet.Holes_Info.Struct", ATTR_PROPERTY, h->holes,
                          n * static_cast<int32_t>(sizeof(HoleRecord)));
}

EngineStatus CHoleDet_LoadResults(int32_t store, HolesInfo* h) {
    std::memset(h, 0, sizeof *h);
    int32_t count = 0, thr = 0;
    EngineStatus rc = ReadInt(store, "CHoleDet.Num_Holes_Found.Int", 0, &count);
    if (rc < 0) return rc;
    if ((rc = ReadInt(store, "CHoleDet.Scanner_Bkg_Thr.Byte", 0, &thr)) < 0) return rc;
    h->bkgThreshold = thr;
    count = count < 0 ? 0 : (count > HOLES_MAX ? HOLES_MAX : count);
    if (count == 0) return ENGINE_OK;
    const int32_t want = count * static_cast<int32_t>(sizeof(HoleRecord));
    // Only a buffer of exactly the counted holes is taken.
    rc = module_store::ReadExactBuffer(store, "CHoleDet.Holes_Info.Struct", h->holes, want);
    if (rc < 0) return rc;
    if (rc == ENGINE_OK) h->count = count;
    return ENGINE_OK;
}
