// Stand-in for the page-detection module until its own source lands: never
// enabled, settings with their defaults, results that cover the whole image
// unless a saved record is in the store.
#include <cstring>

#include "engine/core/module_defaults/DefaultsCommon.h"

using namespace module_defaults;

namespace {
constexpr const char* kValidKey = "CSkewDetect.Results_Valid.Bool";
constexpr const char* kRecordKey = "CSkewDetect.Results.Buffer";
constexpr const char* kPageKeys[8] = {
    "CSkwDet.PageTLX.Double", "CSkwDet.PageTLY.Double", "CSkwDet.PageTRX.Double",
    "CSkwDet.PageTRY.Double", "CSkwDet.PageBLX.Double", "CSkwDet.PageBLY.Double",
    "CSkwDet.PageBRX.Double", "CSkwDet.PageBRY.Double"};
constexpr const char* kUsePageKeys[8] = {
    "CSkwDet.UsePageTLX.Double", "CSkwDet.UsePageTLY.Double", "CSkwDet.UsePageTRX.Double",
    "CSkwDet.UsePageTRY.Double", "CSkwDet.UsePageBLX.Double", "CSkwDet.UsePageBLY.Double",
    "CSkwDet.UsePageBRX.Double", "CSkwDet.UsePageBRY.Double"};
constexpr const char* kCropKeys[8] = {
    "CSkewDetect.tetragon_crop_top_left_x.Double", "CSkewDetect.tetragon_crop_top_left_y.Double",
    "CSkewDetect.tetragon_crop_top_right_x.Double", "CSkewDetect.tetragon_crop_top_right_y.Double",
    "CSkewDetect.tetragon_crop_bottom_left_x.Double", "CSkewDetect.tetragon_crop_bottom_left_y.Double",
    "CSkewDetect.tetragon_crop_bottom_right_x.Double", "CSkewDetect.tetragon_crop_bottom_right_y.Double"};

Tetragon WholeImage(const EngineImage& image) {
    double r = image.width > 0 ? image.width - 1 : 0, b = image.height > 0 ? image.height - 1 : 0;
    return Tetragon{0, 0, r, 0, 0, b, r, b};
}

EngineStatus SaveTetragon(int32_t store, const char* const keys[8], const Tetragon& t) {
    const double v[8] = {t.tlX, t.tlY, t.trX, t.trY, t.blX, t.blY, t.brX, t.brY};
    for (int i = 0; i < 8; ++i) {
        EngineStatus rc = Attr_SetDouble(store, keys[i], ATTR_PROPERTY, v[i]);
        if (rc < 0) return rc;
    }
    return ENGINE_OK;
}
}  // namespace

MODULE_DEFAULT_OFF(CSkwDet)

EngineStatus CSkwDet_LoadSettings(int32_t store, int32_t, int32_t, SkwDetSettings* s,
                                  int32_t*) {
    std::memset(s, 0, sizeof *s);
    EngineStatus rc;
    if ((rc = ReadInt(store, "CSkwDet.ProgressCount.Int", 0, &s->progressCount)) < 0) return rc;
    if ((rc = ReadInt(store, "CSkwDet.ProgressMaxCount.Int", 0, &s->progressMaxCount)) < 0) return rc;
    if ((rc = ReadInt(store, "CSkewDetect.do_scale_to_dpi.Bool", 0, &s->doScaleToDpi)) < 0) return rc;
    if ((rc = ReadInt(store, "CSkewDetect.scaled_cg_image_dpi.Int", 300, &s->scaledCgImageDpi)) < 0) return rc;
    if ((rc = ReadInt(store, "CSkewDetect.scaled_bw_image_dpi.Int", 300, &s->scaledBwImageDpi)) < 0) return rc;
    if ((rc = ReadInt(store, "CSkewDetect.use_org_dpi_for_barcodes.Bool", 1, &s->useOrgDpiForBarcodes)) < 0) return rc;
    if ((rc = ReadInt(store, "CSkewDetect.scale_image_down.Bool", 0, &s->scaleImageDown)) < 0) return rc;
    if ((rc = ReadInt(store, "CSkewDetect.scale_down_factor.Int", 2, &s->scaleDownFactor)) < 0) return rc;
    return ReadDouble(store, "CSkewDetect.rectangularization_angle_thr.double", 0.25,
                      &s->rectangularizationAngleThr);
}

