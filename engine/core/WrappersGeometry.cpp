// WrappersGeometry.cpp: the wrappers of punch-hole detection and fill,
// deskew and crop correction, scanner-background detection and fill, border
// crop, quarter-turn rotation and the merge of front and back.
//
// A wrapper whose module moves the page carries every result that holds page
// coordinates along with the image (Results_LoadAll, the shift, turn, deskew
// and scale of the toolkit's propagation, Results_SaveAll).
#include <cstring>

#include "engine/core/Color.h"
#include "engine/core/PageRoutines.h"
#include "engine/core/Propagate.h"
#include "engine/core/WrapperSupport.h"
#include "engine/core/Wrappers.h"

using namespace wrappers;

namespace {

// Releases the arrays of the side results on every way out.
struct SideResults {
    PageDetectResults page{};
    ColorObjectList objects{};
    HolesInfo holes{};
    TextLineResults lines{};
    // The Clear and Init calls bring both lists to the empty state that the Free calls in the
    // destructor work on, so a run that returns before loading anything still leaves through the
    // same cleanup.
    SideResults() {
        CBinarize_ClearColorObjects(&objects);
        CFindText_InitResults(&lines);
    }
    ~SideResults() {
        CBinarize_FreeColorObjects(&objects);
        CFindText_FreeResults(&lines);
    }
};

// The gray value of a colour with the binarisation's weights; a zero weight
// sum (weights come from settings) keeps the colour.
ColorBGR GrayOf(const BinarizeSettings& b, ColorBGR c) {
    int32_t sum = b.weightBlue + b.weightGreen + b.weightRed;
    if (sum <= 0) return c;
    // Integer division drops the fraction: weights 1, 2, 1 and a colour of blue 10, green 20, red
    // 40 give (10 + 40 + 40) / 4 = 22.
    int32_t v = (b.weightBlue * c.blue + b.weightGreen * c.green + b.weightRed * c.red) / sum;
    // The clamp matters when a weight is negative: weights -1, 1, 1 add up to 1, so blue 0, green
    // 255, red 255 gives 510, which would wrap in a byte without it.
    auto g = static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
    return ColorBGR{g, g, g};
}

// ---- Punch holes ------------------------------------------------------------------

struct HoleSide {
    HoleDetSettings settings;
    PageDetectResults page;
    HolesInfo holes;
};

// Settings are read through the data store and page results through the settings store. The
// settings store is the parent of the data store of the same side, so a lookup that starts in the
// data store can also reach values kept one level up.
EngineStatus PrepareHoles(GxnSide* side, HoleSide* h) {
    WRAP_STORE(CHoleDet_LoadSettings(side->dataStore, &h->settings));
    WRAP_STORE(CSkwDet_LoadResults(side->settingsStore, &h->page, side->image));
    return ENGINE_OK;
}

EngineStatus HoleDetOne(void*, GxnSide* side) {
    HoleSide h{};
    WRAP_ENTRY(PrepareHoles(side, &h));
    // The leading 0 selects detection on one page; the second page's arguments are empty
    // placeholders.
    WRAP_ENTRY(CHoleDet_FindHoles(0, &h.settings, h.page.page, &side->image, &h.holes, nullptr,
                                  Tetragon{}, nullptr, nullptr));
    WRAP_STORE(CHoleDet_SaveResults(side->settingsStore, &h.holes));
    return ENGINE_OK;
}

// Both sides are loaded before the one shared detection call, and nothing is saved until that call
// has succeeded, so a failure there leaves the stored holes of both sides as they were.
EngineStatus HoleDetBoth(void*, GxnSide* first, GxnSide* second) {
    HoleSide a{}, b{};
    WRAP_ENTRY(PrepareHoles(first, &a));
    WRAP_ENTRY(PrepareHoles(second, &b));
    WRAP_ENTRY(CHoleDet_FindHoles(1, &a.settings, a.page.page, &first->image, &a.holes, &b.settings,
                                  b.page.page, &second->image, &b.holes));
    WRAP_STORE(CHoleDet_SaveResults(first->settingsStore, &a.holes));
    WRAP_STORE(CHoleDet_SaveResults(second->settingsStore, &b.holes));
    return ENGINE_OK;
}

// Fills the holes that detection saved for this side. No image is put back afterwards: the fill
// has to write into the pixels that view points to, which belong to the store.
EngineStatus HoleFilRun(void*, GxnSide* side) {
    HoleFilSettings s{};
    WRAP_STORE(CHoleFil_LoadSettings(side->dataStore, &s));
    EngineImage view;
    int32_t found = 0;
    WRAP_STORE(GetView(side->dataStore, GXN_IMAGE_KEY, &view, &found));
    PageDetectResults page{};
    WRAP_STORE(CSkwDet_LoadResults(side->settingsStore, &page, view));
    HolesInfo holes{};
    WRAP_STORE(CHoleDet_LoadResults(side->settingsStore, &holes));
    // Tested only after the loads, so a failing load is reported even for a side that has no
    // image.
    if (!found) return ENGINE_OK;
    WRAP_ENTRY(CHoleFil_FillHoles(&s, page.page, &holes, &view));
    return ENGINE_OK;
}

// ---- Deskew and crop correction ------------------------------------------------------

EngineStatus SkwCorrRun(void*, GxnSide* side) {
    // Straightens the page, brings it to the target resolution and, for some output formats, turns
    // colour to gray on the way. The page results are loaded first because they decide whether
    // there is work at all; the other results are loaded only once the image is sure to change.
    ResultsBlock block;
    if (!block.Allocate()) return ENGINE_NO_MEMORY;
    EngineImage view;
    int32_t found = 0;
    WRAP_STORE(GetView(side->dataStore, GXN_IMAGE_KEY, &view, &found));
    if (!found) return ENGINE_OK;
    SideResults r;
    WRAP_STORE(CSkwDet_LoadResults(side->settingsStore, &r.page, view));
    int32_t format = 3, scanner = 0, autoCrop = 0;
    WRAP_STORE(OutputFormat(side->settingsStore, &format));
    WRAP_STORE(ReadInt(side->dataStore, "qvtscsi_scanner_inuse", 0, &scanner));
    SkwCorrSettings s{};
    WRAP_STORE(CSkwCorr_LoadSettings(side->dataStore, r.page.geometry.Angle, &s));
    WRAP_STORE(ReadInt(0, "auto_crop", 0, &autoCrop));
    // No target resolution means keeping the page's own, so the test below sees no change of
    // resolution and no scaling follows the correction.
    if (s.targetDpi <= 0) s.targetDpi = view.xDpi;

    const SkewGeometry& g = r.page.geometry;
    // Format 3 counts as untouched only for a 1-bit image, any other format only when the scanner
    // flag is set. An 8-bit image with format 3 therefore goes through the correction even at
    // angle 0.
    bool formatUntouched = (format == 3 && view.bits == 1) || (format != 3 && scanner != 0);
    // Leaves image and results alone when nothing would change. The last term holds back format 2
    // with more than 8 bits: a straight 24-bit page with the scanner flag set passes every other
    // test, but must still go on to the gray conversion.
    if (g.Angle == 0 && g.ShiftX == 0 && g.ShiftY == 0 && s.targetDpi == view.xDpi &&
        formatUntouched && (format != 2 || view.bits <= 8))
        return ENGINE_OK;

    // Both images live until the end of the run, because source may point to the rows of gray when
    // CSkwCorr_CorrectImage reads it.
    LocalImage gray, repairCopy;
    // This copies the description, not the pixels: source and view share rows until source is
    // replaced by the gray image.
    EngineImage source = view;
    BinarizeSettings bin{};
    if (view.bits > 8 && (format == 3 || format == 2)) {
        int32_t fill = 0;
        WRAP_STORE(ReadInt(side->dataStore, "CSBkgFil.Enable", 0, &fill));
        WRAP_STORE(CBinarize_LoadSettings(side->dataStore, &bin, -1, -1, -1, -1, -1, -1));
        // Any one of these four settings keeps the page in colour here.
        if (fill == 0 && bin.ignorePictures == 0 && bin.halftone == 0 && bin.analyzeColor == 0) {
            WRAP_ENTRY(Image_Alloc(&gray.image, 8, 1, -1, view.width, view.height, view.xDpi, view.yDpi, 0));
            WRAP_ENTRY(Convert_ColorToGray(bin.weightBlue, bin.weightGreen, bin.weightRed, view, &gray.image));
            source = gray.image;
            // The fill colour goes through the same weights as the pixels; otherwise a coloured
            // fill would be handed over with a gray source.
            s.fillColor = GrayOf(bin, s.fillColor);
        }
        if (bin.desharpen == 1 && format == 3) {
            // The filter gets an unchanged duplicate next to the image it alters, so results
            // already written do not feed into later pixels.
            WRAP_ENTRY(Image_Duplicate(source, &repairCopy.image));
            WRAP_ENTRY(Page_Desharpen(repairCopy.image, &source, 80, 128, 32));
        }
    } else if (view.bits == 8 && format == 3) {
        WRAP_STORE(CBinarize_LoadSettings(side->dataStore, &bin, -1, -1, -1, -1, -1, -1));
        if (bin.desharpen == 1) {
            WRAP_ENTRY(Image_Duplicate(view, &repairCopy.image));
            // The filter is given view, yet the correction still reads the repaired pixels, since
            // source holds the same row pointers.
            WRAP_ENTRY(Page_Desharpen(repairCopy.image, &view, 80, 128, 32));
        }
    }
    // Loaded one by one rather than with Results_LoadAll, because the page results are already in
    // r.page. These lookups start in the data store and climb to the settings store, where hole
    // detection saved its result.
    WRAP_STORE(CBarcode_LoadResults(side->dataStore, block.block));
    WRAP_STORE(CBinarize_LoadResults(side->dataStore, &r.objects));
    WRAP_STORE(CHoleDet_LoadResults(side->dataStore, &r.holes));
    WRAP_STORE(CFindText_LoadResults(side->dataStore, &r.lines));

    const int32_t oldDpi = view.xDpi;
    LocalImage out;
    WRAP_ENTRY(CSkwCorr_CorrectImage(&s, &r.page, source, &out.image));
    WRAP_STORE(GXN_PutOutputImage(side->dataStore, GXN_IMAGE_KEY, &out.image));
    // The coordinates are turned while they are still in the old resolution and scaled only
    // afterwards.
    Results_Deskew(&r.page, block.block, &r.objects, &r.holes, &r.lines);
    // The factor is a percentage: going from 300 to 200 dpi gives 200 * 100 / 300, about 66.7. An
    // unknown old resolution of 0 skips the step and so avoids dividing by zero.
    if (oldDpi > 0 && out.image.xDpi != oldDpi)
        Results_ScaleAll(static_cast<double>(out.image.xDpi) * 100.0 / oldDpi, &r.page, block.block,
                         &r.objects, &r.holes, &r.lines);
    WRAP_STORE(Results_SaveAll(side->settingsStore, side->dataStore, out.image, &r.page, block.block,
                               &r.objects, &r.holes, &r.lines));
    // Dropping the pointer keeps LocalImage from releasing rows that the store has taken over.
    out.image.rows = nullptr;   // a view of the store now
    return ENGINE_OK;
}

// ---- Scanner background --------------------------------------------------------------

struct BkgSide {
    SBkgDetSettings settings;
    PageDetectResults page;
    // Owned here until FinishBkg hands it to the store, so a failure before that point releases
    // it.
    LocalImage mask;
};

EngineStatus PrepareBkg(GxnSide* side, BkgSide* b) {
    WRAP_STORE(CSBkgDet_LoadSettings(side->dataStore, &b->settings));
    WRAP_STORE(CSkwDet_LoadResults(side->settingsStore, &b->page, side->image));
    return ENGINE_OK;
}

// Stores the mask, then replaces a colour page by a gray one if the output format is 2. The
// conversion waits until here so that detection still sees the colours.
EngineStatus FinishBkg(GxnSide* side, BkgSide* b) {
    // The mask goes to the settings store although BkgFilRun asks the data store for it: the image
    // lookup climbs from a data store to its parent.
    WRAP_STORE(GXN_PutOutputImage(side->settingsStore, "CSBkgDet.Scanner_Bkg_Fill_Mask.Image",
                                  &b->mask.image));
    b->mask.image.rows = nullptr;
    int32_t format = 3;
    WRAP_STORE(OutputFormat(side->settingsStore, &format));
    if (side->image.bits > 8 && format == 2) {
        PageDetectResults page{};
        WRAP_STORE(CSkwDet_LoadResults(side->settingsStore, &page, side->image));
        BinarizeSettings bin{};
        WRAP_STORE(CBinarize_LoadSettings(side->dataStore, &bin, -1, -1, -1, -1, -1, -1));
        LocalImage gray;
        WRAP_ENTRY(Image_Alloc(&gray.image, 8, 1, -1, side->image.width, side->image.height,
                               side->image.xDpi, side->image.yDpi, 0));
        WRAP_ENTRY(Convert_ColorToGray(bin.weightBlue, bin.weightGreen, bin.weightRed, side->image,
                                       &gray.image));
        WRAP_STORE(GXN_PutOutputImage(side->dataStore, GXN_IMAGE_KEY, &gray.image));
        // Copied before the rows of gray are cleared on the next line, so side->image keeps valid
        // rows and the save below takes its resolution from the new image.
        side->image = gray.image;
        gray.image.rows = nullptr;
        // The stored page colour has to follow the pixels. With equal weights, blue 40, green 80,
        // red 120 becomes 80 in all three channels.
        page.pageColor = GrayOf(bin, page.pageColor);
        WRAP_STORE(CSkwDet_SavePageDetectResults(side->settingsStore, &page, side->image.xDpi,
                                                 side->image.yDpi));
    }
    return ENGINE_OK;
}

EngineStatus BkgDetOne(void*, GxnSide* side) {
    BkgSide b{};
    WRAP_ENTRY(PrepareBkg(side, &b));
    WRAP_ENTRY(CSBkgDet_DetectScannerBkg(0, &b.settings, &b.page, side->image, &b.mask.image, nullptr,
                                         nullptr, EngineImage{}, nullptr));
    return FinishBkg(side, &b);
}

EngineStatus BkgDetBoth(void*, GxnSide* first, GxnSide* second) {
    BkgSide a{}, b{};
    WRAP_ENTRY(PrepareBkg(first, &a));
    WRAP_ENTRY(PrepareBkg(second, &b));
    WRAP_ENTRY(CSBkgDet_DetectScannerBkg(1, &a.settings, &a.page, first->image, &a.mask.image,
                                         &b.settings, &b.page, second->image, &b.mask.image));
    // The first side is finished completely before the second; if it fails, the second mask is
    // released unsaved.
    WRAP_ENTRY(FinishBkg(first, &a));
    return FinishBkg(second, &b);
}

EngineStatus BkgFilRun(void*, GxnSide* side) {
    EngineImage mask;
    Image_Clear(&mask);
    // An absent mask, or any failure to fetch it, means nothing to fill.
    if (GXN_GetInputImage(side->dataStore, "CSBkgDet.Scanner_Bkg_Fill_Mask.Image", &mask) != ENGINE_OK)
        return ENGINE_OK;
    SBkgFilSettings s{};
    WRAP_STORE(CSBkgFil_LoadSettings(side->dataStore, &s));
    EngineImage view;
    int32_t found = 0;
    WRAP_STORE(GetView(side->dataStore, GXN_IMAGE_KEY, &view, &found));
    if (!found) return ENGINE_OK;
    // Works directly on the stored pixels, as the hole fill does, so no output image is put.
    WRAP_ENTRY(CSBkgFil_FillScannerBkg(&s, mask, &view));
    return ENGINE_OK;
}

// ---- Rotation and border crop ------------------------------------------------------------

EngineStatus RotateRun(void*, GxnSide* side) {
    ResultsBlock block;
    if (!block.Allocate()) return ENGINE_NO_MEMORY;
    int32_t turns = 0;
    // Store 0 is where every lookup ends, so the turn is one setting for both sides; a value set
    // in a side's own store is not seen here.
    WRAP_STORE(CRotate_LoadSettings(0, &turns));
    if (turns == 0) return ENGINE_OK;
    EngineImage view;
    int32_t found = 0;
    WRAP_STORE(GetView(side->dataStore, GXN_IMAGE_KEY, &view, &found));
    if (!found) return ENGINE_OK;
    SideResults r;
    WRAP_STORE(Results_LoadAll(side->settingsStore, side->dataStore, view, &r.page, block.block,
                               &r.objects, &r.holes, &r.lines));
    // The old extents are kept for the propagation. One turn makes a 1700 by 2200 page 2200 by
    // 1700, and old coordinates can be mapped only with the size they were measured in.
    const int32_t width = view.width, height = view.height;
    LocalImage out;
    WRAP_ENTRY(CRotate_RotateImage(turns, view, &out.image));
    WRAP_STORE(GXN_PutOutputImage(side->dataStore, GXN_IMAGE_KEY, &out.image));
    Results_QuarterTurn(turns, width, height, &r.page, block.block, &r.objects, &r.holes, &r.lines);
    WRAP_STORE(Results_SaveAll(side->settingsStore, side->dataStore, out.image, &r.page, block.block,
                               &r.objects, &r.holes, &r.lines));
    out.image.rows = nullptr;
    return ENGINE_OK;
}

EngineStatus BrdCropRun(void*, GxnSide* side) {
    int32_t barcodes = 0;
    WRAP_STORE(ReadInt(side->dataStore, "CBarcode.NumFound.Int", 0, &barcodes));
    ResultsBlock block;
    // The block is allocated only when barcodes were found; otherwise the result calls below get
    // block.block without storage.
    if (barcodes != 0 && !block.Allocate()) return ENGINE_NO_MEMORY;
    BrdCropSettings s{};
    WRAP_STORE(CBrdCrop_LoadSettings(0, &s));
    EngineImage view;
    int32_t found = 0;
    WRAP_STORE(GetView(side->dataStore, GXN_IMAGE_KEY, &view, &found));
    if (!found) return ENGINE_OK;
    LocalImage out;
    int32_t left = 0, top = 0;
    WRAP_ENTRY(CBrdCrop_CropImage(&s, view, &out.image, &left, &top));
    if (left == 0 && top == 0) return ENGINE_OK;   // the module's image is released
    SideResults r;
    WRAP_STORE(Results_LoadAll(side->settingsStore, side->dataStore, view, &r.page, block.block,
                               &r.objects, &r.holes, &r.lines));
    WRAP_STORE(GXN_PutOutputImage(side->dataStore, GXN_IMAGE_KEY, &out.image));
    // The crop corner becomes the new origin, hence the minus signs: with left 40 and top 25, a
    // point at (100, 60) moves to (60, 35).
    Results_ShiftAll(-left, -top, &r.page, block.block, &r.objects, &r.holes, &r.lines);
    WRAP_STORE(Results_SaveAll(side->settingsStore, side->dataStore, out.image, &r.page, block.block,
                               &r.objects, &r.holes, &r.lines));
    out.image.rows = nullptr;
    return ENGINE_OK;
}

// ---- Merge of front and back --------------------------------------------------------------

struct MergeSide {
    // hasImage stays 0 for a side that is to be left out, and that alone makes MergeRun do
    // nothing.
    int32_t data = 0, settings = 0, done = 0, hasImage = 0;
    EngineImage image;
};

EngineStatus LoadMergeSide(int32_t which, MergeSide* m) {
    WRAP_STORE(Attr_SideDataStore(0, which, &m->data));
    WRAP_STORE(Attr_SideSettingsStore(0, which, &m->settings));
    int32_t deletion = 0, detectOnly = 0, blank = 0;
    WRAP_STORE(ReadInt(m->data, "ZMT.Blank.Page.Deletion.Enable", 0, &deletion));
    WRAP_STORE(ReadInt(m->data, "ZMT.Blank.Page.Detect.Only", 0, &detectOnly));
    WRAP_STORE(ReadInt(m->data, "CMergeFB.Processing_Done.Bool", 0, &m->done));
    WRAP_STORE(ReadInt(m->data, "ZMT.Blank.Page.Is.Blank", 0, &blank));
    Image_Clear(&m->image);
    // A blank page due for deletion is treated as having no image. With detect-only set the page
    // is kept, so it still takes part in the merge.
    if (blank == 1 && deletion == 1 && detectOnly != 1) return ENGINE_OK;
    WRAP_STORE(GetView(m->data, GXN_IMAGE_KEY, &m->image, &m->hasImage));
    return ENGINE_OK;
}

// Tells whether the image fits paper of p by q inches in either orientation. With 8.5 by 14 at 300
// dpi the limits are 2550 and 4200 pixels: an image of 3300 by 2550 fails upright but fits turned.
bool Fits(const EngineImage& im, double p, double q) {
    auto w = [&](double inches, int32_t dpi) { return static_cast<int64_t>(dpi * inches); };
    return (im.width <= w(p, im.xDpi) && im.height <= w(q, im.yDpi)) ||
           (im.width <= w(q, im.xDpi) && im.height <= w(p, im.yDpi));
}

EngineStatus MergeRun(void*, GxnSide*) {
    ResultsBlock blocks[2];
    if (!blocks[0].Allocate() || !blocks[1].Allocate()) return ENGINE_NO_MEMORY;
    MergeSide self, other;
    WRAP_ENTRY(LoadMergeSide(1, &self));
    WRAP_ENTRY(LoadMergeSide(0, &other));
    // Both flags must be set to skip the work; one alone does not stop the merge.
    if (!self.hasImage || !other.hasImage || (self.done && other.done)) return ENGINE_OK;
    // The front is recognised by its data store number, not by which side is current, so the roles
    // stay the same whichever side starts the run.
    MergeSide* front = self.data == 3 ? &self : &other;
    MergeSide* back = front == &self ? &other : &self;
    MergeFBSettings s{};
    WRAP_STORE(CMergeFB_LoadSettings(front->data, &s));
    if (!Fits(front->image, s.maxPaperWidth, s.maxPaperHeight) ||
        !Fits(back->image, s.maxPaperWidth, s.maxPaperHeight)) {
        // If either side is too large, neither is merged, and both are marked done so that the
        // next run does not try the pair again.
        WRAP_STORE(SetInt(front->data, "CMergeFB.Processing_Done.Bool", 1));
        WRAP_STORE(SetInt(back->data, "CMergeFB.Processing_Done.Bool", 1));
        return ENGINE_OK;
    }
    SideResults rf, rb;
    WRAP_STORE(Results_LoadAll(front->settings, front->data, front->image, &rf.page, blocks[0].block,
                               &rf.objects, &rf.holes, &rf.lines));
    WRAP_STORE(Results_LoadAll(back->settings, back->data, back->image, &rb.page, blocks[1].block,
                               &rb.objects, &rb.holes, &rb.lines));
    LocalImage merged;
    int32_t fx = 0, fy = 0, bx = 0, by = 0;
    WRAP_ENTRY(CMergeFB_MergeSides(&s, front->image, back->image, &merged.image, &fx, &fy, &bx, &by));
    // Each side moves by its own offset within the merged image, and each keeps its results in its
    // own stores.
    Results_ShiftAll(fx, fy, &rf.page, blocks[0].block, &rf.objects, &rf.holes, &rf.lines);
    Results_ShiftAll(bx, by, &rb.page, blocks[1].block, &rb.objects, &rb.holes, &rb.lines);
    WRAP_STORE(Results_SaveAll(front->settings, front->data, merged.image, &rf.page, blocks[0].block,
                               &rf.objects, &rf.holes, &rf.lines));
    WRAP_STORE(Results_SaveAll(back->settings, back->data, merged.image, &rb.page, blocks[1].block,
                               &rb.objects, &rb.holes, &rb.lines));
    // Only the front receives the merged image. The back keeps its own picture and is marked as
    // merged below, while its saved coordinates already refer to the merged one.
    WRAP_STORE(GXN_PutOutputImage(front->data, GXN_IMAGE_KEY, &merged.image));
    merged.image.rows = nullptr;
    WRAP_STORE(SetInt(back->data, "Sides.Merged", 1));
    WRAP_STORE(SetInt(front->data, "CMergeFB.Processing_Done.Bool", 1));
    WRAP_STORE(SetInt(back->data, "CMergeFB.Processing_Done.Bool", 1));
    return ENGINE_OK;
}

}  // namespace

