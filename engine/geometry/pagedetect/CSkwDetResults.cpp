// CSkwDetResults.cpp: the page-detection results of one side in the store.
//
//   Save    CSkwDet_SavePageDetectResults, CSkwDet_SaveScannerBkgInfo,
//           CSkwDet_SaveDetectedCorners
//   Load    CSkwDet_LoadResults, CSkwDet_LoadScannerBkgInfo
//
// The store keys are the only channel between page detection and the
// modules after it: the record is written key by key into the side's
// settings store and rebuilt from the keys by every reader. Fields that are
// not stored (image_modified, illumination_not_modelled, x_dpi, y_dpi,
// stats_done and the two angle confidences) come back with their defaults.
// Beside the record go the summary keys for the scanning library: the
// corners and the output size in 1/1200 inch and the skew angle in
// hundredths of a degree.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "engine/core/frame/AttributeStore.h"
#include "engine/core/toolkit/Geom.h"
#include "engine/geometry/pagedetect/CSkwDet.h"

namespace {

constexpr const char* P = ATTR_PROPERTY;

// Summary lengths are given in 1/1200 inch, the angle in hundredths of a degree.
constexpr int64_t kSummaryUnitsPerInch = 1200;
constexpr double kHundredthsPerDegree = 100.0;

// Truncation toward zero held within 32 bits (no number gives 0).
int32_t TruncToInt(double v) {
    if (std::isnan(v)) return 0;
    if (v >= 2147483647.0) return INT32_MAX;
    if (v <= -2147483648.0) return INT32_MIN;
    return static_cast<int32_t>(v);
}

int32_t ToSummaryUnits(int64_t pixels, int32_t dpi) {
    int64_t v = pixels * kSummaryUnitsPerInch / dpi;
    if (v > INT32_MAX) return INT32_MAX;
    if (v < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(v);
}

const char* const kCurveSides[4] = {"left", "right", "top", "bottom"};
const char* const kCurveParts[4] = {"a", "b", "c", "c_crop"};

// The crop tetragon's keys in the order they are written: top-left,
// bottom-left, top-right, bottom-right.
const char* const kCropKeys[8] = {
    "CSkewDetect.tetragon_crop_top_left_x.Double",     "CSkewDetect.tetragon_crop_top_left_y.Double",
    "CSkewDetect.tetragon_crop_bottom_left_x.Double",  "CSkewDetect.tetragon_crop_bottom_left_y.Double",
    "CSkewDetect.tetragon_crop_top_right_x.Double",    "CSkewDetect.tetragon_crop_top_right_y.Double",
    "CSkewDetect.tetragon_crop_bottom_right_x.Double", "CSkewDetect.tetragon_crop_bottom_right_y.Double"};

const char* const kPageKeys[8] = {"CSkwDet.PageTLX.Double", "CSkwDet.PageTLY.Double", "CSkwDet.PageTRX.Double",
                                  "CSkwDet.PageTRY.Double", "CSkwDet.PageBLX.Double", "CSkwDet.PageBLY.Double",
                                  "CSkwDet.PageBRX.Double", "CSkwDet.PageBRY.Double"};
const char* const kUsePageKeys[8] = {
    "CSkwDet.UsePageTLX.Double", "CSkwDet.UsePageTLY.Double", "CSkwDet.UsePageTRX.Double",
    "CSkwDet.UsePageTRY.Double", "CSkwDet.UsePageBLX.Double", "CSkwDet.UsePageBLY.Double",
    "CSkwDet.UsePageBRX.Double", "CSkwDet.UsePageBRY.Double"};

const char* const kBkgMinKeys[3] = {"CSkewDetect.Blue.Min.Byte", "CSkewDetect.Green.Min.Byte",
                                    "CSkewDetect.Red.Min.Byte"};
const char* const kBkgMedianKeys[3] = {"CSkewDetect.Blue.Median.Byte", "CSkewDetect.Green.Median.Byte",
                                       "CSkewDetect.Red.Median.Byte"};
const char* const kBkgMaxKeys[3] = {"CSkewDetect.Blue.Max.Byte", "CSkewDetect.Green.Max.Byte",
                                    "CSkewDetect.Red.Max.Byte"};
const char* const kPageColourKeys[3] = {"CSkewDetect.Page_Blue.Byte", "CSkewDetect.Page_Green.Byte",
                                        "CSkewDetect.Page_Red.Byte"};
const char* const kBandColourKeys[3] = {"CSkewDetect.Band_Bkg_Blue.Byte", "CSkewDetect.Band_Bkg_Green.Byte",
                                        "CSkewDetect.Band_Bkg_Red.Byte"};

void CropValues(Tetragon& t, double* v[8]) {
    double* order[8] = {&t.tlX, &t.tlY, &t.blX, &t.blY, &t.trX, &t.trY, &t.brX, &t.brY};
    for (int i = 0; i < 8; ++i) v[i] = order[i];
}

void CornerValues(Tetragon& t, double* v[8]) {
    double* order[8] = {&t.tlX, &t.tlY, &t.trX, &t.trY, &t.blX, &t.blY, &t.brX, &t.brY};
    for (int i = 0; i < 8; ++i) v[i] = order[i];
}

void CurveValues(SideCurve& c, double* v[4]) {
    v[0] = &c.a;
    v[1] = &c.b;
    v[2] = &c.c;
    v[3] = &c.c_crop;
}

uint8_t* ColourBytes(ColorBGR& c, int i) { return i == 0 ? &c.blue : (i == 1 ? &c.green : &c.red); }

// Writes keys in order and remembers the first failure; later writes then do
// nothing.
class Writer {
public:
    explicit Writer(int32_t store) : store_(store) {}
    EngineStatus status() const { return rc_; }
    void Int(const char* key, int32_t v) {
        if (rc_ >= 0) rc_ = Attr_SetInt(store_, key, P, v);
    }
    void Double(const char* key, double v) {
        if (rc_ >= 0) rc_ = Attr_SetDouble(store_, key, P, v);
    }
    void Doubles(const char* const keys[], double* const values[], int n) {
        for (int i = 0; i < n; ++i) Double(keys[i], *values[i]);
    }
    void Colour(const char* const keys[3], ColorBGR c) {
        for (int i = 0; i < 3; ++i) Int(keys[i], *ColourBytes(c, i));
    }

private:
    int32_t store_;
    EngineStatus rc_ = ENGINE_OK;
};

// Reads keys; absent keys leave the field as it is; the first negative
// status stops every later read.
class Loader {
public:
    explicit Loader(int32_t store) : store_(store) {}
    EngineStatus status() const { return rc_; }
    bool ok() const { return rc_ >= 0; }
    void Fail(EngineStatus rc) {
        if (rc < 0 && rc_ >= 0) rc_ = rc;
    }
    void Int(const char* key, int32_t* v) {
        if (ok()) Fail(Attr_GetInt(store_, key, P, v));
    }
    void Double(const char* key, double* v) {
        if (ok()) Fail(Attr_GetDouble(store_, key, P, v));
    }
    void Doubles(const char* const keys[], double* const values[], int n) {
        for (int i = 0; i < n; ++i) Double(keys[i], values[i]);
    }
    void Colour(const char* const keys[3], ColorBGR* c) {
        for (int i = 0; i < 3; ++i)
            if (ok()) Fail(Attr_GetByte(store_, keys[i], P, ColourBytes(*c, i)));
    }

private:
    int32_t store_;
    EngineStatus rc_ = ENGINE_OK;
};

void CurveKey(char* out, size_t size, int side, int part) {
    std::snprintf(out, size, "CSkewDetect.tetragon_%s_eq_%s.Double", kCurveSides[side], kCurveParts[part]);
}

SideCurve* Curves(PageDetectResults& r, int i) {
    SideCurve* c[4] = {&r.left, &r.right, &r.top, &r.bottom};
    return c[i];
}

}  // namespace

EngineStatus CSkwDet_SaveScannerBkgInfo(int32_t store, ScannerBkgInfo info) {
    Writer w(store);
    w.Int("CSkewDetect.Scanner_Bkg_Bitdepth.Int", info.Scanner_Bkg_Bitdepth);
    w.Int("CSkewDetect.Scanner_Bkg_Num.Int", info.Scanner_Bkg_Num);
    w.Int("CSkewDetect.Scanner_Bkg_Is_Black.Bool", info.Scanner_Bkg_Is_Black);
    w.Colour(kBkgMinKeys, info.Min);
    w.Colour(kBkgMedianKeys, info.Median);
    w.Colour(kBkgMaxKeys, info.Max);
    return w.status();
}

EngineStatus CSkwDet_LoadScannerBkgInfo(int32_t store, ScannerBkgInfo* info) {
    std::memset(info, 0, sizeof *info);
    Loader l(store);
    l.Int("CSkewDetect.Scanner_Bkg_Bitdepth.Int", &info->Scanner_Bkg_Bitdepth);
    l.Int("CSkewDetect.Scanner_Bkg_Num.Int", &info->Scanner_Bkg_Num);
    l.Int("CSkewDetect.Scanner_Bkg_Is_Black.Bool", &info->Scanner_Bkg_Is_Black);
    l.Colour(kBkgMinKeys, &info->Min);
    l.Colour(kBkgMedianKeys, &info->Median);
    l.Colour(kBkgMaxKeys, &info->Max);
    return l.status();
}

EngineStatus CSkwDet_SaveDetectedCorners(int32_t store, const PageDetectResults* results, int32_t xDpi,
                                         int32_t yDpi) {
    if (results == nullptr) return ENGINE_BAD_ARGUMENT;
    if (xDpi < 1 || yDpi < 1) return OZMT_BAD_RESOLUTION;
    const Tetragon& u = results->usePage;
    Writer w(store);
    w.Int("PlusFeatures.Skew.Detection.Completed", 1);
    const struct {
        const char* x;
        const char* y;
        double px, py;
    } corners[4] = {{"upper_left_x_detected", "upper_left_y_detected", u.tlX, u.tlY},
                    {"upper_right_x_detected", "upper_right_y_detected", u.trX, u.trY},
                    {"lower_left_x_detected", "lower_left_y_detected", u.blX, u.blY},
                    {"lower_right_x_detected", "lower_right_y_detected", u.brX, u.brY}};
    for (const auto& c : corners) {
        w.Int(c.x, ToSummaryUnits(TruncToInt(c.px), xDpi));
        w.Int(c.y, ToSummaryUnits(TruncToInt(c.py), yDpi));
    }
    w.Int("document_width_detected", ToSummaryUnits(results->geometry.RotWidth, xDpi));
    w.Int("document_height_detected", ToSummaryUnits(results->geometry.RotHeight, yDpi));
    w.Int("skew_angle_detected", TruncToInt(results->geometry.Angle * kHundredthsPerDegree));
    w.Int("crop_info_available", 1);
    w.Int("skew_detection_complete", 1);
    return w.status();
}

EngineStatus CSkwDet_SavePageDetectResults(int32_t store, const PageDetectResults* results, int32_t xDpi,
                                           int32_t yDpi) {
    if (results == nullptr) return ENGINE_BAD_ARGUMENT;
    if (xDpi < 1 || yDpi < 1) return OZMT_BAD_RESOLUTION;
    PageDetectResults r = *results;
    Writer w(store);
    w.Int("CSkewDetect.Results_Valid.Bool", 1);
    w.Int("CSkewDetect.rect_dev_attempted.Bool", r.rect_dev_attempted);
    w.Int("CSkewDetect.rect_dev_detected.Bool", r.rect_dev_detected);
    w.Int("CSkewDetect.rect_dev_corrected.Bool", r.rect_dev_corrected);
    w.Double("CSkewDetect.rect_dev_90_error.Double", r.rect_dev_90_error);
    w.Int("CSkewDetect.image_blurry.Bool", r.image_blurry);
    w.Int("CSkewDetect.image_oversaturated.Bool", r.image_oversaturated);
    w.Int("CSkewDetect.image_undersaturated.Bool", r.image_undersaturated);
    for (int side = 0; side < 4; ++side) {
        double* v[4];
        CurveValues(*Curves(r, side), v);
        for (int part = 0; part < 4; ++part) {
            char key[ATTR_NAME_SIZE];
            CurveKey(key, sizeof key, side, part);
            w.Double(key, *v[part]);
        }
    }
    double* crop[8];
    CropValues(r.crop, crop);
    w.Doubles(kCropKeys, crop, 8);
    w.Int("CSkewDetect.Preserve_Bands.Bool", r.bands.Preserve_Bands);
    w.Int("CSkewDetect.Found_Bands.Bool", r.bands.Found_Bands);
    w.Colour(kBandColourKeys, r.bands.Band_Bkg);
    w.Int("CSkewDetect.Found_Band_Left.Int", r.bands.Found_Band_Left);
    w.Int("CSkewDetect.Found_Band_Right.Int", r.bands.Found_Band_Right);
    w.Int("CSkewDetect.Found_Band_Top.Int", r.bands.Found_Band_Top);
    w.Int("CSkewDetect.Found_Band_Bottom.Int", r.bands.Found_Band_Bottom);
    if (w.status() < 0) return w.status();
    EngineStatus rc = CSkwDet_SaveScannerBkgInfo(store, r.scannerBkg);
    if (rc < 0) return rc;
    w.Colour(kPageColourKeys, r.pageColor);
    w.Int("CSkewDetect.Page_Gray.Byte", (r.pageColor.blue + 7 * r.pageColor.green + 2 * r.pageColor.red) / 10);
    const SkewGeometry& g = r.geometry;
    w.Double("CSkwDet.Angle.Double", g.Angle);
    w.Double("CSkwDet.PageAngle.Double", g.PageAngle);
    w.Double("CSkwDet.AltAngle.Double", g.AltAngle);
    w.Double("CSkwDet.ShiftX.Double", g.ShiftX);
    w.Double("CSkwDet.ShiftY.Double", g.ShiftY);
    w.Int("CSkwDet.RotWidth.Int", g.RotWidth);
    w.Int("CSkwDet.RotHeight.Int", g.RotHeight);
    w.Int("CSkwDet.Confidence.Int", g.Confidence);
    w.Int("CSkwDet.CropConfidence.Int", g.CropConfidence);
    w.Int("CSkwDet.CropConfidenceLeft.Int", g.CropConfidenceLeft);
    w.Int("CSkwDet.CropConfidenceRight.Int", g.CropConfidenceRight);
    w.Int("CSkwDet.CropConfidenceTop.Int", g.CropConfidenceTop);
    w.Int("CSkwDet.CropConfidenceBottom.Int", g.CropConfidenceBottom);
    w.Int("CSkwDet.Support.Int", g.Support);
    w.Int("CSkwDet.MaxIndex.Int", g.MaxIndex);
    w.Int("CSkwDet.DeskewType.Int", g.DeskewType);
    double* page[8];
    CornerValues(r.page, page);
    w.Doubles(kPageKeys, page, 8);
    double* use[8];
    CornerValues(r.usePage, use);
    w.Doubles(kUsePageKeys, use, 8);
    if (w.status() < 0) return w.status();
    if ((rc = CSkwDet_SaveDetectedCorners(store, &r, xDpi, yDpi)) < 0) return rc;
    return Attr_SetInt(store, "SkewCorrection.fill_value", P, r.scannerBkg.Scanner_Bkg_Is_Black == 1 ? 0 : 255);
}

EngineStatus CSkwDet_LoadResults(int32_t store, PageDetectResults* results, EngineImage image) {
    if (results == nullptr) return ENGINE_BAD_ARGUMENT;
    std::memset(results, 0, sizeof *results);
    PageDetectResults& r = *results;
    Loader l(store);
    l.Int("CSkewDetect.rect_dev_attempted.Bool", &r.rect_dev_attempted);
    l.Int("CSkewDetect.rect_dev_detected.Bool", &r.rect_dev_detected);
    l.Int("CSkewDetect.rect_dev_corrected.Bool", &r.rect_dev_corrected);
    l.Double("CSkewDetect.rect_dev_90_error.Double", &r.rect_dev_90_error);
    l.Int("CSkewDetect.image_blurry.Bool", &r.image_blurry);
    l.Int("CSkewDetect.image_oversaturated.Bool", &r.image_oversaturated);
    l.Int("CSkewDetect.image_undersaturated.Bool", &r.image_undersaturated);
    for (int side = 0; side < 4; ++side) {
        double* v[4];
        CurveValues(*Curves(r, side), v);
        for (int part = 0; part < 4; ++part) {
            char key[ATTR_NAME_SIZE];
            CurveKey(key, sizeof key, side, part);
            l.Double(key, v[part]);
        }
    }
    double* crop[8];
    CropValues(r.crop, crop);
    l.Doubles(kCropKeys, crop, 8);
    l.Int("CSkewDetect.Preserve_Bands.Bool", &r.bands.Preserve_Bands);
    l.Int("CSkewDetect.Found_Bands.Bool", &r.bands.Found_Bands);
    l.Colour(kBandColourKeys, &r.bands.Band_Bkg);
    l.Int("CSkewDetect.Found_Band_Left.Int", &r.bands.Found_Band_Left);
    l.Int("CSkewDetect.Found_Band_Right.Int", &r.bands.Found_Band_Right);
    l.Int("CSkewDetect.Found_Band_Top.Int", &r.bands.Found_Band_Top);
    l.Int("CSkewDetect.Found_Band_Bottom.Int", &r.bands.Found_Band_Bottom);
    if (!l.ok()) return l.status();
    EngineStatus rc = CSkwDet_LoadScannerBkgInfo(store, &r.scannerBkg);
    if (rc < 0) return rc;
    r.pageColor = ColorBGR{255, 255, 255};
    l.Colour(kPageColourKeys, &r.pageColor);
    if (!l.ok()) return l.status();
    PageResult_Init(image, &r.geometry, &r.page);
    r.usePage = r.page;
    SkewGeometry& g = r.geometry;
    l.Double("CSkwDet.Angle.Double", &g.Angle);
    l.Double("CSkwDet.PageAngle.Double", &g.PageAngle);
    l.Double("CSkwDet.AltAngle.Double", &g.AltAngle);
    l.Double("CSkwDet.ShiftX.Double", &g.ShiftX);
    l.Double("CSkwDet.ShiftY.Double", &g.ShiftY);
    l.Int("CSkwDet.RotWidth.Int", &g.RotWidth);
    l.Int("CSkwDet.RotHeight.Int", &g.RotHeight);
    l.Int("CSkwDet.Confidence.Int", &g.Confidence);
    l.Int("CSkwDet.CropConfidence.Int", &g.CropConfidence);
    l.Int("CSkwDet.CropConfidenceLeft.Int", &g.CropConfidenceLeft);
    l.Int("CSkwDet.CropConfidenceRight.Int", &g.CropConfidenceRight);
    l.Int("CSkwDet.CropConfidenceTop.Int", &g.CropConfidenceTop);
    l.Int("CSkwDet.CropConfidenceBottom.Int", &g.CropConfidenceBottom);
    l.Int("CSkwDet.Support.Int", &g.Support);
    l.Int("CSkwDet.MaxIndex.Int", &g.MaxIndex);
    l.Int("CSkwDet.DeskewType.Int", &g.DeskewType);
    double* page[8];
    CornerValues(r.page, page);
    l.Doubles(kPageKeys, page, 8);
    double* use[8];
    CornerValues(r.usePage, use);
    l.Doubles(kUsePageKeys, use, 8);
    return l.status();
}