EngineStatus CSkwDet_LoadResults(int32_t store, PageDetectResults* r, EngineImage image) {
    std::memset(r, 0, sizeof *r);
    int32_t valid = 0;
    EngineStatus rc = ReadInt(store, kValidKey, 0, &valid);
    if (rc < 0) return rc;
    if (valid == 1) {
        int32_t size = sizeof *r;
        rc = Attr_GetBuffer(store, kRecordKey, ATTR_PROPERTY, r, &size);
        if (rc < 0) return rc;
        if (rc == ENGINE_OK && size == static_cast<int32_t>(sizeof *r)) return ENGINE_OK;
        std::memset(r, 0, sizeof *r);
    }
    r->page = r->usePage = r->crop = WholeImage(image);
    r->x_dpi = image.xDpi;
    r->y_dpi = image.yDpi;
    return ENGINE_OK;
}

EngineStatus CSkwDet_DetectPage(int32_t, const OrientSettings*, SkwDetSettings*, EngineImage*,
                                PageDetectResults*, SkwDetSettings*, EngineImage*,
                                PageDetectResults*) {
    return ENGINE_OK;
}

int32_t CSkwDet_MatchScannerBkg(const SBkgDetSettings*, ColorBGR, const PageDetectResults*) {
    return 0;
}

EngineStatus CSkwDet_SavePageDetectResults(int32_t store, const PageDetectResults* r,
                                           int32_t xDpi, int32_t yDpi) {
    PageDetectResults copy = *r;
    copy.x_dpi = xDpi;
    copy.y_dpi = yDpi;
    EngineStatus rc;
    if ((rc = Attr_SetInt(store, kValidKey, ATTR_PROPERTY, 1)) < 0) return rc;
    if ((rc = Attr_SetBuffer(store, kRecordKey, ATTR_PROPERTY, &copy, sizeof copy)) < 0) return rc;
    if ((rc = SaveTetragon(store, kPageKeys, copy.page)) < 0) return rc;
    if ((rc = SaveTetragon(store, kUsePageKeys, copy.usePage)) < 0) return rc;
    if ((rc = SaveTetragon(store, kCropKeys, copy.crop)) < 0) return rc;
    if ((rc = Attr_SetDouble(store, "CSkwDet.Angle.Double", ATTR_PROPERTY, copy.geometry.Angle)) < 0) return rc;
    if ((rc = Attr_SetDouble(store, "CSkwDet.ShiftX.Double", ATTR_PROPERTY, copy.geometry.ShiftX)) < 0) return rc;
    if ((rc = Attr_SetDouble(store, "CSkwDet.ShiftY.Double", ATTR_PROPERTY, copy.geometry.ShiftY)) < 0) return rc;
    if ((rc = Attr_SetInt(store, "CSkewDetect.Page_Red.Byte", ATTR_PROPERTY, copy.pageColor.red)) < 0) return rc;
    if ((rc = Attr_SetInt(store, "CSkewDetect.Page_Green.Byte", ATTR_PROPERTY, copy.pageColor.green)) < 0) return rc;
    if ((rc = Attr_SetInt(store, "CSkewDetect.Page_Blue.Byte", ATTR_PROPERTY, copy.pageColor.blue)) < 0) return rc;
    return Attr_SetInt(store, "CSkewDetect.Scanner_Bkg_Is_Black.Bool", ATTR_PROPERTY,
                       copy.scannerBkg.Scanner_Bkg_Is_Black);
}
