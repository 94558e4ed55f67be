// Stand-in for text-line finding until its own source lands: never enabled
// and finds nothing; the results round-trip through the store.
#include "engine/core/frame/EngineImage.h"
#include "engine/core/frame/Mem.h"
#include <cstring>

#include "engine/core/module_defaults/DefaultsCommon.h"

using namespace module_defaults;

// Answers text-line requests with a valid but empty result, while saving and loading carry a list
// of line records through the store as a done flag, a count and a raw buffer. A TextLineResults
// owns its lines array, so CFindText_InitResults has to run before CFindText_FreeResults may see
// the record. CFindText_LoadResults does that initialising itself.
MODULE_DEFAULT_OFF(CFindText)

EngineStatus CFindText_LoadSettings(int32_t store, int32_t* slider) {
    return ReadInt(store, "CFindText.Slider_Pos.Int", 45, slider);
}

EngineStatus CFindText_FindTextLines(EngineImage, int32_t, TextLineResults* results, EngineImage*) {
    results->done = 1;
    results->count = 0;
    return ENGINE_OK;
}

void CFindText_InitResults(TextLineResults* r) {
    r->done = 0;
    r->count = 0;
    r->lines = nullptr;
}

void CFindText_FreeResults(TextLineResults* r) {
    Mem_Free(&r->lines);
    r->count = 0;
}

EngineStatus CFindText_SaveResults(int32_t store, const TextLineResults* r) {
    EngineStatus rc = Attr_SetInt(store, "CFindText.Done.Bool", ATTR_PROPERTY, r->done);
    if (rc < 0) return rc;
    // A negative count, or a count without an array, is stored as 0, so the store does not
    // announce records that have no buffer.
    int32_t n = r->lines != nullptr && r->count > 0 ? r->count : 0;
    if ((rc = Attr_SetInt(store, "CFindText.NumFound.Int", ATTR_PROPERTY, n)) < 0) return rc;
    if (n == 0) return ENGINE_OK;
    return Attr_SetBuffer(store, "CFindText.TextLines.Buffer", ATTR_PROPERTY, r->lines,
                          n * static_cast<int32_t>(sizeof(TextLineRecord)));
}

EngineStatus CFindText_LoadResults(int32_t store, TextLineResults* r) {
    // This overwrites the lines pointer without freeing it, so a record that still owns an array
    // must be freed before it is loaded again.
    CFindText_InitResults(r);
    int32_t done = 0, n = 0;
    EngineStatus rc = ReadInt(store, "CFindText.Done.Bool", 0, &done);
    if (rc < 0) return rc;
    if ((rc = ReadInt(store, "CFindText.NumFound.Int", 0, &n)) < 0) return rc;
    r->done = done;
    // A count outside 1 to 1000000 is no error: the done flag is kept and the list stays empty.
    if (n <= 0 || n > 1000000) return ENGINE_OK;
    auto* lines = static_cast<TextLineRecord*>(Mem_Calloc(n, sizeof(TextLineRecord)));
    if (lines == nullptr) return ENGINE_NO_MEMORY;
    int32_t size = n * static_cast<int32_t>(sizeof(TextLineRecord));
    // Only a buffer of exactly the counted lines is taken.
    rc = module_store::ReadExactBuffer(store, "CFindText.TextLines.Buffer", lines, size);
    if (rc != ENGINE_OK) {
        Mem_Free(&lines);
        // A positive code also ends as success, with count still 0 and lines still null, because
        // both are set only after a full read.
        return rc < 0 ? rc : ENGINE_OK;
    }
    r->lines = lines;
    r->count = n;
    return ENGINE_OK;
}

// No text lines are found: the mask stays white.
EngineStatus CFindText_FindLinesFromComponents(EngineImage page, const ComponentList*, int32_t,
                                               EngineImage* mask) {
    if (mask == nullptr || mask->rows == nullptr || mask->bits != 1 || mask->width != page.width ||
        mask->height != page.height)
        return ENGINE_BAD_ARGUMENT;
    return Image_Fill(mask, 0xFF);
}
