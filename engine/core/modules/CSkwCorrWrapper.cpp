// CSkwCorrWrapper.cpp: the wrapper of deskew and crop correction. The wrapper
// decides whether the page needs the module at all, hands it a gray rendering or
// a repaired copy where the output type asks for one, and carries every result
// that holds page coordinates along with the corrected image.
#include <cstring>

#include "engine/core/toolkit/Color.h"
#include "engine/core/toolkit/PageRoutines.h"
#include "engine/core/toolkit/Propagate.h"
#include "engine/core/modules/ModuleWrapper.h"
#include "engine/core/modules/Wrappers.h"

using namespace wrappers;

namespace {

EngineStatus SkwCorrRun(void*, GxnSide* side) {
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
    WRAP_STORE(ReadInt(ATTR_STORE_PAGE, "auto_crop", 0, &autoCrop));
    if (s.targetDpi <= 0) s.targetDpi = view.xDpi;
    s.autoCrop = autoCrop;

    const SkewGeometry& g = r.page.geometry;
    bool formatUntouched = (format == ENGINE_FORMAT_BITONAL && view.bits == 1) || (format != ENGINE_FORMAT_BITONAL && scanner != 0);
    if (g.Angle == 0 && g.ShiftX == 0 && g.ShiftY == 0 && s.targetDpi == view.xDpi &&
        formatUntouched && (format != ENGINE_FORMAT_GRAY || view.bits <= 8))
        return ENGINE_OK;

    ImageOwner gray, repairCopy;
    bool grayRendering = false;
    EngineImage source = view;
    BinarizeSettings bin{};
    if (view.bits > 8 && (format == ENGINE_FORMAT_BITONAL || format == ENGINE_FORMAT_GRAY)) {
        int32_t fill = 0;
        WRAP_STORE(ReadInt(side->dataStore, "CSBkgFil.Enable", 0, &fill));
        WRAP_STORE(CBinarize_LoadSettings(side->dataStore, &bin, -1, -1, -1, -1, -1, -1));
        if (fill == 0 && bin.ignorePictures == 0 && bin.halftone == 0 && bin.analyzeColor == 0) {
            WRAP_ENTRY(Image_Alloc(gray.get(), 8, 1, -1, view.width, view.height, view.xDpi, view.yDpi, 0));
            WRAP_ENTRY(Convert_ColorToGray(bin.weightBlue, bin.weightGreen, bin.weightRed, view, gray.get()));
            source = *gray;
            s.fillColor = GrayOf(bin, s.fillColor);
            grayRendering = true;
        }
        if (bin.desharpen == 1 && format == ENGINE_FORMAT_BITONAL) {
            WRAP_ENTRY(Image_Duplicate(source, repairCopy.get()));
            WRAP_ENTRY(Page_Desharpen(*repairCopy, &source, 80, 128, 32));
        }
    } else if (view.bits == 8 && format == ENGINE_FORMAT_BITONAL) {
        WRAP_STORE(CBinarize_LoadSettings(side->dataStore, &bin, -1, -1, -1, -1, -1, -1));
        if (bin.desharpen == 1) {
            WRAP_ENTRY(Image_Duplicate(view, repairCopy.get()));
            WRAP_ENTRY(Page_Desharpen(*repairCopy, &view, 80, 128, 32));
        }
    }
    WRAP_STORE(CBarcode_LoadResults(side->dataStore, block.block));
    WRAP_STORE(CBinarize_LoadResults(side->dataStore, &r.objects));
    WRAP_STORE(CHoleDet_LoadResults(side->dataStore, &r.holes));
    WRAP_STORE(CFindText_LoadResults(side->dataStore, &r.lines));

    const int32_t oldDpi = view.xDpi;
    ImageOwner out;
    // A gray rendering is filled with the gray of the detected colours (the
    // stored results keep the colours themselves).
    PageDetectResults detected = r.page;
    if (grayRendering) {
        detected.scannerBkg.Median = GrayOf(bin, detected.scannerBkg.Median);
        detected.bands.Band_Bkg = GrayOf(bin, detected.bands.Band_Bkg);
    }
    if (!CSkwCorr_KeepsSource(&s, &detected, source)) {
        WRAP_ENTRY(CSkwCorr_CorrectImage(&s, &detected, source, out.get()));
        WRAP_STORE(GXN_PutOutputImage(side->dataStore, GXN_IMAGE_KEY, out.get()));
    } else if (grayRendering) {
        // The page needs no turn and no crop: the gray rendering is the result.
        WRAP_STORE(GXN_PutOutputImage(side->dataStore, GXN_IMAGE_KEY, gray.get()));
        *out = *gray;
    } else {
        *out = source;   // the stored page itself, unchanged
    }
    Results_Deskew(&r.page, block.block, &r.objects, &r.holes, &r.lines);
    if (oldDpi > 0 && out->xDpi != oldDpi)
        Results_ScaleAll(static_cast<double>(out->xDpi) * 100.0 / oldDpi, &r.page, block.block,
                         &r.objects, &r.holes, &r.lines);
    WRAP_STORE(Results_SaveAll(side->settingsStore, side->dataStore, *out, &r.page, block.block,
                               &r.objects, &r.holes, &r.lines));
    out->rows = nullptr;   // a view of the store now
    return ENGINE_OK;
}

}  // namespace

EngineStatus CSkwCorr_ProcessProc(int32_t store) {
    static const GxnOneSideModule m = {"CSkwCorr.gxn", GXN_PlainEnable<CSkwCorr_Enable>, SkwCorrRun};
    return GXN_RunOneSide(store, m, nullptr);
}
