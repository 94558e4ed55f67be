// CBinarizeWrapper.cpp: the wrapper of binarisation. The bitonal result replaces
// the page for bitonal output, else it is kept as the alternative image; text
// lines, colour objects and the picture mask found on the way are saved.
#include <cstring>

#include "engine/core/modules/ModuleWrapper.h"
#include "engine/core/modules/Wrappers.h"

using namespace wrappers;

namespace {

// Turns one side's grey or colour page into a bitonal image and stores it with the by-products of
// the same pass. BinarizeRun gathers the settings and earlier results of orientation, colour
// objects, barcodes, page detection and text lines, makes one call to CBinarize_BinarizeImage,
// then files the outputs according to the output format. BinarizeLocals holds those outputs, so
// its destructor releases them however the run ends. CBinarize_ProcessProc hands the run to the
// one-side runner.
struct BinarizeLocals {
    ColorObjectList objects{};
    TextLineResults lines{};
    ImageOwner pictureMask, work, bitonal;
    BinarizeLevels levels{};
    // Both lists must be in their empty state from the start, since the destructor frees them even
    // when the run returns before binarisation fills them.
    BinarizeLocals() {
        CBinarize_ClearColorObjects(&objects);
        CFindText_InitResults(&lines);
    }
    ~BinarizeLocals() {
        CBinarize_FreeColorObjects(&objects);
        CFindText_FreeResults(&lines);
        Image_Free(&levels.decisions);
    }
};

EngineStatus BinarizeRun(void*, GxnSide* side) {
    ResultsBlock block;
    if (!block.Allocate()) return ENGINE_NO_MEMORY;
    EngineImage view;
    int32_t found = 0;
    WRAP_STORE(GetView(side->dataStore, GXN_IMAGE_KEY, &view, &found));
    // A page that is already bitonal is left alone, and no alternative image is stored for it.
    if (!found || view.bits == 1) return ENGINE_OK;
    BinarizeLocals l;
    BinarizeSettings s{};
    WRAP_STORE(CBinarize_LoadSettings(side->dataStore, &s, -1, -1, -1, -1, -1, -1));
    OrientSettings orient{};
    ColorObjectSettings objectSettings{};
    TextLineSettings lineSettings{};
    PageDetectResults page{};
    WRAP_STORE(CAOrient_LoadSettings(side->dataStore, &orient, s.netFolder));
    WRAP_STORE(CDetectColorObjects_LoadSettings(side->dataStore, &objectSettings));
    WRAP_STORE(CBarcode_LoadResults(side->dataStore, block.block));
    WRAP_STORE(CSkwDet_LoadResults(side->settingsStore, &page, view));
    WRAP_STORE(CFindText_LoadSettings(side->dataStore, &lineSettings.slider));
    EngineImage bkgMask;
    // The found flag is not requested because the mask is optional; the binariser is given bkgMask
    // either way.
    WRAP_STORE(GetView(side->dataStore, "CSBkgDet.Scanner_Bkg_Fill_Mask.Image", &bkgMask, nullptr));
    WRAP_ENTRY(CBinarize_BinarizeImage(&s, &orient, &objectSettings, &lineSettings, page.page, view,
                                       &l.lines, block.block, &l.objects, l.pictureMask.get(),
                                       &bkgMask, l.work.get(), &l.levels, l.bitonal.get()));
    const int32_t threshold = l.levels.brightness;
    int32_t format = 3;
    WRAP_STORE(OutputFormat(side->dataStore, &format));
    if (format == ENGINE_FORMAT_BITONAL) {
        int32_t algorithm = 0;
        WRAP_STORE(ReadInt(ATTR_STORE_PAGE, "Barcode.sw.algorithm", 0, &algorithm));
        // The pixels are copied into the store before "Image" is replaced,
        // which frees the ones the view points into.
        if (algorithm == 2) WRAP_STORE(GXN_PutOutputImage(side->dataStore, "Image.Threshold.Source", &view));
        WRAP_STORE(GXN_PutOutputImage(side->dataStore, GXN_IMAGE_KEY, l.bitonal.get()));
        WRAP_STORE(SetInt(side->dataStore, GXN_INVERTED_KEY, 1));
        // The stored threshold is the brightness level counted from the other end of the 0 to 255
        // scale: a level of 100 is stored as 155.
        WRAP_STORE(SetInt(ATTR_STORE_PAGE, "global_threshold", 255 - threshold));
    } else {
        // The grey or colour page stays in place here, and orientation later looks under this key
        // before it falls back to the side's image.
        WRAP_STORE(GXN_PutOutputImage(side->dataStore, "CBinarize.Alt_Image.Image", l.bitonal.get()));
    }
    // Done with no lines is still saved, as a count of 0, which tells a search that found nothing
    // from one that did not run.
    if (l.lines.done == 1) {
        WRAP_STORE(CFindText_SaveResults(side->dataStore, &l.lines));
        CFindText_FreeResults(&l.lines);
    }
    if (l.objects.count > 0) {
        // The picture mask is stored only beside at least one colour object, and null rows mean
        // that no mask was made.
        if (l.pictureMask->rows != nullptr)
            WRAP_STORE(GXN_PutOutputImage(side->dataStore, "CDetectColorObjects.Picture_Mask.Image",
                                          l.pictureMask.get()));
        WRAP_STORE(CBinarize_SaveResults(side->dataStore, &l.objects));
    }
    return ENGINE_OK;
}

}  // namespace

EngineStatus CBinarize_ProcessProc(int32_t store) {
    static const GxnOneSideModule m = {"CBinarize.gxn", GXN_PlainEnable<CBinarize_Enable>, BinarizeRun};
    return GXN_RunOneSide(store, m, nullptr);
}
