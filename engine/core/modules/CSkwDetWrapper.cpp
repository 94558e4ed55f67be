// CSkwDetWrapper.cpp: the wrapper of page detection.
//
// Page detection runs both sides of a duplex page in one detector call from
// the front side's step. Around the detector the wrapper chooses the target
// resolution, optionally reduces the page images first (timer slot 1666),
// reports one progress step on a single side, switches the scanner-background
// fill off for a side whose background does not call for it, and writes back
// each side's image and results. The enable test fills the run's context
// with what the side preparation needs.
#include <cstring>

#include "engine/core/base/Timers.h"
#include "engine/core/modules/ModuleWrapper.h"
#include "engine/core/modules/Wrappers.h"
#include "engine/core/toolkit/Resize.h"

using namespace wrappers;

namespace {

constexpr int32_t kReduceTimer = 1666;

struct DetectContext {
    int32_t outputFormat;
    int32_t colourDetect;
    int32_t barcodeFlag;
    int32_t counter;
    OrientSettings orient;
    PageDetectSettings settings[2];
    PageDetectResults results[2];
};

// Settings of one side, the wrapper's adjustments and the side's stored results.
EngineStatus PrepareSide(DetectContext* c, GxnSide* side, int slot) {
    PageDetectSettings& s = c->settings[slot];
    WRAP_STORE(CSkwDet_LoadSettings(ATTR_STORE_PAGE, side->image.bits, side->front, &s, &c->counter));
    // The progress function is the caller's typed value, never store text.
    GXN_GetProgress(&s.progress_callback, &s.progress_user_data);
    if (s.do_scale_to_dpi == 1) {
        if (c->outputFormat == ENGINE_FORMAT_BITONAL)
            s.target_dpi = s.scaled_bw_image_dpi;
        else if (c->colourDetect)
            s.target_dpi = s.scaled_bw_image_dpi > s.scaled_cg_image_dpi ? s.scaled_bw_image_dpi : s.scaled_cg_image_dpi;
        else
            s.target_dpi = s.scaled_cg_image_dpi;
    } else {
        s.target_dpi = 0;
    }
    if (c->barcodeFlag == 0) s.use_org_dpi_for_barcodes = 0;
    WRAP_STORE(CSkwDet_LoadResults(side->settingsStore, &c->results[slot], side->image));
    return ENGINE_OK;
}

EngineStatus BackgroundTest(int32_t dataStore, const PageDetectResults& results) {
    int32_t fill = 0;
    WRAP_STORE(ReadInt(dataStore, "CSBkgFil.Enable", 0, &fill));
    if (fill != 1) return ENGINE_OK;
    SBkgDetSettings s{};
    WRAP_STORE(CSBkgDet_LoadSettings(dataStore, &s));
    if (CSkwDet_MatchScannerBkg(&s, results.pageColor, &results) == 1)
        WRAP_STORE(SetInt(dataStore, "CSBkgFil.Enable", 0));
    return ENGINE_OK;
}

EngineStatus Reduce(int32_t flag, int32_t factor, EngineImage* image) {
    Timer_Start(kReduceTimer);
    WRAP_ENTRY(GXN_ReduceForDetection(flag, factor, image));
    Timer_Stop(kReduceTimer);
    return ENGINE_OK;
}

EngineStatus DetectOne(void* context, GxnSide* side) {
    auto* c = static_cast<DetectContext*>(context);
    int32_t current = 0;
    WRAP_STORE(Attr_SideDataStore(ATTR_STORE_PAGE, ATTR_SIDE_CURRENT, &current));
    const bool self = side->dataStore == current;
    if (self) WRAP_STORE(CAOrient_LoadSettings(side->dataStore, &c->orient, ""));
    WRAP_ENTRY(PrepareSide(c, side, 0));
    PageDetectSettings& s = c->settings[0];
    WRAP_ENTRY(Reduce(s.scale_image_down, s.scale_down_factor, &side->image));
    WRAP_ENTRY(CSkwDet_DetectPage(MODULE_ONE_SIDE, &c->orient, &s, &side->image, &c->results[0], nullptr,
                                  nullptr, nullptr));
    if (self) {
        if (s.progress_callback != nullptr) {
            ++c->counter;
            // A maximum of 0 would divide by zero: no report then.
            if (s.ProgressMaxCount > 0)
                s.progress_callback((s.ProgressCount + c->counter) * 100 / s.ProgressMaxCount,
                               s.progress_user_data);
        }
        WRAP_ENTRY(BackgroundTest(side->dataStore, c->results[0]));
        WRAP_STORE(GXN_PutOutputImage(side->dataStore, GXN_IMAGE_KEY, &side->image));
        WRAP_STORE(CSkwDet_SavePageDetectResults(side->settingsStore, &c->results[0],
                                                 side->image.xDpi, side->image.yDpi));
    } else {
        WRAP_STORE(CSkwDet_SavePageDetectResults(side->settingsStore, &c->results[0],
                                                 side->image.xDpi, side->image.yDpi));
        WRAP_ENTRY(BackgroundTest(side->dataStore, c->results[0]));
        WRAP_STORE(GXN_PutOutputImage(side->dataStore, GXN_IMAGE_KEY, &side->image));
    }
    WRAP_STORE(SetInt(side->dataStore, "CSkewDetect.Processing_Done.Bool", 1));
    return ENGINE_OK;
}

EngineStatus DetectBoth(void* context, GxnSide* front, GxnSide* back) {
    auto* c = static_cast<DetectContext*>(context);
    int32_t current = 0;
    WRAP_STORE(Attr_SideDataStore(ATTR_STORE_PAGE, ATTR_SIDE_CURRENT, &current));
    GxnSide* self = front->dataStore == current ? front : back;
    GxnSide* other = self == front ? back : front;
    int slotSelf = self == front ? 0 : 1, slotOther = 1 - slotSelf;
    WRAP_ENTRY(PrepareSide(c, self, slotSelf));
    WRAP_ENTRY(PrepareSide(c, other, slotOther));
    PageDetectSettings& sf = c->settings[0];
    PageDetectSettings& sb = c->settings[1];
    if (sf.scale_image_down == 1 && sb.scale_image_down == 1) {
        int32_t factor = sf.scale_down_factor < sb.scale_down_factor ? sf.scale_down_factor : sb.scale_down_factor;
        WRAP_ENTRY(Reduce(1, factor, &front->image));
        WRAP_ENTRY(Reduce(1, factor, &back->image));
    }
    WRAP_ENTRY(CSkwDet_DetectPage(MODULE_BOTH_SIDES, &c->orient, &sf, &front->image, &c->results[0], &sb,
                                  &back->image, &c->results[1]));
    GxnSide* sides[2] = {front, back};
    for (int i = 0; i < 2; ++i) {
        WRAP_STORE(CSkwDet_SavePageDetectResults(sides[i]->settingsStore, &c->results[i],
                                                 sides[i]->image.xDpi, sides[i]->image.yDpi));
        WRAP_ENTRY(BackgroundTest(sides[i]->dataStore, c->results[i]));
        WRAP_STORE(SetInt(sides[i]->dataStore, "CSkewDetect.Processing_Done.Bool", 1));
    }
    WRAP_STORE(GXN_PutOutputImage(self->dataStore, GXN_IMAGE_KEY, &self->image));
    WRAP_STORE(GXN_PutOutputImage(other->dataStore, GXN_IMAGE_KEY, &other->image));
    return ENGINE_OK;
}

// The enable test also reads what the side preparation needs.
EngineStatus DetectEnable(void* context, int32_t store, int32_t* enabled) {
    auto* c = static_cast<DetectContext*>(context);
    EngineStatus rc = CSkwDet_Enable(store, enabled);
    if (rc < 0 || *enabled != 1) return rc;
    int32_t data = 0, colour = 0;
    if ((rc = Attr_SideDataStore(store, ATTR_SIDE_CURRENT, &data)) < 0) return rc;
    if ((rc = CColrDet_Enable(store, &colour)) < 0) return rc;
    c->colourDetect = colour == 1 ? 1 : 0;
    if ((rc = OutputFormat(data, &c->outputFormat)) < 0) return rc;
    CBarcodeSettings b{};
    if ((rc = CBarcode_LoadSettings(data, &b)) < 0) return rc;
    bool guard = b.safeGuardBarcodeDithering == 1 || b.safeGuardBarcodesAdaptive == 1;
    c->barcodeFlag =
        (b.fullMask != 0 || ((c->outputFormat == ENGINE_FORMAT_BITONAL || c->colourDetect) && guard)) ? 1 : 0;
    return ENGINE_OK;
}

}  // namespace

EngineStatus GXN_ReduceForDetection(int32_t flag, int32_t factor, EngineImage* image) {
    if (flag != 1 || factor <= 1) return ENGINE_OK;
    EngineImage local = *image;
    Image_Clear(image);
    EngineStatus rc = Reduce_ByFactor(local, image, factor, 0);
    if (rc < 0) {
        *image = local;   // the caller keeps its image (a view stays a view)
        return rc;
    }
    Image_Free(&local);
    return ENGINE_OK;
}

EngineStatus CSkwDet_ProcessProc(int32_t store) {
    DetectContext context{};
    static const GxnTwoSideModule kModule = {"CEdgeDet.gxn", "CSkewDetect.Processing_Done.Bool",
                                             DetectEnable, DetectBoth, DetectOne, 0, 0};
    return GXN_RunBothSides(store, kModule, &context);
}
