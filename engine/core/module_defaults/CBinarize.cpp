// Stand-in for binarisation until its own source lands: never enabled; the
// gray weights are the engine's usual ones and the colour-object list
// round-trips through the store.
#include "engine/core/frame/Mem.h"
#include <cstring>

#include "engine/core/module_defaults/DefaultsCommon.h"

using namespace module_defaults;

// Supplies binarisation settings and carries the colour-object list between memory and the store.
// Loading settings lets the caller's arguments win over stored values. Saving writes a done flag,
// a count and one block of records, and loading rebuilds the list from those three keys. A loaded
// list owns its records until CBinarize_FreeColorObjects releases them.
MODULE_DEFAULT_OFF(CBinarize)

namespace {
constexpr const char* kDoneKey = "CBinarize.Color_Object_Detection_Done.Bool";
constexpr const char* kCountKey = "CBinarize.Num_Color_Objects.Int";
constexpr const char* kRecordsKey = "CBinarize.Color_Objects.Struct";

// A value of -1 means the caller has no preference, so the store decides, with 0 as the default.
// Any other value is taken as it is and the store is not read.
EngineStatus Override(int32_t store, const char* key, int32_t value, int32_t* out) {
    if (value != -1) {
        *out = value;
        return ENGINE_OK;
    }
    return ReadInt(store, key, 0, out);
}
}  // namespace

EngineStatus CBinarize_LoadSettings(int32_t store, BinarizeSettings* s, int32_t o1, int32_t o2,
                                    int32_t o3, int32_t o4, int32_t, int32_t) {
    std::memset(s, 0, sizeof *s);
    EngineStatus rc;
    if ((rc = Override(store, "CBinarize.Desharpen.Bool", o1, &s->desharpen)) < 0) return rc;
    if ((rc = Override(store, "ZMT.Ignore.Pictures.Enable", o2, &s->ignorePictures)) < 0) return rc;
    if ((rc = Override(store, "Halftone.Enable", o3, &s->halftone)) < 0) return rc;
    if ((rc = Override(store, "ZMT.Analyze.Color.Enable", o4, &s->analyzeColor)) < 0) return rc;
    // The three default weights add up to 32768, or 2 to the power of 15 (2293 + 23593 + 6882);
    // keep that sum when changing one of them.
    if ((rc = ReadInt(store, "CBinarize.Wei_Blue_To_Gray.Int", 2293, &s->weightBlue)) < 0) return rc;
    if ((rc = ReadInt(store, "CBinarize.Wei_Green_To_Gray.Int", 23593, &s->weightGreen)) < 0) return rc;
    return ReadInt(store, "CBinarize.Wei_Red_To_Gray.Int", 6882, &s->weightRed);
}

EngineStatus CBinarize_BinarizeImage(const BinarizeSettings*, const OrientSettings*,
                                     const ColorObjectSettings*, const TextLineSettings*, Tetragon,
                                     EngineImage, TextLineResults*, const BarcodeResults*,
                                     ColorObjectList*, EngineImage*, EngineImage, EngineImage*,
                                     int32_t* threshold, EngineImage*) {
    *threshold = 128;
    return ENGINE_OK;
}

// Forgets the records without freeing them. Use it on a new list; one that owns records goes
// through CBinarize_FreeColorObjects.
void CBinarize_ClearColorObjects(ColorObjectList* objects) {
    objects->done = 0;
    objects->count = 0;
    objects->records = nullptr;
}

void CBinarize_FreeColorObjects(ColorObjectList* objects) {
    Mem_Free(&objects->records);
    CBinarize_ClearColorObjects(objects);
}

EngineStatus CBinarize_SaveResults(int32_t store, const ColorObjectList* o) {
    // An unfinished or empty list writes nothing, so keys from an earlier save stay as they were.
    if (o->done != 1 || o->count <= 0 || o->records == nullptr) return ENGINE_OK;
    EngineStatus rc = Attr_SetInt(store, kDoneKey, ATTR_PROPERTY, 1);
    if (rc < 0) return rc;
    if ((rc = Attr_SetInt(store, kCountKey, ATTR_PROPERTY, o->count)) < 0) return rc;
    return Attr_SetBuffer(store, kRecordsKey, ATTR_PROPERTY, o->records,
                          o->count * static_cast<int32_t>(sizeof(ColorObjectRecord)));
}

EngineStatus CBinarize_LoadResults(int32_t store, ColorObjectList* o) {
    CBinarize_ClearColorObjects(o);
    int32_t done = 0, count = 0;
    EngineStatus rc = ReadInt(store, kDoneKey, 0, &done);
    if (rc < 0) return rc;
    if ((rc = ReadInt(store, kCountKey, 0, &count)) < 0) return rc;
    o->done = done;
    // The count comes from the store, so it is bounded before it sizes the allocation. Outside 1
    // to 100000 the list stays empty but keeps its done flag, and the call succeeds.
    if (count <= 0 || count > 100000) return ENGINE_OK;
    auto* records = static_cast<ColorObjectRecord*>(Mem_Calloc(count, sizeof(ColorObjectRecord)));
    if (records == nullptr) return ENGINE_NO_MEMORY;
    int32_t size = count * static_cast<int32_t>(sizeof(ColorObjectRecord));
    // Only a buffer of exactly the counted records is taken.
    rc = module_store::ReadExactBuffer(store, kRecordsKey, records, size);
    if (rc != ENGINE_OK) {
        Mem_Free(&records);
        // A positive result is no failure here: the caller gets an empty list and ENGINE_OK.
        return rc < 0 ? rc : ENGINE_OK;
    }
    // Pointer and count are set only after a full read, so a failed load never leaves a count
    // without records.
    o->records = records;
    o->count = count;
    return ENGINE_OK;
}
