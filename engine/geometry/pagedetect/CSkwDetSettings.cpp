// CSkwDetSettings.cpp: the settings of page detection and its enable test.
//
//   Enable test    CSkwDet_Enable, CSkwDet_CheckHardwareDone
//   Loader         CSkwDet_LoadSettings
//   Side lookup    CSkwDet_GetSideSettingInt, CSkwDet_GetSideSettingByte,
//                  CSkwDet_GetSideSettingDouble
//
// Every tuning value of page detection comes from the attribute store into
// one PageDetectSettings record per side. Keys come from three places: the
// page store the loader is given ("page" below), the side's data store with
// its fallback to the side's settings store and the page store ("side"), and
// the side and colour lookup starting from the side's data store ("variant"):
// a "CSkewDetect." key may be given for one side, one colour kind or both,
// as "CSkewDetect.front.color.bright_window", "CSkewDetect.back.bright_window"
// or "CSkewDetect.gray.bright_window", the most specific name winning.
//
// Settings files and the operations string are outside input, so every
// setting that later steps use as a size, a count or a loop step is held
// within a sane range here (a step of at least 1, a margin of at least 0, no
// length beyond the largest image side the detector's records take, a
// resolution of at least 1). The progress function and its data are never
// read from the store: a stored address would let a settings file choose
// code to run. The wrapper fills them from the caller's typed arguments.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "engine/core/base/AttributeStore.h"
#include "engine/core/base/SettingKeys.h"
#include "engine/geometry/pagedetect/CSkwDet.h"

namespace {

constexpr const char* P = ATTR_PROPERTY;

// The largest length, count or margin a setting may give: the largest image
// side that the detector's run and point records take.
constexpr int32_t kMaxLength = BITRUN_MAX_COORD;
// Resolutions a target may name, dots per inch.
constexpr int32_t kMinDpi = 1;
constexpr int32_t kMaxDpi = 4800;
// The reduction of the detection copy: 1 (none) to 16 times.
constexpr int32_t kMaxScaleDownFactor = 16;
// The bitonal edge scan reads runs within a 16-pixel window of two bytes, so
// a skipped run holds at most 9 pixels.
constexpr int32_t kMaxRunSkip = 9;
// The strips examined on camera images are at least 31 pixels wide.
constexpr int32_t kMinCameraMargin = 31;
// A brightness difference threshold that later steps divide by.
constexpr int32_t kMaxEdgeThreshold = 255;
// Document dimensions, inches: 0 or less means "not given"; a given one is
// held between a quarter inch and 100 feet (very long documents included).
constexpr double kMinDocumentInches = 0.25;
constexpr double kMaxDocumentInches = 1200.0;
// The hundredths of a degree in which the rotation keys are given.
constexpr double kHundredthsPerDegree = 100.0;
// External corners that are read but absent: "not given".
constexpr double kCornerNotGiven = -2147483648.0;

constexpr const char kSidePrefix[] = "CSkewDetect";

int32_t Clamp(int32_t v, int32_t low, int32_t high) { return v < low ? low : (v > high ? high : v); }

// A document dimension as later steps may use it: 0 or less stays (not
// given), no number becomes -1, a given one is held within range.
double ClampDocumentDim(double v) {
    if (!(v > 0.0)) return std::isfinite(v) ? v : -1.0;
    return v < kMinDocumentInches ? kMinDocumentInches : (v > kMaxDocumentInches ? kMaxDocumentInches : v);
}

template <typename T, typename Getter>
EngineStatus SideLookup(int32_t store, int32_t front, int32_t colour, const char* key,
                        const char* property, T* out, Getter get) {
    if (out == nullptr) return ENGINE_BAD_ARGUMENT;
    const size_t n = sizeof kSidePrefix - 1;
    if (key == nullptr || std::strncmp(key, kSidePrefix, n) != 0 || key[n] == '\0') return ENGINE_ABSENT;
    const char* rest = key + n + 1;
    const char* side = front == 1 ? "front" : "back";
    const char* kind = colour == 1 ? "color" : "gray";
    char names[3][2 * ATTR_NAME_SIZE];
    int lengths[3] = {
        std::snprintf(names[0], sizeof names[0], "%s.%s.%s.%s", kSidePrefix, side, kind, rest),
        std::snprintf(names[1], sizeof names[1], "%s.%s.%s", kSidePrefix, side, rest),
        std::snprintf(names[2], sizeof names[2], "%s.%s.%s", kSidePrefix, kind, rest)};
    for (int i = 0; i < 4; ++i) {
        const char* name = key;
        if (i < 3) {
            // A name cut short by the buffer would name another key: skip it
            // (the store refuses names that long anyway).
            if (lengths[i] < 0 || static_cast<size_t>(lengths[i]) >= sizeof names[i]) continue;
            name = names[i];
        }
        T value = *out;
        EngineStatus rc = get(store, name, property, &value);
        if (rc == ENGINE_ABSENT) continue;
        if (rc >= 0) *out = value;
        return rc;
    }
    return ENGINE_ABSENT;
}

// Reads into one record, remembering the first negative store status; once
// one failed, later reads do nothing.
class Reader {
public:
    Reader(int32_t page, int32_t side, int32_t front, int32_t colour)
        : page_(page), side_(side), front_(front), colour_(colour) {}

    EngineStatus status() const { return rc_; }
    bool ok() const { return rc_ >= 0; }
    void Fail(EngineStatus rc) {
        if (rc < 0 && rc_ >= 0) rc_ = rc;
    }

