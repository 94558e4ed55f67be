// Stand-in for automatic orientation until its own source lands: never
// enabled, no nets to release; results are stored as the module stores them.
#include <cstring>

#include "engine/core/module_defaults/DefaultsCommon.h"

using namespace module_defaults;

// Answers orientation requests with zeroed results and reads no pixels. Loading clears the
// settings and keeps only the net folder, while saving writes whatever orientation and confidence
// the caller passes, under separate keys for front and back.
MODULE_DEFAULT_OFF(CAOrient)

EngineStatus CAOrient_LoadSettings(int32_t, OrientSettings* s, const char* folder) {
    std::memset(s, 0, sizeof *s);
    // strncpy adds no terminator when the folder fills the limit; the byte left over from the
    // memset ends the text.
    if (folder != nullptr) std::strncpy(s->netFolder, folder, sizeof s->netFolder - 1);
    return ENGINE_OK;
}

EngineStatus CAOrient_DetectOrientation(int32_t, const OrientSettings*, Tetragon, EngineImage,
                                        OrientResult* r1, const OrientSettings*, Tetragon,
                                        EngineImage, OrientResult* r2) {
    if (r1 != nullptr) *r1 = OrientResult{0, 0};
    if (r2 != nullptr) *r2 = OrientResult{0, 0};
    return ENGINE_OK;
}

EngineStatus CAOrient_SaveResults(int32_t store, int32_t orientation, int32_t confidence,
                                  int32_t front) {
    EngineStatus rc = Attr_SetInt(store, front ? "DetectOrientation.Found.Front" : "DetectOrientation.Found.back",
                                  ATTR_PROPERTY, orientation);
    // A failed orientation write returns here, so the confidence is not written either.
    if (rc < 0) return rc;
    return Attr_SetInt(store, front ? "AutoOrientation.Confidence.Front" : "AutoOrientation.Confidence.Back",
                       ATTR_PROPERTY, confidence);
}

EngineStatus CAOrient_FreeNets() { return ENGINE_OK; }
