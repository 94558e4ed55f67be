// WrappersCleanup.cpp: the wrappers of the debug dump, resolution
// correction, scanner health, colour correction, blank-page and colour
// detection, binarisation, despeckling, colour adjustment, bleach and
// sharpening.
#include <cstring>

#include "engine/core/PageRoutines.h"
#include "engine/core/WrapperSupport.h"
#include "engine/core/Wrappers.h"

using namespace wrappers;

namespace {

// ---- Debug dump ---------------------------------------------------------------------

EngineStatus DumpOne(void*, GxnSide* side) {
    int32_t current = 0;
    // The one-side run has to find out for itself whether this side is the current one. The answer
    // becomes the 1 or 0 passed to the settings load below.
    WRAP_STORE(Attr_SideDataStore(0, 1, &current));
    DumpImgSettings s{};
    WRAP_STORE(CDumpImg_LoadSettings(side->dataStore, side->image.bits / 3,
                                     side->dataStore == current ? 1 : 0, &s));
    // Mode 0 means one side only, so the second side's settings are null and its image is empty.
    WRAP_ENTRY(CDumpImg_DumpImage(0, side->front, &s, side->image, nullptr, EngineImage{}));
    WRAP_STORE(CDumpImg_SaveResults(side->settingsStore, &s));
    return ENGINE_OK;
}

// Takes the current side as self and the other side second. Which is current is therefore written
// as the literals 1 and 0 instead of being looked up as in DumpOne, and swapping the arguments
// would load both settings with the wrong flag.
EngineStatus DumpBoth(void*, GxnSide* self, GxnSide* other) {
    DumpImgSettings a{}, b{};
    WRAP_STORE(CDumpImg_LoadSettings(self->dataStore, self->image.bits / 3, 1, &a));
    WRAP_STORE(CDumpImg_LoadSettings(other->dataStore, other->image.bits / 3, 0, &b));
    // One call dumps both sides, so both settings must be loaded first. Results are saved only
    // after it succeeds, each into its own side's settings store.
    WRAP_ENTRY(CDumpImg_DumpImage(1, self->front, &a, self->image, &b, other->image));
    WRAP_STORE(CDumpImg_SaveResults(self->settingsStore, &a));
    WRAP_STORE(CDumpImg_SaveResults(other->settingsStore, &b));
    return ENGINE_OK;
}

// ---- Resolution correction --------------------------------------------------------------

EngineStatus DpiRun(void*, GxnSide* side) {
    EngineImage view;
    int32_t found = 0;
    WRAP_STORE(GetView(side->dataStore, GXN_IMAGE_KEY, &view, &found));
    // An absent image is not an error, and equal horizontal and vertical resolutions leave nothing
    // to correct. Either way the stored image stays untouched.
    if (!found || view.xDpi == view.yDpi) return ENGINE_OK;
    LocalImage out;
    EngineStatus rc = Page_CorrectAspectDpi(view, &out.image);
    // A failure of the image work goes back unmapped. A positive status means there is no
    // corrected image to store, so the run ends as a success and the old image is kept.
    if (rc < 0) return rc;
    if (rc != ENGINE_OK) return ENGINE_OK;
    // Replacing the stored image frees the pixels that view points into, so view must not be used
    // after this line. LocalImage releases whatever out still holds on every return.
    WRAP_STORE(GXN_PutOutputImage(side->dataStore, GXN_IMAGE_KEY, &out.image));
    return ENGINE_OK;
}

// ---- Scanner health -------------------------------------------------------------------

EngineStatus HealthOne(void*, GxnSide* side) {
    HealthSettings s{};
    HealthResults r{};
    WRAP_STORE(CHealth_LoadSettings(side->dataStore, &s));
    CHealth_InitResults(&r);
    // Analysis needs loaded settings and initialised results. The null and empty arguments stand
    // for the second side, which mode 0 does without.
    WRAP_ENTRY(CHealth_AnalyzeTarget(0, &s, side->image, &r, nullptr, EngineImage{}, nullptr));
    WRAP_STORE(CHealth_SaveResults(side->settingsStore, &r));
    return ENGINE_OK;
}

// Same sequence as HealthOne with both sides prepared before the single mode 1 call. A load
// failure on either side ends the run before anything is analysed or saved.
EngineStatus HealthBoth(void*, GxnSide* first, GxnSide* second) {
    HealthSettings a{}, b{};
    HealthResults ra{}, rb{};
    WRAP_STORE(CHealth_LoadSettings(first->dataStore, &a));
    CHealth_InitResults(&ra);
    WRAP_STORE(CHealth_LoadSettings(second->dataStore, &b));
    CHealth_InitResults(&rb);
    WRAP_ENTRY(CHealth_AnalyzeTarget(1, &a, first->image, &ra, &b, second->image, &rb));
    WRAP_STORE(CHealth_SaveResults(first->settingsStore, &ra));
    WRAP_STORE(CHealth_SaveResults(second->settingsStore, &rb));
    return ENGINE_OK;
}

// ---- Colour correction ---------------------------------------------------------------

EngineStatus ColorCorrRun(void*, GxnSide* side) {
    ColorCorrSettings s{};
    WRAP_STORE(CColorCorr_LoadSettings(side->dataStore, &s));
    EngineImage view;
    int32_t found = 0;
    WRAP_STORE(GetView(side->dataStore, GXN_IMAGE_KEY, &view, &found));
    if (!found) return ENGINE_OK;
    // Nothing is put back into the store afterwards, so the correction has to land in the stored
    // pixels that the view refers to.
    WRAP_ENTRY(CColorCorr_CorrectColors(&view, &s));
    return ENGINE_OK;
}

// ---- Blank pages ---------------------------------------------------------------------

struct BlankSide {
    // Everything blank detection needs for one side, plus its verdict. Callers zero it with {} so
    // that blank starts at 0.
    PageDetectResults page;
    BlkPageSettings settings;
    HolesInfo holes;
    int32_t blank;
};

// Fills all of b except blank. Store errors are already mapped here, so callers pass them on with
// WRAP_ENTRY; WRAP_STORE would map them a second time.
EngineStatus PrepareBlank(GxnSide* side, BlankSide* b) {
    WRAP_STORE(CSkwDet_LoadResults(side->settingsStore, &b->page, side->image));
    // The page results must be loaded before this, because the settings depend on whether the
    // scanner background was found to be black.
    WRAP_STORE(CBlkPage_LoadSettings(side->dataStore, b->page.scannerBkg.Scanner_Bkg_Is_Black,
                                     &b->settings));
    WRAP_STORE(CHoleDet_LoadResults(side->settingsStore, &b->holes));
    return ENGINE_OK;
}

EngineStatus BlankOne(void*, GxnSide* side) {
    BlankSide b{};
    WRAP_ENTRY(PrepareBlank(side, &b));
    WRAP_ENTRY(CBlkPage_DetectBlankPage(0, &b.settings, b.page.page, side->image, &b.holes, &b.blank,
                                        nullptr, Tetragon{}, EngineImage{}, nullptr, nullptr));
    WRAP_STORE(CBlkPage_SaveResults(side->settingsStore, b.blank));
    return ENGINE_OK;
}

// Both sides are prepared before the one mode 1 call, which receives both pages, images and hole
// lists and sets both verdicts. If either preparation fails, no verdict is saved for either side.
EngineStatus BlankBoth(void*, GxnSide* first, GxnSide* second) {
    BlankSide a{}, b{};
    WRAP_ENTRY(PrepareBlank(first, &a));
    WRAP_ENTRY(PrepareBlank(second, &b));
    WRAP_ENTRY(CBlkPage_DetectBlankPage(1, &a.settings, a.page.page, first->image, &a.holes, &a.blank,
                                        &b.settings, b.page.page, second->image, &b.holes, &b.blank));
    WRAP_STORE(CBlkPage_SaveResults(first->settingsStore, a.blank));
    WRAP_STORE(CBlkPage_SaveResults(second->settingsStore, b.blank));
    return ENGINE_OK;
}

// ---- Colour detection ------------------------------------------------------------------

EngineStatus DetectColour(GxnSide* side, ColrDetResult* result) {
    // Loads the page results and settings that the detector needs, and leaves the decision in
    // result without storing it. That lets ColourBoth compare two decisions before either is
    // saved.
    PageDetectResults page{};
    ColrDetSettings s{};
    WRAP_STORE(CSkwDet_LoadResults(side->settingsStore, &page, side->image));
    WRAP_STORE(CColrDet_LoadSettings(side->dataStore, &s, 0));
    WRAP_ENTRY(CColrDet_DetectColor(side->image, &page, &s, result));
    return ENGINE_OK;
}

EngineStatus SaveColour(GxnSide* side, ColrDetResult* result) {
    // Decisions 0 to 2 are stored as they are and anything else becomes 3, so -1 and 7 are both
    // saved as 3. The caller's result is changed too.
    if (result->decision < 0 || result->decision > 2) result->decision = 3;
    WRAP_STORE(CColrDet_SaveResults(side->dataStore, result));
    return ENGINE_OK;
}

EngineStatus ColourOne(void*, GxnSide* side) {
    ColrDetResult r{};
    WRAP_ENTRY(DetectColour(side, &r));
    // SaveColour has already mapped its store errors, so its status is returned directly.
    return SaveColour(side, &r);
}

// The detector has no two-side mode: two calls, this side first.
EngineStatus ColourBoth(void*, GxnSide* self, GxnSide* other) {
    ColrDetResult a{}, b{};
    WRAP_ENTRY(DetectColour(self, &a));
    WRAP_ENTRY(DetectColour(other, &b));
    int32_t merge = 0;
    WRAP_STORE(ReadInt(self->dataStore, "Merge.Sides", 0, &merge));
    // The raw decisions are compared, before SaveColour folds out-of-range values into 3. With -1
    // on one side and 5 on the other they count as different here, although both are later saved
    // as 3.
    if (merge == 1 && a.decision != b.decision) {
        int32_t deletion = 0, blankSelf = 0, blankOther = 0;
        WRAP_STORE(ReadInt(self->dataStore, "ZMT.Blank.Page.Deletion.Enable", 0, &deletion));
        // Each side's blank flag comes from its own store, while the merge and deletion switches
        // are read from self alone. A missing key reads as 0, so a side without a flag counts as
        // not blank.
        WRAP_STORE(ReadInt(self->dataStore, "ZMT.Blank.Page.Is.Blank", 0, &blankSelf));
        WRAP_STORE(ReadInt(other->dataStore, "ZMT.Blank.Page.Is.Blank", 0, &blankOther));
        // The choice is left alone only when deletion is on and at least one side is blank. For
        // example, deletion 1 with blankSelf 1 skips the block, while deletion 0 with blankSelf 1
        // enters it and sets both sides to 2.
        if ((blankSelf != 1 && blankOther != 1) || deletion != 1) {
            WRAP_STORE(SetInt(self->dataStore, "ColorDetect.ColorSelection.Choice", 2));
            WRAP_STORE(SetInt(other->dataStore, "ColorDetect.ColorSelection.Choice", 2));
        }
    }
    WRAP_ENTRY(SaveColour(self, &a));
    return SaveColour(other, &b);
}

// ---- Binarisation ----------------------------------------------------------------------

struct BinarizeLocals {
    // Owns all that binarisation produces, so that each early return inside the WRAP macros
    // releases it. The lists are put into their empty state by the constructor, which makes the
    // destructor valid even if the binariser never ran.
    ColorObjectList objects{};
    TextLineResults lines{};
    LocalImage pictureMask, work, bitonal;
    BinarizeLocals() {
        CBinarize_ClearColorObjects(&objects);
        CFindText_InitResults(&lines);
    }
    ~BinarizeLocals() {
        CBinarize_FreeColorObjects(&objects);
        CFindText_FreeResults(&lines);
    }
};

EngineStatus BinarizeRun(void*, GxnSide* side) {
    ResultsBlock block;
    // The block is needed for the barcode results loaded further down. This failure is returned
    // without mapping.
    if (!block.Allocate()) return ENGINE_NO_MEMORY;
    EngineImage view;
    int32_t found = 0;
    WRAP_STORE(GetView(side->dataStore, GXN_IMAGE_KEY, &view, &found));
    // An image that is already 1-bit has nothing to binarise. Leaving here also keeps its inverted
    // flag and the global threshold as they were.
    if (!found || view.bits == 1) return ENGINE_OK;
    BinarizeLocals l;
    BinarizeSettings s{};
    WRAP_STORE(CBinarize_LoadSettings(side->dataStore, &s, -1, -1, -1, -1, -1, -1));
    OrientSettings orient{};
    ColorObjectSettings objectSettings{};
    TextLineSettings lineSettings{};
    PageDetectResults page{};
    // The orientation settings take the folder from s, so the binarisation settings must be loaded
    // first.
    WRAP_STORE(CAOrient_LoadSettings(side->dataStore, &orient, s.netFolder));
    WRAP_STORE(CDetectColorObjects_LoadSettings(side->dataStore, &objectSettings));
    WRAP_STORE(CBarcode_LoadResults(side->dataStore, block.block));
    WRAP_STORE(CSkwDet_LoadResults(side->settingsStore, &page, view));
    WRAP_STORE(CFindText_LoadSettings(side->dataStore, &lineSettings.slider));
    EngineImage bkgMask;
    // The fill mask is optional: with a null found pointer its absence goes unreported, and
    // GetView has cleared bkgMask, so the binariser then receives an empty image.
    WRAP_STORE(GetView(side->dataStore, "CSBkgDet.Scanner_Bkg_Fill_Mask.Image", &bkgMask, nullptr));
    int32_t threshold = 0;
    WRAP_ENTRY(CBinarize_BinarizeImage(&s, &orient, &objectSettings, &lineSettings, page.page, view,
                                       &l.lines, block.block, &l.objects, &l.pictureMask.image,
                                       bkgMask, &l.work.image, &threshold, &l.bitonal.image));
    int32_t format = 3;
    WRAP_STORE(OutputFormat(side->dataStore, &format));
    // Format 3, also the default when the key is missing, makes the bitonal image the side's main
    // image. With any other format the main image stays and the bitonal one is stored beside it
    // under its own key.
    if (format == 3) {
        int32_t algorithm = 0;
        // Read from store 0 and not from the side's store, as global_threshold is written below.
        WRAP_STORE(ReadInt(0, "Barcode.sw.algorithm", 0, &algorithm));
        // The pixels are copied into the store before "Image" is replaced,
        // which frees the ones the view points into.
        if (algorithm == 2) WRAP_STORE(GXN_PutOutputImage(side->dataStore, "Image.Threshold.Source", &view));
        WRAP_STORE(GXN_PutOutputImage(side->dataStore, GXN_IMAGE_KEY, &l.bitonal.image));
        WRAP_STORE(SetInt(side->dataStore, GXN_INVERTED_KEY, 1));
        // The threshold is stored mirrored within 0 to 255, in step with the inverted flag set
        // above: a threshold of 100 is written as 155.
        WRAP_STORE(SetInt(0, "global_threshold", 255 - threshold));
    } else {
        WRAP_STORE(GXN_PutOutputImage(side->dataStore, "CBinarize.Alt_Image.Image", &l.bitonal.image));
    }
    // Text lines are saved for either output format, but only when the search reports that it
    // finished. The destructor frees l.lines again later, so CFindText_FreeResults must accept a
    // list it has already emptied.
    if (l.lines.done == 1) {
        WRAP_STORE(CFindText_SaveResults(side->dataStore, &l.lines));
        CFindText_FreeResults(&l.lines);
    }
    // Without colour objects neither the list nor the mask is stored. The mask is also skipped
    // when it has no rows, while the objects are still saved.
    if (l.objects.count > 0) {
        if (l.pictureMask.image.rows != nullptr)
            WRAP_STORE(GXN_PutOutputImage(side->dataStore, "CDetectColorObjects.Picture_Mask.Image",
                                          &l.pictureMask.image));
        WRAP_STORE(CBinarize_SaveResults(side->dataStore, &l.objects));
    }
    return ENGINE_OK;
}

// ---- In-place cleanups -------------------------------------------------------------------

EngineStatus DespeckRun(void*, GxnSide* side) {
    int32_t size = 1;
    WRAP_STORE(CDespeck_LoadSettings(side->dataStore, &size));
    EngineImage view, mask;
    int32_t found = 0;
    WRAP_STORE(GetView(side->dataStore, GXN_IMAGE_KEY, &view, &found));
    // This is the key under which BinarizeRun stores its picture mask. A missing mask is no error
    // and reaches the despeckler as an empty image.
    WRAP_STORE(GetView(side->dataStore, "CDetectColorObjects.Picture_Mask.Image", &mask, nullptr));
    if (!found) return ENGINE_OK;
    // Works on the stored pixels through the view, so no put follows.
    WRAP_ENTRY(CDespeck_DespeckleImage(size, mask, &view));
    return ENGINE_OK;
}

EngineStatus ColorAdjRun(void*, GxnSide* side) {
    int32_t neutral = 36, position = 45;
    WRAP_STORE(CColorAdj_LoadSettings(side->dataStore, &neutral, &position));
    // Equal values mean there is no shift to apply, so the image is not even fetched and the done
    // flag stays unset.
    if (neutral == position) return ENGINE_OK;
    EngineImage view;
    int32_t found = 0;
    WRAP_STORE(GetView(side->dataStore, GXN_IMAGE_KEY, &view, &found));
    if (!found || view.bits <= 1) return ENGINE_OK;
    CColorAdj_AdjustImage(&view, neutral, position);
    // Set only after the image was really adjusted; the early returns for equal values, a missing
    // image or a 1-bit image do not reach it.
    WRAP_STORE(SetInt(side->dataStore, "CColorAdj.Done.Bool", 1));
    return ENGINE_OK;
}

EngineStatus BleachRun(void*, GxnSide* side) {
    EngineImage view;
    int32_t found = 0;
    // The image is fetched before the settings, unlike in the other cleanups, because loading them
    // needs its depth: 24 bits passes 1, 8 bits passes 0.
    WRAP_STORE(GetView(side->dataStore, GXN_IMAGE_KEY, &view, &found));
    if (!found) return ENGINE_OK;
    BleachSettings s{};
    WRAP_STORE(CBleach_LoadSettings(side->dataStore, &s, view.bits > 8 ? 1 : 0));
    PageDetectResults page{};
    WRAP_STORE(CSkwDet_LoadResults(side->settingsStore, &page, view));
    WRAP_ENTRY(CBleach_BleachImage(&s, page.page, &view));
    return ENGINE_OK;
}

EngineStatus SharpenRun(void*, GxnSide* side) {
    int32_t slider = 1;
    WRAP_STORE(CSharpen_LoadSettings(side->dataStore, &slider));
    EngineImage view;
    int32_t found = 0;
    WRAP_STORE(GetView(side->dataStore, GXN_IMAGE_KEY, &view, &found));
    // Sharpening needs more than two levels, so 1-bit images are passed over without an error and
    // without the done flag.
    if (!found || view.bits <= 1) return ENGINE_OK;
    WRAP_ENTRY(CSharpen_SharpenImage(&view, slider));
    WRAP_STORE(SetInt(side->dataStore, "CSharpen.Done.Bool", 1));
    return ENGINE_OK;
}

}  // namespace