    void PageInt(const char* key, int32_t fallback, int32_t* out) { Int(page_, key, fallback, out); }
    void PageDouble(const char* key, double fallback, double* out) { Double(page_, key, fallback, out); }
    void SideInt(const char* key, int32_t fallback, int32_t* out) { Int(side_, key, fallback, out); }
    void SideDouble(const char* key, double fallback, double* out) { Double(side_, key, fallback, out); }
    void SideByte(const char* key, uint8_t fallback, uint8_t* out) {
        *out = fallback;
        if (!ok()) return;
        EngineStatus rc = Attr_GetByte(side_, key, P, out);
        int32_t v = *out;
        Fail(rc < 0 ? rc : SettingKeys_HoldInt(key, fallback, rc == ENGINE_OK, &v));
        *out = static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
    }

    // Side and colour variants; *found (when given) tells whether a name was found.
    void VarInt(const char* key, int32_t fallback, int32_t* out, bool* found = nullptr) {
        *out = fallback;
        EngineStatus rc = ok() ? CSkwDet_GetSideSettingInt(side_, front_, colour_, key, P, out) : ENGINE_ABSENT;
        Fail(rc);
        if (found != nullptr) *found = rc == ENGINE_OK;
    }
    void VarByte(const char* key, uint8_t fallback, uint8_t* out) {
        *out = fallback;
        if (ok()) Fail(CSkwDet_GetSideSettingByte(side_, front_, colour_, key, P, out));
    }
    void VarDouble(const char* key, double fallback, double* out) {
        *out = fallback;
        if (ok()) Fail(CSkwDet_GetSideSettingDouble(side_, front_, colour_, key, P, out));
    }

    // The variant read of trust_front_side and trust_back_side: always the
    // front names, whichever record is filled.
    void FrontVarInt(const char* key, int32_t fallback, int32_t* out) {
        *out = fallback;
        if (ok()) Fail(CSkwDet_GetSideSettingInt(side_, 1, colour_, key, P, out));
    }

    void SetPageInt(const char* key, int32_t value) {
        if (ok()) Fail(Attr_SetInt(page_, key, P, value));
    }

private:
    void Int(int32_t store, const char* key, int32_t fallback, int32_t* out) {
        *out = fallback;
        if (!ok()) return;
        EngineStatus rc = Attr_GetInt(store, key, P, out);
        Fail(rc < 0 ? rc : SettingKeys_HoldInt(key, fallback, rc == ENGINE_OK, out));
    }
    void Double(int32_t store, const char* key, double fallback, double* out) {
        *out = fallback;
        if (!ok()) return;
        EngineStatus rc = Attr_GetDouble(store, key, P, out);
        Fail(rc < 0 ? rc : SettingKeys_HoldDouble(key, fallback, rc == ENGINE_OK, out));
    }

