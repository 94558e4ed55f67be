// CFindTextWrapper.cpp: the wrapper of text-line finding on a bitonal page, with
// the line image in place of the page when the metadata image is asked for.
#include <cstring>

#include "engine/core/modules/ModuleWrapper.h"
#include "engine/core/modules/Wrappers.h"

using namespace wrappers;

namespace {

// Picks a one-bit image of the side, runs the text-line finder on it once, and carries one status
// through the saving steps so that the results are freed at the end.
EngineStatus FindTextRun(void*, GxnSide* side) {
    int32_t slider = 45;
    WRAP_STORE(CFindText_LoadSettings(side->dataStore, &slider));
    EngineImage image;
    int32_t found = 0;
    WRAP_STORE(GetView(side->dataStore, "CBinarize.Alt_Image.Image", &image, &found));
    // The page is only a fallback for a missing alternate image; an alternate that is present but
    // not one-bit is not replaced and ends the run below.
    if (!found) WRAP_STORE(GetView(side->dataStore, GXN_IMAGE_KEY, &image, &found));
    if (!found || image.bits != 1) return ENGINE_OK;
    int32_t wantImage = 0, wantText = 0;
    WRAP_STORE(ReadInt(side->dataStore, "ReturnMetadataImage.Bool", 0, &wantImage));
    WRAP_STORE(ReadInt(side->dataStore, "ReturnMetadataImage.Text.Bool", 0, &wantText));
    const bool lineImage = wantImage == 1 && wantText == 1;
    TextLineResults lines;
    CFindText_InitResults(&lines);
    ImageOwner out;
    // From here errors stay in rc instead of leaving the function, since the line results must
    // reach their free call on failure too.
    EngineStatus rc = CFindText_FindTextLines(image, slider, &lines, lineImage ? out.get() : nullptr);
    if (rc >= 0 && lineImage) rc = GXN_MapError(GXN_PutOutputImage(side->dataStore, GXN_IMAGE_KEY, out.get()));
    if (rc >= 0) rc = GXN_MapError(CFindText_SaveResults(side->dataStore, &lines));
    CFindText_FreeResults(&lines);
    return rc < 0 ? rc : ENGINE_OK;
}

}  // namespace

EngineStatus CFindText_ProcessProc(int32_t store) {
    static const GxnOneSideModule m = {"CFindText.gxn", GXN_PlainEnable<CFindText_Enable>, FindTextRun};
    return GXN_RunOneSide(store, m, nullptr);
}
