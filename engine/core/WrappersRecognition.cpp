// WrappersRecognition.cpp: the wrappers of barcode reading, automatic
// orientation and text-line finding.
#include <cstring>

#include "engine/core/Color.h"
#include "engine/core/WrapperSupport.h"
#include "engine/core/Wrappers.h"

using namespace wrappers;

namespace {

EngineStatus BarcodeRun(void*, GxnSide* side) {
    ResultsBlock block;
    if (!block.Allocate()) return ENGINE_NO_MEMORY;
    EngineImage view;
    int32_t found = 0;
    WRAP_STORE(GetView(side->dataStore, GXN_IMAGE_KEY, &view, &found));
    BarcodeSettings s{};
    WRAP_STORE(CBarcode_LoadSettings(side->dataStore, &s));
    int32_t format = 3;
    WRAP_STORE(OutputFormat(side->dataStore, &format));
    // With no symbology chosen, reading goes on only if the format is 3 and at least one safeguard
    // is on. A mask of 0 with format 2 stops here even with a safeguard set.
    if (s.symbologyMask == 0) {
        bool guard = s.safeGuardBarcodeDithering == 1 || s.safeGuardBarcodesAdaptive == 1 ||
                     s.safeGuardPatchcodeDithering == 1 || s.safeGuardPatchcodesAdaptive == 1;
        if (format != 3 || !guard) return ENGINE_OK;
    }
    if (!found) return ENGINE_OK;
    PageDetectResults page{};
    WRAP_STORE(CSkwDet_LoadResults(side->settingsStore, &page, view));
    // A 1-bit image is never sharpened, nor is one above the resolution limit.
    if (s.sharpenEnable == 1 && view.xDpi <= s.maxDpiSharpen && view.bits > 1) {
        LocalImage copy;
        WRAP_ENTRY(Image_Duplicate(view, &copy.image));
        // The sharpened pixels go to the copy, so the stored page stays as it was and only the
        // reader sees them.
        WRAP_ENTRY(Filter_Sharpen3x3(view, &copy.image, 1));
        WRAP_ENTRY(CBarcode_ReadBarcodes(&s, copy.image, page.page, block.block));
    } else {
        WRAP_ENTRY(CBarcode_ReadBarcodes(&s, view, page.page, block.block));
    }
    // Saved in the data store, where the deskew wrapper starts its own barcode lookup.
    WRAP_STORE(CBarcode_SaveResults(side->dataStore, block.block));
    return ENGINE_OK;
}

// The image orientation works on: the bitonal alternative when there is one.
EngineStatus OrientImage(GxnSide* side, EngineImage* image) {
    int32_t found = 0;
    WRAP_STORE(GetView(side->dataStore, "CBinarize.Alt_Image.Image", image, &found));
    // A missing alternative is no error: the side's own image takes its place.
    if (!found) *image = side->image;
    return ENGINE_OK;
}

struct OrientSide {
    OrientSettings settings;
    PageDetectResults page;
    EngineImage image;
    OrientResult result;
};

// The image is chosen first because the page results are loaded for that very image, which need
// not be the side's main one.
EngineStatus PrepareOrient(GxnSide* side, OrientSide* o) {
    WRAP_ENTRY(OrientImage(side, &o->image));
    WRAP_STORE(CAOrient_LoadSettings(side->dataStore, &o->settings, ""));
    WRAP_STORE(CSkwDet_LoadResults(side->dataStore, &o->page, o->image));
    return ENGINE_OK;
}

EngineStatus OrientOne(void*, GxnSide* side) {
    OrientSide o{};
    WRAP_ENTRY(PrepareOrient(side, &o));
    // For a single side the same settings, page and image fill the second set of arguments, and
    // the null result means no second answer is wanted.
    WRAP_ENTRY(CAOrient_DetectOrientation(0, &o.settings, o.page.page, o.image, &o.result, &o.settings,
                                          o.page.page, o.image, nullptr));
    // Both sides save into store 0, so the front flag is what tells their results apart.
    WRAP_STORE(CAOrient_SaveResults(0, o.result.orientation, o.result.confidence, side->front));
    return ENGINE_OK;
}

EngineStatus OrientBoth(void*, GxnSide* self, GxnSide* other) {
    OrientSide a{}, b{};
    // Both sides are prepared before the shared call, and neither result is saved unless it
    // succeeds.
    WRAP_ENTRY(PrepareOrient(self, &a));
    WRAP_ENTRY(PrepareOrient(other, &b));
    WRAP_ENTRY(CAOrient_DetectOrientation(1, &a.settings, a.page.page, a.image, &a.result, &b.settings,
                                          b.page.page, b.image, &b.result));
    WRAP_STORE(CAOrient_SaveResults(0, a.result.orientation, a.result.confidence, self->front));
    WRAP_STORE(CAOrient_SaveResults(0, b.result.orientation, b.result.confidence, other->front));
    return ENGINE_OK;
}

EngineStatus FindTextRun(void*, GxnSide* side) {
    int32_t slider = 45;
    WRAP_STORE(CFindText_LoadSettings(side->dataStore, &slider));
    EngineImage image;
    int32_t found = 0;
    WRAP_STORE(GetView(side->dataStore, "CBinarize.Alt_Image.Image", &image, &found));
    // The alternative image is preferred; found is overwritten by the second attempt, so the test
    // below covers both.
    if (!found) WRAP_STORE(GetView(side->dataStore, GXN_IMAGE_KEY, &image, &found));
    // Only 1-bit images are searched. For anything else the run ends normally and saves no lines.
    if (!found || image.bits != 1) return ENGINE_OK;
    int32_t wantImage = 0, wantText = 0;
    WRAP_STORE(ReadInt(side->dataStore, "ReturnMetadataImage.Bool", 0, &wantImage));
    WRAP_STORE(ReadInt(side->dataStore, "ReturnMetadataImage.Text.Bool", 0, &wantText));
    // Both switches are needed; otherwise the finder gets a null image and draws nothing.
    const bool lineImage = wantImage == 1 && wantText == 1;
    TextLineResults lines;
    CFindText_InitResults(&lines);
    LocalImage out;
    // The status is carried along by hand from here on, because lines has no destructor and must
    // be freed on failure as well. Each later step runs only if the earlier ones did not fail.
    EngineStatus rc = CFindText_FindTextLines(image, slider, &lines, lineImage ? &out.image : nullptr);
    // The picture of the lines replaces the page image under the same key.
    if (rc >= 0 && lineImage) rc = GXN_MapError(GXN_PutOutputImage(side->dataStore, GXN_IMAGE_KEY, &out.image));
    if (rc >= 0) rc = GXN_MapError(CFindText_SaveResults(side->dataStore, &lines));
    CFindText_FreeResults(&lines);
    // Negative values are errors; a positive status such as ENGINE_ABSENT counts as success.
    return rc < 0 ? rc : ENGINE_OK;
}

}  // namespace

EngineStatus CBarcode_ProcessProc(int32_t store) {
    static const GxnOneSideModule m = {"CBarcode.gxn", CBarcode_Enable, BarcodeRun};
    return GXN_RunOneSide(store, m, nullptr);
}

EngineStatus CAOrient_ProcessProc(int32_t store) {
    // This side first, whichever side is current.
    static const GxnTwoSideModule m = {"CAOrient.gxn", "CAOrient.Processing_Done.Bool",
                                       CAOrient_Enable, OrientBoth, OrientOne, 1, 0};
    return GXN_RunBothSides(store, m, nullptr);
}

// Has an effect only once the page or its alternative is bitonal.
EngineStatus CFindText_ProcessProc(int32_t store) {
    static const GxnOneSideModule m = {"CFindText.gxn", CFindText_Enable, FindTextRun};
    return GXN_RunOneSide(store, m, nullptr);
}