    int32_t page_, side_, front_, colour_;
    EngineStatus rc_ = ENGINE_OK;
};

using S = PageDetectSettings;

// An integer setting read through the side and colour lookup, held within
// low..high.
struct VarIntSetting {
    const char* key;
    int32_t S::*field;
    int32_t fallback;
    int32_t low;
    int32_t high;
};

constexpr int32_t kAnyLow = INT32_MIN;
constexpr int32_t kAnyHigh = INT32_MAX;

// In the order the loader reads them.
const VarIntSetting kVarInts[] = {
    {"CSkewDetect.min_num_edge_neighbors_black_bkg", &S::min_num_edge_neighbors_black_bkg, 10, kAnyLow, kAnyHigh},
    {"CSkewDetect.min_num_edge_neighbors_white_bkg", &S::min_num_edge_neighbors_white_bkg, 2, kAnyLow, kAnyHigh},
    {"CSkewDetect.max_median_diff", &S::max_median_diff, 12, kAnyLow, kAnyHigh},
    {"CSkewDetect.max_sigma_diff", &S::max_sigma_diff, 10, kAnyLow, kAnyHigh},
    {"CSkewDetect.thr_streak_conf_percent", &S::thr_streak_conf_percent, 10, kAnyLow, kAnyHigh},
    {"CSkewDetect.perc_packed_height_for_streak", &S::perc_packed_height_for_streak, 10, kAnyLow, kAnyHigh},
    {"CSkewDetect.gray_stats_error_sum_thr_white_bkg", &S::gray_stats_error_sum_thr_white_bkg, 56, kAnyLow, kAnyHigh},
    {"CSkewDetect.color_stats_error_sum_thr_white_bkg", &S::color_stats_error_sum_thr_white_bkg, 60, kAnyLow, kAnyHigh},
    {"CSkewDetect.gray_stats_error_sum_thr_black_bkg", &S::gray_stats_error_sum_thr_black_bkg, 96, kAnyLow, kAnyHigh},
    {"CSkewDetect.color_stats_error_sum_thr_black_bkg", &S::color_stats_error_sum_thr_black_bkg, 96, kAnyLow, kAnyHigh},
    {"CSkewDetect.prorate_error_sum_thr_bkg_brightness.Bool", &S::prorate_error_sum_thr_bkg_brightness, 0, kAnyLow, kAnyHigh},
    {"CSkewDetect.prorate_error_sum_thr_bkg_brightness_min.Int", &S::prorate_error_sum_thr_bkg_brightness_min, 78, kAnyLow, kAnyHigh},
    {"CSkewDetect.prorate_error_sum_thr_bkg_brightness_max.Int", &S::prorate_error_sum_thr_bkg_brightness_max, 177, kAnyLow, kAnyHigh},
    {"CSkewDetect.prorate_error_sum_thr_bkg_variability.Bool", &S::prorate_error_sum_thr_bkg_variability, 0, kAnyLow, kAnyHigh},
    {"CSkewDetect.prorate_error_sum_thr_bkg_variability_min.Int", &S::prorate_error_sum_thr_bkg_variability_min, 12, kAnyLow, kAnyHigh},
    {"CSkewDetect.prorate_error_sum_thr_bkg_variability_max.Int", &S::prorate_error_sum_thr_bkg_variability_max, 64, kAnyLow, kAnyHigh},
    {"CSkewDetect.bw_black_skip", &S::bw_black_skip, 7, 1, kMaxRunSkip},
    {"CSkewDetect.bw_white_skip", &S::bw_white_skip, 2, 1, kMaxRunSkip},
    {"CSkewDetect.max_streak_width", &S::max_streak_width, 13, 0, kMaxLength},
    {"CSkewDetect.step_white_bkg", &S::step_white_bkg, 4, 1, kMaxLength},
    {"CSkewDetect.step_black_bkg", &S::step_black_bkg, 16, 1, kMaxLength},
    {"CSkewDetect.thr_crop_crop", &S::thr_crop_crop, 18, kAnyLow, kAnyHigh},
    {"CSkewDetect.thr_lms_crop", &S::thr_lms_crop, 30, kAnyLow, kAnyHigh},
    {"CSkewDetect.conf_low", &S::conf_low, 40, kAnyLow, kAnyHigh},
    {"CSkewDetect.max_corner_sigma1", &S::max_corner_sigma1, 55, kAnyLow, kAnyHigh},
    {"CSkewDetect.max_corner_sigma2", &S::max_corner_sigma2, 65, kAnyLow, kAnyHigh},
    {"CSkewDetect.min_corner_perc", &S::min_corner_perc, 80, kAnyLow, kAnyHigh},
    {"CSkewDetect.min_bkg_votes", &S::min_bkg_votes, 125, kAnyLow, kAnyHigh},
    {"CSkewDetect.min_bkg_vote_diff", &S::min_bkg_vote_diff, 125, kAnyLow, kAnyHigh},
    {"CSkewDetect.stats_bkg_corner_samples", &S::stats_bkg_corner_samples, 32, 1, kMaxLength},
    {"CSkewDetect.page_rect_conf", &S::page_rect_conf, 0, kAnyLow, kAnyHigh},
    {"CSkewDetect.min_page_rect_support", &S::min_page_rect_support, 20, kAnyLow, kAnyHigh},
    {"CSkewDetect.max_side_height_diff", &S::max_side_height_diff, 20, kAnyLow, kAnyHigh},
    {"CSkewDetect.max_side_width_diff", &S::max_side_width_diff, 20, kAnyLow, kAnyHigh},
    {"CSkewDetect.look_for_streaks", &S::look_for_streaks, 1, kAnyLow, kAnyHigh},
    {"CSkewDetect.num_lines_check_streaks", &S::num_lines_check_streaks, 10, 1, kMaxLength},
    {"CSkewDetect.max_edge_jump_mult", &S::max_edge_jump_mult, 10, kAnyLow, kAnyHigh},
    {"CSkewDetect.large_page_perimeter", &S::large_page_perimeter, 4500, kAnyLow, kAnyHigh},
    {"CSkewDetect.medium_page_perimeter", &S::medium_page_perimeter, 3000, kAnyLow, kAnyHigh},
    {"CSkewDetect.min_num_lms_edges", &S::min_num_lms_edges, 75, 1, kMaxLength},
    {"CSkewDetect.min_perc_angle_conf_diff", &S::min_perc_angle_conf_diff, 80, kAnyLow, kAnyHigh},
    {"CSkewDetect.reconcile_angles", &S::reconcile_angles, 1, kAnyLow, kAnyHigh},
    {"CSkewDetect.reconcile_crop", &S::reconcile_crop, 1, kAnyLow, kAnyHigh},
    {"CSkewDetect.correct_left", &S::correct_left, 0, kAnyLow, kAnyHigh},
    {"CSkewDetect.correct_width", &S::correct_width, 0, kAnyLow, kAnyHigh},
    {"CSkewDetect.correct_top", &S::correct_top, 0, kAnyLow, kAnyHigh},
    {"CSkewDetect.correct_height", &S::correct_height, 1, kAnyLow, kAnyHigh},
    {"CSkewDetect.double_bkg_check_variability_thr.Int", &S::double_bkg_check_variability_thr, 10, kAnyLow, kAnyHigh},
};

// The second run of side and colour variants, after the side keys of the
// double background check and the corner keys.
const VarIntSetting kVarIntsLate[] = {
    {"CSkewDetect.page_detect_contrast_thr", &S::page_detect_contrast_thr, 100, kAnyLow, kAnyHigh},
    {"CSkewDetect.offsets.left", &S::offsets_left, 2, 0, kMaxLength},
    {"CSkewDetect.offsets.right", &S::offsets_right, 2, 0, kMaxLength},
    {"CSkewDetect.offsets.top", &S::offsets_top, 2, 0, kMaxLength},
    {"CSkewDetect.offsets.bottom", &S::offsets_bottom, 2, 0, kMaxLength},
    {"CSkewDetect.dx", &S::dx, 0, kAnyLow, kAnyHigh},
    {"CSkewDetect.dy", &S::dy, 0, kAnyLow, kAnyHigh},
};

void ReadVarInts(Reader& r, PageDetectSettings* s, const VarIntSetting* table, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        const VarIntSetting& k = table[i];
        r.VarInt(k.key, k.fallback, &(s->*k.field));
        s->*k.field = Clamp(s->*k.field, k.low, k.high);
    }
}