EngineStatus CHoleDet_ProcessProc(int32_t store) {
    static const GxnTwoSideModule m = {"CHoleDet.gxn", "CHoleDet.Processing_Done.Bool",
                                       CHoleDet_Enable, HoleDetBoth, HoleDetOne, 0, 0};
    return GXN_RunBothSides(store, m, nullptr);
}

// Depends on CHoleDet having run, since the holes to fill come from its saved results.
EngineStatus CHoleFil_ProcessProc(int32_t store) {
    static const GxnOneSideModule m = {"CHoleFil.gxn", CHoleFil_Enable, HoleFilRun};
    return GXN_RunOneSide(store, m, nullptr);
}

EngineStatus CSkwCorr_ProcessProc(int32_t store) {
    static const GxnOneSideModule m = {"CSkwCorr.gxn", CSkwCorr_Enable, SkwCorrRun};
    return GXN_RunOneSide(store, m, nullptr);
}

// Uses the enable test of the fill, because the mask made here is what the fill consumes.
EngineStatus CSBkgDet_ProcessProc(int32_t store) {
    static const GxnTwoSideModule m = {"CSBkgDet.gxn", "CSBkgDet.Processing_Done.Bool",
                                       CSBkgFil_Enable, BkgDetBoth, BkgDetOne, 0, 0};
    return GXN_RunBothSides(store, m, nullptr);
}

EngineStatus CSBkgFil_ProcessProc(int32_t store) {
    static const GxnOneSideModule m = {"CSBkgFil.gxn", CSBkgFil_Enable, BkgFilRun};
    return GXN_RunOneSide(store, m, nullptr);
}

EngineStatus CRotate_ProcessProc(int32_t store) {
    static const GxnOneSideModule m = {"CRotate.gxn", CRotate_Enable, RotateRun};
    return GXN_RunOneSide(store, m, nullptr);
}

EngineStatus CBrdCrop_ProcessProc(int32_t store) {
    static const GxnOneSideModule m = {"CBrdCrop.gxn", CBrdCrop_Enable, BrdCropRun};
    return GXN_RunOneSide(store, m, nullptr);
}

// Registered as a one-side module although MergeRun fetches both sides itself; the done flags keep
// a run for the other side from merging again.
EngineStatus CMergeFB_ProcessProc(int32_t store) {
    static const GxnOneSideModule m = {"CMergeFB.gxn", CMergeFB_Enable, MergeRun};
    return GXN_RunOneSide(store, m, nullptr);
}