EngineStatus CDumpImg_ProcessProc(int32_t store) {
    // The current side's data goes first in a two-side dump; the first
    // module of the pipeline starts a new page block in the timing file.
    static const GxnTwoSideModule m = {"CDumpImg.gxn", "CDumpImg.Processing_Done.Bool",
                                       CDumpImg_Enable, DumpBoth, DumpOne, 1, 1};
    // The runner calls DumpBoth or DumpOne with a null context, which is why their first parameter
    // is unnamed.
    return GXN_RunBothSides(store, m, nullptr);
}

EngineStatus CDPICorr_ProcessProc(int32_t store) {
    static const GxnOneSideModule m = {"CDPICorr.gxn", CDPICorr_Enable, DpiRun};
    return GXN_RunOneSide(store, m, nullptr);
}

EngineStatus CHealth_ProcessProc(int32_t store) {
    // Neither option is set here: HealthBoth treats its sides alike, so it does not depend on the
    // current side coming first.
    static const GxnTwoSideModule m = {"CHealth.gxn", "CHealth.Processing_Done.Bool",
                                       CHealth_Enable, HealthBoth, HealthOne, 0, 0};
    return GXN_RunBothSides(store, m, nullptr);
}

EngineStatus CColorCorr_ProcessProc(int32_t store) {
    static const GxnOneSideModule m = {"CColorCorr.gxn", CColorCorr_Enable, ColorCorrRun};
    return GXN_RunOneSide(store, m, nullptr);
}