// Orders each channel's range and moves it to the side of the threshold T:
// a white background (T above 128) lies at T or above, a black one (T below
// 128) at T or below; an undecided T takes its side from the green range when
// that lies wholly on one side of 128, else every range becomes 0..255.
void NormaliseRange(uint8_t* threshold, ColorBGR* dark, ColorBGR* bright) {
    uint8_t* d[3] = {&dark->blue, &dark->green, &dark->red};
    uint8_t* b[3] = {&bright->blue, &bright->green, &bright->red};
    uint8_t lo[3], hi[3];
    for (int c = 0; c < 3; ++c) {
        lo[c] = *d[c] < *b[c] ? *d[c] : *b[c];
        hi[c] = *d[c] < *b[c] ? *b[c] : *d[c];
    }
    uint8_t t = *threshold;
    if (t == PAGE_BKG_UNDECIDED) {
        if (lo[1] > PAGE_BKG_UNDECIDED) {
            t = lo[1];
        } else if (hi[1] < PAGE_BKG_UNDECIDED) {
            t = hi[1];
        } else {
            for (int c = 0; c < 3; ++c) {
                *d[c] = 0;
                *b[c] = 255;
            }
            return;
        }
        *threshold = t;
    }
    for (int c = 0; c < 3; ++c) {
        if (t > PAGE_BKG_UNDECIDED) {
            *d[c] = t > lo[c] ? t : lo[c];
            *b[c] = t > hi[c] ? t : hi[c];
        } else {
            *d[c] = t < lo[c] ? t : lo[c];
            *b[c] = t < hi[c] ? t : hi[c];
        }
    }
}

// One threshold group from its gray keys (8-bit images, into all three
// channels) or its red, green and blue keys (24-bit images).
void ReadRange(Reader& r, int32_t bits, const char* darkGray, const char* brightGray,
               const char* const colourKeys[6], ColorBGR* dark, ColorBGR* bright) {
    if (bits == 8) {
        uint8_t v = dark->blue;
        r.VarByte(darkGray, v, &v);
        *dark = ColorBGR{v, v, v};
        v = bright->blue;
        r.VarByte(brightGray, v, &v);
        *bright = ColorBGR{v, v, v};
    } else if (bits == 24) {
        // Red, green, blue; dark then bright.
        uint8_t* targets[6] = {&dark->red, &bright->red, &dark->green, &bright->green, &dark->blue, &bright->blue};
        for (int i = 0; i < 6; ++i) r.VarByte(colourKeys[i], *targets[i], targets[i]);
    }
}

const char* const kOrgColourKeys[6] = {
    "CSkewDetect.org_dark_red_bkg_threshold",   "CSkewDetect.org_bright_red_bkg_threshold",
    "CSkewDetect.org_dark_green_bkg_threshold", "CSkewDetect.org_bright_green_bkg_threshold",
    "CSkewDetect.org_dark_blue_bkg_threshold",  "CSkewDetect.org_bright_blue_bkg_threshold"};
const char* const kDiffColourKeys[6] = {
    "CSkewDetect.dark_red_bkg_threshold",   "CSkewDetect.bright_red_bkg_threshold",
    "CSkewDetect.dark_green_bkg_threshold", "CSkewDetect.bright_green_bkg_threshold",
    "CSkewDetect.dark_blue_bkg_threshold",  "CSkewDetect.bright_blue_bkg_threshold"};

const char* const kExternalCornerKeys[8] = {
    "CSkewDetect.external_page_corner_tl_x.double", "CSkewDetect.external_page_corner_tl_y.double",
    "CSkewDetect.external_page_corner_tr_x.double", "CSkewDetect.external_page_corner_tr_y.double",
    "CSkewDetect.external_page_corner_bl_x.double", "CSkewDetect.external_page_corner_bl_y.double",
    "CSkewDetect.external_page_corner_br_x.double", "CSkewDetect.external_page_corner_br_y.double"};

void ReadExternalGeometry(Reader& r, PageDetectSettings* s) {
    r.SideInt("CSkewDetect.use_external_page_corners.Bool", 0, &s->use_external_page_corners);
    if (s->use_external_page_corners == 1) {
        double* corners[8] = {&s->external_page_corner_tl_x, &s->external_page_corner_tl_y,
                              &s->external_page_corner_tr_x, &s->external_page_corner_tr_y,
                              &s->external_page_corner_bl_x, &s->external_page_corner_bl_y,
                              &s->external_page_corner_br_x, &s->external_page_corner_br_y};
        for (int i = 0; i < 8; ++i) r.SideDouble(kExternalCornerKeys[i], kCornerNotGiven, corners[i]);
    }
    r.SideInt("CSkewDetect.use_external_tetragon_sides.Bool", 0, &s->use_external_tetragon_sides);
    if (s->use_external_tetragon_sides == 1) {
        static const char* const sides[4] = {"left", "right", "top", "bottom"};
        static const char* const parts[4] = {"a", "b", "c", "c_crop"};
        SideCurve* curves[4] = {&s->external_left, &s->external_right, &s->external_top, &s->external_bottom};
        for (int i = 0; i < 4; ++i) {
            double* values[4] = {&curves[i]->a, &curves[i]->b, &curves[i]->c, &curves[i]->c_crop};
            for (int j = 0; j < 4; ++j) {
                char key[ATTR_NAME_SIZE];
                std::snprintf(key, sizeof key, "CSkewDetect.external_%s_%s.Double", sides[i], parts[j]);
                r.SideDouble(key, 0.0, values[j]);
            }
        }
    }
}

