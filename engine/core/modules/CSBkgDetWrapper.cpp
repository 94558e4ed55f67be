// CSBkgDetWrapper.cpp: the wrapper of scanner-background detection: the fill
// mask of each side, and a gray page for a colour page bound for gray output.
#include <cstring>

#include "engine/core/toolkit/Color.h"
#include "engine/core/modules/ModuleWrapper.h"
#include "engine/core/modules/Wrappers.h"

using namespace wrappers;

namespace {

// Detects scanner background and leaves a fill mask for each side. PrepareBkg loads the settings
// and page results, one detector call writes the masks, and FinishBkg stores them. FinishBkg also
// turns a colour page gray when gray output is wanted; this waits until after detection, so the
// detector still sees the colours. The page colour is converted with the same weights as the
// pixels, so the stored results and the image agree.
struct BkgSide {
    SBkgDetSettings settings;
    PageDetectResults page;
    ImageOwner mask;
};

EngineStatus PrepareBkg(GxnSide* side, BkgSide* b) {
    WRAP_STORE(CSBkgDet_LoadSettings(side->dataStore, &b->settings));
    WRAP_STORE(CSkwDet_LoadResults(side->settingsStore, &b->page, side->image));
    return ENGINE_OK;
}

EngineStatus FinishBkg(GxnSide* side, BkgSide* b) {
    WRAP_STORE(GXN_PutOutputImage(side->settingsStore, "CSBkgDet.Scanner_Bkg_Fill_Mask.Image",
                                  b->mask.get()));
    b->mask->rows = nullptr;
    int32_t format = 3;
    WRAP_STORE(OutputFormat(side->settingsStore, &format));
    // An 8-bit page is left as it is; a 24-bit page is converted, but only for gray output.
    if (side->image.bits > 8 && format == ENGINE_FORMAT_GRAY) {
        PageDetectResults page{};
        WRAP_STORE(CSkwDet_LoadResults(side->settingsStore, &page, side->image));
        BinarizeSettings bin{};
        WRAP_STORE(CBinarize_LoadSettings(side->dataStore, &bin, -1, -1, -1, -1, -1, -1));
        ImageOwner gray;
        WRAP_ENTRY(Image_Alloc(gray.get(), 8, 1, -1, side->image.width, side->image.height,
                               side->image.xDpi, side->image.yDpi, 0));
        WRAP_ENTRY(Convert_ColorToGray(bin.weightBlue, bin.weightGreen, bin.weightRed, side->image,
                                       gray.get()));
        WRAP_STORE(GXN_PutOutputImage(side->dataStore, GXN_IMAGE_KEY, gray.get()));
        // The side takes over the gray image's description before the owner lets go of the rows;
        // in the other order the side would be left without pixels.
        side->image = *gray;
        gray->rows = nullptr;
        page.pageColor = GrayOf(bin, page.pageColor);
        WRAP_STORE(CSkwDet_SavePageDetectResults(side->settingsStore, &page, side->image.xDpi,
                                                 side->image.yDpi));
    }
    return ENGINE_OK;
}

EngineStatus BkgDetOne(void*, GxnSide* side) {
    BkgSide b{};
    WRAP_ENTRY(PrepareBkg(side, &b));
    WRAP_ENTRY(CSBkgDet_DetectScannerBkg(MODULE_ONE_SIDE, &b.settings, &b.page, side->image, b.mask.get(), nullptr,
                                         nullptr, EngineImage{}, nullptr));
    return FinishBkg(side, &b);
}

EngineStatus BkgDetBoth(void*, GxnSide* first, GxnSide* second) {
    BkgSide a{}, b{};
    WRAP_ENTRY(PrepareBkg(first, &a));
    WRAP_ENTRY(PrepareBkg(second, &b));
    WRAP_ENTRY(CSBkgDet_DetectScannerBkg(MODULE_BOTH_SIDES, &a.settings, &a.page, first->image, a.mask.get(),
                                         &b.settings, &b.page, second->image, b.mask.get()));
    WRAP_ENTRY(FinishBkg(first, &a));
    return FinishBkg(second, &b);
}

}  // namespace

EngineStatus CSBkgDet_ProcessProc(int32_t store) {
    // The enable test is the one of the fill, which is what the mask serves, so switching the fill
    // off also skips this detection and its gray conversion.
    static const GxnTwoSideModule m = {"CSBkgDet.gxn", "CSBkgDet.Processing_Done.Bool",
                                       GXN_PlainEnable<CSBkgFil_Enable>, BkgDetBoth, BkgDetOne, 0, 0};
    return GXN_RunBothSides(store, m, nullptr);
}
