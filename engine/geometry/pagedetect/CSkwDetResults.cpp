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

#include "engine/core/base/AttributeStore.h"
#include "engine/core/toolkit/Geom.h"
#include "engine/geometry/pagedetect/CSkwDet.h"

namespace {

// The store calls below all pass this one property, so a value written by a save is looked up
// under the same key and property by a load.
constexpr const char* P = ATTR_PROPERTY;

// Summary lengths are given in 1/1200 inch, the angle in hundredths of a degree.
constexpr int64_t kSummaryUnitsPerInch = 1200;
constexpr double kHundredthsPerDegree = 100.0;
// "SkewCorrection.fill_value": what correction fills outside the page with
// when no other colour is set, black on a black scanner background.
constexpr int32_t kFillOnBlackBackground = 0;
constexpr int32_t kFillOtherwise = 255;

// Truncation toward zero held within 32 bits (no number gives 0).
int32_t TruncToInt(double v) {
    // No number fails both range tests below, so it needs a test of its own. The limits are tested
    // before the cast because casting a double that does not fit 32 bits is undefined in C++.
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

// One stored field: an integer, a double, or a colour byte (stored as an
// integer, read through the byte getter).
struct Field {
    // Exactly one of i, d and b is set, and which one it is gives the field's type: Save and Load
    // test d, then i, and otherwise take b. The pointers lead into the caller's record or array,
    // which therefore has to outlive the list.
    const char* key;
    int32_t* i;
    double* d;
    uint8_t* b;
};

Field I(const char* key, int32_t* v) { return Field{key, v, nullptr, nullptr}; }
Field D(const char* key, double* v) { return Field{key, nullptr, v, nullptr}; }
Field B(const char* key, uint8_t* v) { return Field{key, nullptr, nullptr, v}; }

// Room for the longest list: LeadingFields adds 40 fields (7 flags and errors, 16 curve values, 8
// crop coordinates, 9 band values) and GeometryFields adds 32.
constexpr int kMaxFields = 64;
// Must match the put calls in CSkwDet_SaveDetectedCorners, whose value array has this size and is
// filled without a bounds test: 1 + 8 corner coordinates + 2 sizes + 1 angle + 2 closing flags =
// 14.
constexpr int kSummaryKeys = 14;

struct FieldList {
    Field f[kMaxFields];
    int n = 0;
    void Add(Field x) {
        // A field beyond kMaxFields is dropped without a status, so it would be neither saved nor
        // loaded. Raise the limit before a list outgrows it.
        if (n < kMaxFields) f[n++] = x;
    }
    void Colour(const char* blue, const char* green, const char* red, ColorBGR* c) {
        Add(B(blue, &c->blue));
        Add(B(green, &c->green));
        Add(B(red, &c->red));
    }
    void Corners(const char* const keys[8], Tetragon* t) {
        // The order is top-left, top-right, bottom-left, bottom-right, x before y. The key arrays
        // handed in must follow it, because key and coordinate are paired by index alone.
        double* v[8] = {&t->tlX, &t->tlY, &t->trX, &t->trY, &t->blX, &t->blY, &t->brX, &t->brY};
        for (int k = 0; k < 8; ++k) Add(D(keys[k], v[k]));
    }
};

// Rows are the left, right, top and bottom sides, columns the values a, b, c and c_crop.
// LeadingFields pairs them by index with its curves and v arrays, so a reordering has to be made
// in both places.
const char* const kCurveKeys[4][4] = {
    {"CSkewDetect.tetragon_left_eq_a.Double", "CSkewDetect.tetragon_left_eq_b.Double",
     "CSkewDetect.tetragon_left_eq_c.Double", "CSkewDetect.tetragon_left_eq_c_crop.Double"},
    {"CSkewDetect.tetragon_right_eq_a.Double", "CSkewDetect.tetragon_right_eq_b.Double",
     "CSkewDetect.tetragon_right_eq_c.Double", "CSkewDetect.tetragon_right_eq_c_crop.Double"},
    {"CSkewDetect.tetragon_top_eq_a.Double", "CSkewDetect.tetragon_top_eq_b.Double",
     "CSkewDetect.tetragon_top_eq_c.Double", "CSkewDetect.tetragon_top_eq_c_crop.Double"},
    {"CSkewDetect.tetragon_bottom_eq_a.Double", "CSkewDetect.tetragon_bottom_eq_b.Double",
     "CSkewDetect.tetragon_bottom_eq_c.Double", "CSkewDetect.tetragon_bottom_eq_c_crop.Double"}};

const char* const kPageKeys[8] = {"CSkwDet.PageTLX.Double", "CSkwDet.PageTLY.Double", "CSkwDet.PageTRX.Double",
                                  "CSkwDet.PageTRY.Double", "CSkwDet.PageBLX.Double", "CSkwDet.PageBLY.Double",
                                  "CSkwDet.PageBRX.Double", "CSkwDet.PageBRY.Double"};
const char* const kUsePageKeys[8] = {
    "CSkwDet.UsePageTLX.Double", "CSkwDet.UsePageTLY.Double", "CSkwDet.UsePageTRX.Double",
    "CSkwDet.UsePageTRY.Double", "CSkwDet.UsePageBLX.Double", "CSkwDet.UsePageBLY.Double",
    "CSkwDet.UsePageBRX.Double", "CSkwDet.UsePageBRY.Double"};

// The keys before the scanner-background record: rectangularisation and
// quality flags, side curves, crop tetragon, bands.
void LeadingFields(PageDetectResults& r, FieldList* l) {
    // Saving and loading both use this list, so a field added here is stored and read back without
    // further code. The entries point into r: Save reads through them and Load writes through
    // them, which is why r is not const.
    l->Add(I("CSkewDetect.rect_dev_attempted.Bool", &r.rect_dev_attempted));
    l->Add(I("CSkewDetect.rect_dev_detected.Bool", &r.rect_dev_detected));
    l->Add(I("CSkewDetect.rect_dev_corrected.Bool", &r.rect_dev_corrected));
    l->Add(D("CSkewDetect.rect_dev_90_error.Double", &r.rect_dev_90_error));
    l->Add(I("CSkewDetect.image_blurry.Bool", &r.image_blurry));
    l->Add(I("CSkewDetect.image_oversaturated.Bool", &r.image_oversaturated));
    l->Add(I("CSkewDetect.image_undersaturated.Bool", &r.image_undersaturated));
    SideCurve* curves[4] = {&r.left, &r.right, &r.top, &r.bottom};
    for (int i = 0; i < 4; ++i) {
        double* v[4] = {&curves[i]->a, &curves[i]->b, &curves[i]->c, &curves[i]->c_crop};
        for (int j = 0; j < 4; ++j) l->Add(D(kCurveKeys[i][j], v[j]));
    }
    // The crop tetragon goes top-left, bottom-left, top-right, bottom-right.
    Tetragon& c = r.crop;
    l->Add(D("CSkewDetect.tetragon_crop_top_left_x.Double", &c.tlX));
    l->Add(D("CSkewDetect.tetragon_crop_top_left_y.Double", &c.tlY));
    l->Add(D("CSkewDetect.tetragon_crop_bottom_left_x.Double", &c.blX));
    l->Add(D("CSkewDetect.tetragon_crop_bottom_left_y.Double", &c.blY));
    l->Add(D("CSkewDetect.tetragon_crop_top_right_x.Double", &c.trX));
    l->Add(D("CSkewDetect.tetragon_crop_top_right_y.Double", &c.trY));
    l->Add(D("CSkewDetect.tetragon_crop_bottom_right_x.Double", &c.brX));
    l->Add(D("CSkewDetect.tetragon_crop_bottom_right_y.Double", &c.brY));
    PageBands& b = r.bands;
    l->Add(I("CSkewDetect.Preserve_Bands.Bool", &b.Preserve_Bands));
    l->Add(I("CSkewDetect.Found_Bands.Bool", &b.Found_Bands));
    l->Colour("CSkewDetect.Band_Bkg_Blue.Byte", "CSkewDetect.Band_Bkg_Green.Byte", "CSkewDetect.Band_Bkg_Red.Byte",
              &b.Band_Bkg);
    l->Add(I("CSkewDetect.Found_Band_Left.Int", &b.Found_Band_Left));
    l->Add(I("CSkewDetect.Found_Band_Right.Int", &b.Found_Band_Right));
    l->Add(I("CSkewDetect.Found_Band_Top.Int", &b.Found_Band_Top));
    l->Add(I("CSkewDetect.Found_Band_Bottom.Int", &b.Found_Band_Bottom));
}

// Used by the two scanner-background functions, which the whole-record save and load call in turn,
// so both routes share the same twelve keys.
void BkgFields(ScannerBkgInfo& info, FieldList* l) {
    l->Add(I("CSkewDetect.Scanner_Bkg_Bitdepth.Int", &info.Scanner_Bkg_Bitdepth));
    l->Add(I("CSkewDetect.Scanner_Bkg_Num.Int", &info.Scanner_Bkg_Num));
    l->Add(I("CSkewDetect.Scanner_Bkg_Is_Black.Bool", &info.Scanner_Bkg_Is_Black));
    l->Colour("CSkewDetect.Blue.Min.Byte", "CSkewDetect.Green.Min.Byte", "CSkewDetect.Red.Min.Byte", &info.Min);
    l->Colour("CSkewDetect.Blue.Median.Byte", "CSkewDetect.Green.Median.Byte", "CSkewDetect.Red.Median.Byte",
              &info.Median);
    l->Colour("CSkewDetect.Blue.Max.Byte", "CSkewDetect.Green.Max.Byte", "CSkewDetect.Red.Max.Byte", &info.Max);
}

void PageColourFields(ColorBGR& c, FieldList* l) {
    // Page_Gray is left out of this list: it is derived from these three channels when saving and
    // is not read back.
    l->Colour("CSkewDetect.Page_Blue.Byte", "CSkewDetect.Page_Green.Byte", "CSkewDetect.Page_Red.Byte", &c);
}

// The skew geometry, then the Page and UsePage corners.
void GeometryFields(PageDetectResults& r, FieldList* l) {
    SkewGeometry& g = r.geometry;
    l->Add(D("CSkwDet.Angle.Double", &g.Angle));
    l->Add(D("CSkwDet.PageAngle.Double", &g.PageAngle));
    l->Add(D("CSkwDet.AltAngle.Double", &g.AltAngle));
    l->Add(D("CSkwDet.ShiftX.Double", &g.ShiftX));
    l->Add(D("CSkwDet.ShiftY.Double", &g.ShiftY));
    l->Add(I("CSkwDet.RotWidth.Int", &g.RotWidth));
    l->Add(I("CSkwDet.RotHeight.Int", &g.RotHeight));
    l->Add(I("CSkwDet.Confidence.Int", &g.Confidence));
    l->Add(I("CSkwDet.CropConfidence.Int", &g.CropConfidence));
    l->Add(I("CSkwDet.CropConfidenceLeft.Int", &g.CropConfidenceLeft));
    l->Add(I("CSkwDet.CropConfidenceRight.Int", &g.CropConfidenceRight));
    l->Add(I("CSkwDet.CropConfidenceTop.Int", &g.CropConfidenceTop));
    l->Add(I("CSkwDet.CropConfidenceBottom.Int", &g.CropConfidenceBottom));
    l->Add(I("CSkwDet.Support.Int", &g.Support));
    l->Add(I("CSkwDet.MaxIndex.Int", &g.MaxIndex));
    l->Add(I("CSkwDet.DeskewType.Int", &g.DeskewType));
    l->Corners(kPageKeys, &r.page);
    l->Corners(kUsePageKeys, &r.usePage);
}

// Writes the fields in order; the first failing write ends it.
EngineStatus Save(int32_t store, const FieldList& l) {
    for (int k = 0; k < l.n; ++k) {
        const Field& f = l.f[k];
        // A colour byte is widened and goes through the integer setter, so the store sees two
        // kinds of value, doubles and integers.
        EngineStatus rc = f.d != nullptr ? Attr_SetDouble(store, f.key, P, *f.d)
                                         : Attr_SetInt(store, f.key, P, f.i != nullptr ? *f.i : *f.b);
        // Nothing is undone here: keys set before the failing one are not taken back.
        if (rc < 0) return rc;
    }
    return ENGINE_OK;
}

// Reads the fields in order; absent keys leave their field as it is; the
// first negative status ends it.
EngineStatus Load(int32_t store, const FieldList& l) {
    for (int k = 0; k < l.n; ++k) {
        const Field& f = l.f[k];
        EngineStatus rc = f.d != nullptr   ? Attr_GetDouble(store, f.key, P, f.d)
                          : f.i != nullptr ? Attr_GetInt(store, f.key, P, f.i)
                                           : Attr_GetByte(store, f.key, P, f.b);
        // An absent key does not give a negative status, so reading goes on and the field keeps
        // what the caller put there. Defaults must therefore be in place before Load is called.
        if (rc < 0) return rc;
    }
    return ENGINE_OK;
}

}  // namespace

EngineStatus CSkwDet_SaveScannerBkgInfo(int32_t store, ScannerBkgInfo info) {
    FieldList l;
    // info is the function's own copy, which gives the list the non-const fields it needs without
    // touching the caller's record.
    BkgFields(info, &l);
    return Save(store, l);
}

EngineStatus CSkwDet_LoadScannerBkgInfo(int32_t store, ScannerBkgInfo* info) {
    // Clearing first makes 0 the default of each absent key. info must point to a record, as it is
    // not tested.
    std::memset(info, 0, sizeof *info);
    FieldList l;
    BkgFields(*info, &l);
    return Load(store, l);
}

EngineStatus CSkwDet_SaveDetectedCorners(int32_t store, const PageDetectResults* results, int32_t xDpi,
                                         int32_t yDpi) {
    if (results == nullptr) return ENGINE_BAD_ARGUMENT;
    // Both resolutions are divisors in ToSummaryUnits.
    if (xDpi < 1 || yDpi < 1) return OZMT_BAD_RESOLUTION;
    const Tetragon& u = results->usePage;
    FieldList l;
    // The list keeps addresses, not values, so each number needs a place that lasts until Save
    // runs at the end; a variable inside the lambda would be gone by then.
    int32_t values[kSummaryKeys];
    int n = 0;
    auto put = [&](const char* key, int32_t v) {
        values[n] = v;
        l.Add(I(key, &values[n]));
        ++n;
    };
    put("PlusFeatures.Skew.Detection.Completed", 1);
    const struct {
        const char* x;
        const char* y;
        double px, py;
    } corners[4] = {{"upper_left_x_detected", "upper_left_y_detected", u.tlX, u.tlY},
                    {"upper_right_x_detected", "upper_right_y_detected", u.trX, u.trY},
                    {"lower_left_x_detected", "lower_left_y_detected", u.blX, u.blY},
                    {"lower_right_x_detected", "lower_right_y_detected", u.brX, u.brY}};
    for (const auto& c : corners) {
        // The corner is cut to a whole pixel before it is converted: 100.9 pixels at 300 dpi
        // become 100 and then 400 units, not 403. Horizontal positions use xDpi and vertical ones
        // yDpi, as the two may differ.
        put(c.x, ToSummaryUnits(TruncToInt(c.px), xDpi));
        put(c.y, ToSummaryUnits(TruncToInt(c.py), yDpi));
    }
    put("document_width_detected", ToSummaryUnits(results->geometry.RotWidth, xDpi));
    put("document_height_detected", ToSummaryUnits(results->geometry.RotHeight, yDpi));
    // Fractions are dropped toward zero: an angle of -1.239 degrees is stored as -123.
    put("skew_angle_detected", TruncToInt(results->geometry.Angle * kHundredthsPerDegree));
    put("crop_info_available", 1);
    // Save writes in list order and stops at the first failure, so this key is set only after the
    // other summary keys went in.
    put("skew_detection_complete", 1);
    return Save(store, l);
}

EngineStatus CSkwDet_SavePageDetectResults(int32_t store, const PageDetectResults* results, int32_t xDpi,
                                           int32_t yDpi) {
    if (results == nullptr) return ENGINE_BAD_ARGUMENT;
    // Tested before the first write, so a refused call leaves the store as it was.
    // CSkwDet_SaveDetectedCorners makes the same test, but it runs only after most of the record
    // has been written.
    if (xDpi < 1 || yDpi < 1) return OZMT_BAD_RESOLUTION;
    // The field lists need non-const pointers and results is const, so they are built over a copy.
    PageDetectResults r = *results;
    // CSkwDet_LoadResults does not look at this key: from a store without a record it returns the
    // defaults and no error.
    EngineStatus rc = Attr_SetInt(store, "CSkewDetect.Results_Valid.Bool", P, 1);
    if (rc < 0) return rc;
    FieldList leading;
    LeadingFields(r, &leading);
    if ((rc = Save(store, leading)) < 0) return rc;
    if ((rc = CSkwDet_SaveScannerBkgInfo(store, r.scannerBkg)) < 0) return rc;
    FieldList colour;
    PageColourFields(r.pageColor, &colour);
    if ((rc = Save(store, colour)) < 0) return rc;
    // The weights 1, 7 and 2 add up to 10, so the result stays within 0..255. Blue 200, green 210
    // and red 220 give (200 + 1470 + 440) / 10 = 211.
    const int32_t gray = (r.pageColor.blue + 7 * r.pageColor.green + 2 * r.pageColor.red) / 10;
    if ((rc = Attr_SetInt(store, "CSkewDetect.Page_Gray.Byte", P, gray)) < 0) return rc;
    FieldList geometry;
    GeometryFields(r, &geometry);
    if ((rc = Save(store, geometry)) < 0) return rc;
    if ((rc = CSkwDet_SaveDetectedCorners(store, &r, xDpi, yDpi)) < 0) return rc;
    // Only a flag of exactly 1 selects black; any other value gives 255.
    return Attr_SetInt(store, "SkewCorrection.fill_value", P,
                       r.scannerBkg.Scanner_Bkg_Is_Black == 1 ? kFillOnBlackBackground : kFillOtherwise);
}

EngineStatus CSkwDet_LoadResults(int32_t store, PageDetectResults* results, EngineImage image) {
    if (results == nullptr) return ENGINE_BAD_ARGUMENT;
    // Has to come first: it sets 0 as the default for the leading fields and for those that have
    // no key, and would wipe anything loaded earlier.
    std::memset(results, 0, sizeof *results);
    PageDetectResults& r = *results;
    FieldList leading;
    LeadingFields(r, &leading);
    EngineStatus rc = Load(store, leading);
    if (rc < 0) return rc;
    if ((rc = CSkwDet_LoadScannerBkgInfo(store, &r.scannerBkg)) < 0) return rc;
    // A page colour that was not stored reads as white instead of the black left by the clearing,
    // channel by channel.
    r.pageColor = ColorBGR{255, 255, 255};
    FieldList colour;
    PageColourFields(r.pageColor, &colour);
    if ((rc = Load(store, colour)) < 0) return rc;
    // Sets the starting geometry and page corners from the image, so it must run before the stored
    // geometry is loaded, or it would overwrite it.
    PageResult_Init(image, &r.geometry, &r.page);
    // Copied before loading, so absent UsePage keys leave the initial corners, not the stored Page
    // ones.
    r.usePage = r.page;
    FieldList geometry;
    GeometryFields(r, &geometry);
    return Load(store, geometry);
}