void ReadBlurKeys(Reader& r, PageDetectSettings* s) {
    r.SideInt("CSkewDetect.Blur_Illum_Step_In_Dist.Int", 50, &s->Blur_Illum_Step_In_Dist);
    r.SideInt("CSkewDetect.Blur_Count_Perc_Threshold.Int", 33, &s->Blur_Count_Perc_Threshold);
    r.SideInt("CSkewDetect.Oversaturation_Count_Perc_Threshold.Int", 33, &s->Oversaturation_Count_Perc_Threshold);
    r.SideInt("CSkewDetect.Undersaturation_Count_Perc_Threshold.Int", 49, &s->Undersaturation_Count_Perc_Threshold);
    r.SideInt("CSkewDetect.Blur_Illum_Blank_Cuttoff.Int", 50, &s->Blur_Illum_Blank_Cuttoff);
    r.SideInt("CSkewDetect.Blur_Illum_Edge_Threshold.Int", 64, &s->Blur_Illum_Edge_Threshold);
    r.SideInt("CSkewDetect.Blur_Illum_Margin.Int", 32, &s->Blur_Illum_Margin);
    r.SideInt("CSkewDetect.Blur_Illum_Step_X.Int", 3, &s->Blur_Illum_Step_X);
    r.SideInt("CSkewDetect.Blur_Illum_Step_Y.Int", 3, &s->Blur_Illum_Step_Y);
    r.SideInt("CSkewDetect.Blur_Illum_Jitter_Perc.Int", 35, &s->Blur_Illum_Jitter_Perc);
    r.SideDouble("CSkewDetect.Blur_Threshold.Double", 25.0, &s->Blur_Threshold);
    r.SideDouble("CSkewDetect.Oversaturated_Perc_Threshold.Double", 10.0, &s->Oversaturated_Perc_Threshold);
    r.SideInt("CSkewDetect.Undersaturated_Threshold.Int", 18, &s->Undersaturated_Threshold);
    s->Blur_Illum_Step_In_Dist = Clamp(s->Blur_Illum_Step_In_Dist, 0, kMaxLength);
    // A divisor and two loop steps of the blur check.
    s->Blur_Illum_Edge_Threshold = Clamp(s->Blur_Illum_Edge_Threshold, 1, kMaxEdgeThreshold);
    s->Blur_Illum_Margin = Clamp(s->Blur_Illum_Margin, 0, kMaxLength);
    s->Blur_Illum_Step_X = Clamp(s->Blur_Illum_Step_X, 1, kMaxLength);
    s->Blur_Illum_Step_Y = Clamp(s->Blur_Illum_Step_Y, 1, kMaxLength);
}

void ReadShadowKeys(Reader& r, PageDetectSettings* s) {
    r.VarInt("CSkewDetect.Remove_Shadows", 0, &s->Remove_Shadows);
    const int32_t sideDefault = s->Remove_Shadows == 1 ? 1 : 0;
    r.VarInt("CSkewDetect.Remove_Shadows_Left.Int", sideDefault, &s->Remove_Shadows_Left);
    r.VarInt("CSkewDetect.Remove_Shadows_Right.Int", sideDefault, &s->Remove_Shadows_Right);
    r.VarInt("CSkewDetect.Remove_Shadows_Top.Int", sideDefault, &s->Remove_Shadows_Top);
    r.VarInt("CSkewDetect.Remove_Shadows_Bottom.Int", sideDefault, &s->Remove_Shadows_Bottom);
    if (s->Remove_Shadows_Left != 0 || s->Remove_Shadows_Right != 0 || s->Remove_Shadows_Top != 0 ||
        s->Remove_Shadows_Bottom != 0)
        s->Remove_Shadows = 1;
    r.VarInt("CSkewDetect.Shadow_Diff", 16, &s->Shadow_Diff);
    r.VarInt("CSkewDetect.Shadow_Step", 2, &s->Shadow_Step);
    r.VarInt("CSkewDetect.Shadow_Dist", 50, &s->Shadow_Dist);
    r.VarInt("CSkewDetect.Shadow_Min_Edge_Perc", 25, &s->Shadow_Min_Edge_Perc);
    r.VarInt("CSkewDetect.Shadow_Min_Side_Count", 5, &s->Shadow_Min_Side_Count);
    s->Shadow_Step = Clamp(s->Shadow_Step, 1, kMaxLength);
    s->Shadow_Dist = Clamp(s->Shadow_Dist, 0, kMaxLength);
}

void ReadCropConfidences(Reader& r, PageDetectSettings* s) {
    bool found = false;
    int32_t general = -1;
    r.VarInt("CSkewDetect.min_ok_crop_confidence", -1, &general, &found);
    const int32_t fallback = found ? general : -1;
    r.VarInt("CSkewDetect.min_ok_crop_confidence_left", fallback, &s->min_ok_crop_confidence_left);
    r.VarInt("CSkewDetect.min_ok_crop_confidence_right", fallback, &s->min_ok_crop_confidence_right);
    r.VarInt("CSkewDetect.min_ok_crop_confidence_top", fallback, &s->min_ok_crop_confidence_top);
    r.VarInt("CSkewDetect.min_ok_crop_confidence_bottom", fallback, &s->min_ok_crop_confidence_bottom);
}

}  // namespace

// The side lookups hold what they find within the range of the key asked for
// (SettingKeys.h); *out on entry is the default. The lookup's own answer
// (ENGINE_OK found, ENGINE_ABSENT not) is kept unless the value is refused.
EngineStatus CSkwDet_GetSideSettingInt(int32_t store, int32_t front, int32_t colour, const char* key,
                                       const char* property, int32_t* out) {
    if (out == nullptr) return ENGINE_BAD_ARGUMENT;
    const int32_t fallback = *out;
    EngineStatus rc = SideLookup(store, front, colour, key, property, out, Attr_GetInt);
    if (rc < 0) return rc;
    EngineStatus held = SettingKeys_HoldInt(key, fallback, rc == ENGINE_OK, out);
    return held < 0 ? held : rc;
}