EngineStatus CBlkPage_ProcessProc(int32_t store) {
    static const GxnTwoSideModule m = {"CBlkPage.gxn", "CBlkPage.Processing_Done.Bool",
                                       CBlkPage_Enable, BlankBoth, BlankOne, 0, 0};
    return GXN_RunBothSides(store, m, nullptr);
}

EngineStatus CColrDet_ProcessProc(int32_t store) {
    // The first option puts the current side first, which matters because ColourBoth takes the
    // merge and deletion switches from its first side.
    static const GxnTwoSideModule m = {"CColrDet.gxn", "CColrDet.Processing_Done.Bool",
                                       CColrDet_Enable, ColourBoth, ColourOne, 1, 0};
    return GXN_RunBothSides(store, m, nullptr);
}

EngineStatus CBinarize_ProcessProc(int32_t store) {
    // Binarisation has no two-side form, so each run handles one side, and values it writes to
    // store 0 are replaced by the next run that writes them.
    static const GxnOneSideModule m = {"CBinarize.gxn", CBinarize_Enable, BinarizeRun};
    return GXN_RunOneSide(store, m, nullptr);
}

EngineStatus CDespeck_ProcessProc(int32_t store) {
    static const GxnOneSideModule m = {"CDespeck.gxn", CDespeck_Enable, DespeckRun};
    return GXN_RunOneSide(store, m, nullptr);
}

EngineStatus CColorAdj_ProcessProc(int32_t store) {
    static const GxnOneSideModule m = {"CColorAdj.gxn", CColorAdj_Enable, ColorAdjRun};
    return GXN_RunOneSide(store, m, nullptr);
}

EngineStatus CBleach_ProcessProc(int32_t store) {
    static const GxnOneSideModule m = {"CBleach.gxn", CBleach_Enable, BleachRun};
    return GXN_RunOneSide(store, m, nullptr);
}

EngineStatus CSharpen_ProcessProc(int32_t store) {
    static const GxnOneSideModule m = {"CSharpen.gxn", CSharpen_Enable, SharpenRun};
    return GXN_RunOneSide(store, m, nullptr);
}