EngineStatus CSkwDet_GetSideSettingByte(int32_t store, int32_t front, int32_t colour, const char* key,
                                        const char* property, uint8_t* out) {
    if (out == nullptr) return ENGINE_BAD_ARGUMENT;
    const uint8_t fallback = *out;
    EngineStatus rc = SideLookup(store, front, colour, key, property, out, Attr_GetByte);
    if (rc < 0) return rc;
    int32_t v = *out;
    EngineStatus held = SettingKeys_HoldInt(key, fallback, rc == ENGINE_OK, &v);
    *out = static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
    return held < 0 ? held : rc;
}

EngineStatus CSkwDet_GetSideSettingDouble(int32_t store, int32_t front, int32_t colour,
                                          const char* key, const char* property, double* out) {
    if (out == nullptr) return ENGINE_BAD_ARGUMENT;
    const double fallback = *out;
    EngineStatus rc = SideLookup(store, front, colour, key, property, out, Attr_GetDouble);
    if (rc < 0) return rc;
    EngineStatus held = SettingKeys_HoldDouble(key, fallback, rc == ENGINE_OK, out);
    return held < 0 ? held : rc;
}

EngineStatus CSkwDet_CheckHardwareDone(int32_t store, int32_t* deskewDone, int32_t* skip) {
    if (deskewDone == nullptr || skip == nullptr) return ENGINE_BAD_ARGUMENT;
    *deskewDone = 0;
    *skip = 0;
    int32_t data = 0;
    EngineStatus rc = Attr_SideDataStore(store, ATTR_SIDE_CURRENT, &data);
    if (rc < 0) return rc;
    Reader r(store, data, 1, 0);
    int32_t deskew = 0, crop = 0, hardware = 0;
    r.SideInt("auto_deskew", 0, &deskew);
    r.SideInt("auto_crop", 0, &crop);
    r.SideInt("SystemConfig.ZMTHardwareAvailable", 0, &hardware);
    if (!r.ok() || hardware == 0) return r.status() < 0 ? r.status() : ENGINE_OK;
    int32_t veryLong = 0;
    r.SideInt("Qvtscsi.DocSetup.VeryLongDoc.Enable", 0, &veryLong);
    if (!r.ok()) return r.status();
    if (veryLong != 0) {
        *skip = 1;
        return ENGINE_OK;
    }
    int32_t deskewComplete = 0, cropComplete = 0;
    r.SideInt("QvtScsi.Deskew.Complete", 0, &deskewComplete);
    r.SideInt("QvtScsi.AutoCrop.Complete", 0, &cropComplete);
    if (!r.ok()) return r.status();
    if (crop != 0 && cropComplete != 0) {
        if (deskew == 0) return ENGINE_OK;
        if (deskewComplete != 0) {
            *skip = 1;
            return ENGINE_OK;
        }
    }
    if (deskew != 0 && deskewComplete != 0) *deskewDone = 1;
    return ENGINE_OK;
}

EngineStatus CSkwDet_Enable(int32_t store, int32_t* enabled) {
    if (enabled == nullptr) return ENGINE_BAD_ARGUMENT;
    int32_t deskewDone = 0, skip = 0;
    EngineStatus rc = CSkwDet_CheckHardwareDone(store, &deskewDone, &skip);
    if (rc < 0) return rc;
    int32_t data = 0;
    if ((rc = Attr_SideDataStore(store, ATTR_SIDE_CURRENT, &data)) < 0) return rc;
    Reader r(store, data, 1, 0);
    int32_t multibit = 0, format = ENGINE_FORMAT_BITONAL, detection = 1;
    r.SideInt("QvtScsi.Multibit.Image.Required", 0, &multibit);
    r.SideInt("output_image_color_format", ENGINE_FORMAT_BITONAL, &format);
    r.SideInt("CSkwDet.PageDetection.Bool", 1, &detection);
    if (!r.ok()) return r.status();
    *enabled = detection != 0 && (skip == 0 || (multibit != 0 && format == ENGINE_FORMAT_BITONAL)) ? 1 : 0;
    return ENGINE_OK;
}

EngineStatus CSkwDet_LoadSettings(int32_t store, int32_t bits, int32_t front, PageDetectSettings* s,
                                  int32_t* progressCounter) {
    if (s == nullptr) return ENGINE_BAD_ARGUMENT;
    std::memset(s, 0, sizeof *s);
    s->progress_counter = progressCounter;
    int32_t side = 0;
    EngineStatus rc = Attr_SideDataStore(store, front == 1 ? ATTR_SIDE_CURRENT : ATTR_SIDE_OTHER, &side);
    if (rc < 0) return rc;
    const int32_t colour = bits == 24 ? 1 : 0;
    Reader r(store, side, front == 1 ? 1 : 0, colour);

    r.PageInt("CSkwDet.ProgressCount.Int", 0, &s->ProgressCount);
    r.PageInt("CSkwDet.ProgressMaxCount.Int", 0, &s->ProgressMaxCount);
    r.PageInt("CSkewDetect.do_preview.Bool", 0, &s->do_preview);
    r.PageInt("auto_crop", 0, &s->auto_crop);
    r.PageInt("auto_deskew", 0, &s->auto_deskew);

    // A 1-bit page is searched like a deep one: a bitonal scan can be as
    // skewed as any other, and a scanner that straightened it says so
    // through the hardware check below.
    int32_t deskewDone = 0;
    r.VarInt("CSkewDetect.page_already_deskewed_and_cropped", 0, &s->page_already_deskewed_and_cropped);
    if (r.ok() && s->page_already_deskewed_and_cropped == 0)
        r.Fail(CSkwDet_CheckHardwareDone(store, &deskewDone, &s->page_already_deskewed_and_cropped));

    r.PageInt("CSkewDetect.keep_filler_if_no_crop.Bool", 0, &s->keep_filler_if_no_crop);
    r.PageInt("CSkewDetect.estimate_dpi.Bool", 0, &s->estimate_dpi);
    r.PageDouble("CSkewDetect.document_smaller_dim.double", -1.0, &s->document_smaller_dim);
    r.PageDouble("CSkewDetect.document_larger_dim.double", -1.0, &s->document_larger_dim);
    s->document_smaller_dim = ClampDocumentDim(s->document_smaller_dim);
    s->document_larger_dim = ClampDocumentDim(s->document_larger_dim);
    if (s->document_larger_dim < s->document_smaller_dim) {
        double t = s->document_larger_dim;
        s->document_larger_dim = s->document_smaller_dim;
        s->document_smaller_dim = t;
    }
    r.PageInt("CSkewDetect.do_scale_to_dpi.Bool", 0, &s->do_scale_to_dpi);
    r.SideInt("CSkewDetect.scaled_cg_image_dpi.Int", 300, &s->scaled_cg_image_dpi);
    r.SideInt("CSkewDetect.scaled_bw_image_dpi.Int", 300, &s->scaled_bw_image_dpi);
    s->scaled_cg_image_dpi = Clamp(s->scaled_cg_image_dpi, kMinDpi, kMaxDpi);
    s->scaled_bw_image_dpi = Clamp(s->scaled_bw_image_dpi, kMinDpi, kMaxDpi);
    r.SideInt("CSkewDetect.use_org_dpi_for_barcodes.Bool", 1, &s->use_org_dpi_for_barcodes);
    r.PageInt("CSkewDetect.scale_image_down.Bool", 0, &s->scale_image_down);
    r.PageInt("CSkewDetect.scale_down_factor.Int", 2, &s->scale_down_factor);
    s->scale_down_factor = Clamp(s->scale_down_factor, 1, kMaxScaleDownFactor);
    r.PageInt("CSkewDetect.do_rectangularization_detection.Bool", 0, &s->do_rectangularization_detection);
    r.PageInt("CSkewDetect.do_blur_and_illumination_check.Bool", 0, &s->do_blur_and_illumination_check);
    r.PageInt("CSkewDetect.do_rectangularization.Bool", 0, &s->do_rectangularization);
    if (s->do_rectangularization == 1) {
        r.SideInt("CSkwCor.Fill_Color_Scanner_Bkg.Bool", 1, &s->Fill_Color_Scanner_Bkg);
        r.SideByte("CSkwCor.Fill_Color_Red.Byte", 0, &s->Fill_Color_Red);
        r.SideByte("CSkwCor.Fill_Color_Green.Byte", 0, &s->Fill_Color_Green);
        r.SideByte("CSkwCor.Fill_Color_Blue.Byte", 0, &s->Fill_Color_Blue);
    } else {
        s->Fill_Color_Scanner_Bkg = 1;
    }
    r.PageInt("CSkewDetect.try_parabolic_fit.Bool", 0, &s->try_parabolic_fit);
    r.SideDouble("CSkewDetect.rectangularization_angle_thr.double", 0.25, &s->rectangularization_angle_thr);
    r.SideDouble("CSkewDetect.side_angle_diff_thr.double", 35.0, &s->side_angle_diff_thr);
    r.SideInt("CSkewDetect.correct_illumination.Bool", 0, &s->correct_illumination);
    r.SideInt("CSkewDetect.percent_correct_illumination.Int", 75, &s->percent_correct_illumination);
    r.SideInt("CSkewDetect.stretch_brightness.Bool", 0, &s->stretch_brightness);

    r.PageInt("auto_deskew_edges", 1, &s->auto_deskew_edges);
    r.PageInt("auto_deskew_content", 0, &s->auto_deskew_content);
    if (s->auto_deskew == 0) s->auto_deskew_content = 0;
    if (deskewDone == 1 && s->auto_deskew_content == 0) s->auto_deskew = 0;

    // The rotation already ordered for the page; the polar part is applied
    // once, so it is cleared in the page store after reading.
    int32_t rotate = 0, polar = 0, polarDone = 0;
    r.PageInt("rotate_angle", 0, &rotate);
    r.SideInt("QvtScsi.PolarRotation.Complete", 0, &polarDone);
    if (polarDone == 0) r.PageInt("polar_rotate_angle", 0, &polar);
    s->preset_rotation = -(static_cast<double>(rotate) + static_cast<double>(polar)) / kHundredthsPerDegree;
    r.SetPageInt("polar_rotate_angle", 0);

    ReadExternalGeometry(r, s);
    ReadBlurKeys(r, s);
    r.PageInt("CSkewDetect.Device_Type.Int", ENGINE_DEVICE_SCANNER, &s->Device_Type);
    r.PageInt("CSkewDetect.Phone_Camera_Margin.Int", 35, &s->Phone_Camera_Margin);
    s->Phone_Camera_Margin = Clamp(s->Phone_Camera_Margin, kMinCameraMargin, kMaxLength);
    r.PageInt("CSkewDetect.Local_Bkg_Search.Bool", 0, &s->Local_Bkg_Search);
    if (s->Device_Type == ENGINE_DEVICE_CAMERA) s->Local_Bkg_Search = 1;

    // Side and colour variants.
    ReadVarInts(r, s, kVarInts, sizeof kVarInts / sizeof kVarInts[0]);
    r.VarByte("CSkewDetect.bright_window", 250, &s->bright_window);
    r.VarByte("CSkewDetect.max_bkg_gray_diff", 24, &s->max_bkg_gray_diff);
    r.VarInt("CSkewDetect.thr_streak_color_edge", 16, &s->thr_streak_color_edge);
    r.VarInt("CSkewDetect.thr_streak_gray_edge", s->thr_streak_color_edge, &s->thr_streak_gray_edge);
    r.VarDouble("CSkewDetect.lms_tube_width.double", 10.0, &s->lms_tube_width);
    r.VarDouble("CSkewDetect.lms_outside_margin.double", 2.0, &s->lms_outside_margin);
    int32_t passthrough = 1;
    r.SideInt("Deskew.ResampleMethod.AngleThreshold.Passthrough", 1, &passthrough);
    s->passthrough_angle = passthrough / kHundredthsPerDegree;
    r.VarDouble("CSkewDetect.shear_angle.double", 0.01, &s->shear_angle);
    r.VarDouble("CSkewDetect.max_side_angle_diff.double", 0.25, &s->max_side_angle_diff);

    // The scanner-background range of the side image.
    r.VarByte("CSkewDetect.white_bkg_threshold", PAGE_BKG_UNDECIDED, &s->white_bkg_threshold);
    s->org_dark_bkg_threshold = ColorBGR{0, 0, 0};
    s->org_bright_bkg_threshold = ColorBGR{255, 255, 255};
    ReadRange(r, bits, "CSkewDetect.org_dark_gray_bkg_threshold", "CSkewDetect.org_bright_gray_bkg_threshold",
              kOrgColourKeys, &s->org_dark_bkg_threshold, &s->org_bright_bkg_threshold);
    NormaliseRange(&s->white_bkg_threshold, &s->org_dark_bkg_threshold, &s->org_bright_bkg_threshold);

    bool useImageFound = false;
    r.VarInt("CSkewDetect.use_image", PAGE_WORK_IMAGE, &s->use_image, &useImageFound);
    if (!useImageFound) {
        int32_t binarized = 0;
        r.VarInt("CSkewDetect.use_binarized_image", 0, &binarized);
        if (binarized != 0) s->use_image = PAGE_WORK_BITONAL;
    }
    if (bits == 1) s->use_image = PAGE_WORK_BITONAL;

    // The background range of the gradient image.
    s->white_bkg_threshold_diff_image = PAGE_BKG_UNDECIDED + 1;
    s->dark_bkg_threshold = ColorBGR{129, 129, 129};
    s->bright_bkg_threshold = ColorBGR{255, 255, 255};
    if (s->use_image == PAGE_WORK_GRADIENT) {
        r.VarByte("CSkewDetect.white_bkg_threshold_diff_image", PAGE_BKG_UNDECIDED + 1,
                  &s->white_bkg_threshold_diff_image);
        if (s->white_bkg_threshold_diff_image <= PAGE_BKG_UNDECIDED)
            s->white_bkg_threshold_diff_image = PAGE_BKG_UNDECIDED + 1;
        ReadRange(r, bits, "CSkewDetect.dark_gray_bkg_threshold", "CSkewDetect.bright_gray_bkg_threshold",
                  kDiffColourKeys, &s->dark_bkg_threshold, &s->bright_bkg_threshold);
    }
    NormaliseRange(&s->white_bkg_threshold_diff_image, &s->dark_bkg_threshold, &s->bright_bkg_threshold);

    r.SideInt("CSkewDetect.double_bkg_check", 0, &s->double_bkg_check);
    r.SideInt("CSkewDetect.dist_bkg_check", 16, &s->dist_bkg_check);
    r.SideInt("CSkewDetect.step_bkg_check", 4, &s->step_bkg_check);
    r.SideInt("CSkewDetect.choose_bkg_check", 0, &s->choose_bkg_check);
    s->dist_bkg_check = Clamp(s->dist_bkg_check, 0, kMaxLength);
    s->step_bkg_check = Clamp(s->step_bkg_check, 1, kMaxLength);
    r.SideInt("CSkewDetect.preserve_page_corners_black.Bool", 0, &s->preserve_page_corners_black);
    r.SideInt("CSkewDetect.preserve_page_corners_white.Bool", 1, &s->preserve_page_corners_white);
    r.SideInt("CSkewDetect.remove_mid_top_bottom_edges.Bool", 0, &s->remove_mid_top_bottom_edges);
    r.SideInt("CSkewDetect.corner_mask_rad.Int", 0, &s->corner_mask_rad);
    s->corner_mask_rad = Clamp(s->corner_mask_rad, 0, kMaxLength);

    ReadVarInts(r, s, kVarIntsLate, sizeof kVarIntsLate / sizeof kVarIntsLate[0]);
    r.FrontVarInt("CSkewDetect.trust_front_side", 1, &s->trust_front_side);
    r.FrontVarInt("CSkewDetect.trust_back_side", 1, &s->trust_back_side);
    r.VarInt("CSkewDetect.min_ok_skew_confidence", -1, &s->min_ok_skew_confidence);
    r.VarDouble("CSkewDetect.max_alt_to_page_angle_diff.double", 15.0, &s->max_alt_to_page_angle_diff);
    r.VarInt("CSkewDetect.thr_alt_edge", 48, &s->thr_alt_edge);
    r.VarInt("CSkewDetect.min_ok_alt_angle_confidence", -1, &s->min_ok_alt_angle_confidence);
    ReadCropConfidences(r, s);
    r.VarInt("CSkewDetect.min_ok_crop_sides", 2, &s->min_ok_crop_sides);
    r.VarInt("CSkewDetect.overscan", 1, &s->overscan);
    r.VarDouble("CSkewDetect.overscan_angle_thr.double", 1.0, &s->overscan_angle_thr);
    r.VarInt("CSkewDetect.filler_variability", 3, &s->filler_variability);
    ReadShadowKeys(r, s);
    r.VarInt("CSkewDetect.Remove_Small_Tabs", 0, &s->Remove_Small_Tabs);
    r.VarInt("CSkewDetect.Dump_Edge_Images", 0, &s->Dump_Edge_Images);
    return r.status();
}
