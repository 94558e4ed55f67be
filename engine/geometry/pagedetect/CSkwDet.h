// CSkwDet.h: page detection (corners, skew, page colour, scanner background): its
// records and entry points as the frame and its wrapper
// (engine/core/modules/CSkwDetWrapper.cpp) use them, and the records the
// detection steps pass between them.
//
//   Settings      PageDetectSettings, CSkwDet_Enable, CSkwDet_CheckHardwareDone,
//                 CSkwDet_LoadSettings, CSkwDet_GetSideSettingInt / Byte / Double
//                 (CSkwDetSettings.cpp)
//   Results       CSkwDet_SavePageDetectResults, CSkwDet_SaveScannerBkgInfo,
//                 CSkwDet_SaveDetectedCorners, CSkwDet_LoadResults,
//                 CSkwDet_LoadScannerBkgInfo (CSkwDetResults.cpp)
//   Background    BkgCornerStats, BkgThresholdGroup, BkgCornerSamples,
//                 CSkwDet_LocalWindowStats, CSkwDet_SetBitonalBkgStats,
//                 CSkwDet_SetPresetBkgStats, CSkwDet_ResetBkgRanges,
//                 CSkwDet_HistMedianSpread, CSkwDet_AccumulateSample,
//                 CSkwDet_UpdateBkgRanges, CSkwDet_UpdateBkgRangesArea,
//                 CSkwDet_WidenBkgRanges,
//                 CSkwDet_WindowMatchesBkg,
//                 CSkwDet_LocalWindowStatsBatch, CSkwDet_WalkMatchesBkg,
//                 CSkwDet_CountMatchingBkg,
//                 CSkwDet_BkgTolerance, CSkwDet_BkgThresholds (CSkwDetBkgWindow.cpp)
//   Detection     CSkwDet_DetectPage, CSkwDet_MatchScannerBkg (CSkwDet.cpp)
//
// The results record PageDetectResults and its parts are shared engine
// records (engine/core/base/EngineRecords.h). Entries answer 0 or a negative
// engine status.
#pragma once

#include <cstdint>

#include "engine/core/base/EngineRecords.h"

struct OrientSettings;
struct SBkgDetSettings;

// ===========================================================================
// Settings
// ===========================================================================

// The settings record of one side. Every tuning value of page detection
// lives here; the record is copied by value into each detection step. Keys
// and defaults are in CSkwDetSettings.cpp. Lengths marked "1/200 inch" are
// converted to pixels by the step that uses them (value x dpi / 200).
//
// The progress function and its data are never read from the store: the
// wrapper fills them from the caller's typed arguments (GXN_GetProgress).
struct PageDetectSettings {
    ProgressCallback progress_callback;
    void* progress_user_data;
    int32_t ProgressCount;
    int32_t ProgressMaxCount;
    int32_t* progress_counter;   // the wrapper's count of steps done inside detection
    int32_t do_preview;
    int32_t auto_deskew;
    int32_t auto_crop;
    int32_t keep_filler_if_no_crop;
    int32_t do_rectangularization_detection;
    int32_t do_rectangularization;
    int32_t try_parabolic_fit;
    double rectangularization_angle_thr;   // degrees
    double side_angle_diff_thr;            // degrees
    int32_t estimate_dpi;
    double document_smaller_dim;   // inches; 0 or less: not given
    double document_larger_dim;    // inches; 0 or less: not given
    int32_t do_scale_to_dpi;
    int32_t scaled_cg_image_dpi;
    int32_t scaled_bw_image_dpi;
    int32_t target_dpi;            // set by the wrapper; 0 none
    int32_t use_org_dpi_for_barcodes;
    int32_t scale_image_down;
    int32_t scale_down_factor;
    int32_t Fill_Color_Scanner_Bkg;
    uint8_t Fill_Color_Red, Fill_Color_Green, Fill_Color_Blue;
    int32_t do_blur_and_illumination_check;
    int32_t correct_illumination;
    int32_t percent_correct_illumination;
    int32_t stretch_brightness;
    int32_t remove_mid_top_bottom_edges;
    int32_t corner_mask_rad;       // 1/200 inch
    double external_page_corner_tl_x, external_page_corner_tl_y;
    double external_page_corner_tr_x, external_page_corner_tr_y;
    double external_page_corner_bl_x, external_page_corner_bl_y;
    double external_page_corner_br_x, external_page_corner_br_y;
    int32_t use_external_page_corners;
    int32_t use_external_tetragon_sides;
    SideCurve external_left, external_right, external_top, external_bottom;
    int32_t preserve_page_corners_black;
    int32_t preserve_page_corners_white;
    int32_t page_already_deskewed_and_cropped;
    int32_t offsets_left, offsets_right, offsets_top, offsets_bottom;   // 1/200 inch
    int32_t stats_bkg_corner_samples;
    int32_t use_image;             // PAGE_WORK_IMAGE, PAGE_WORK_GRADIENT, PAGE_WORK_BITONAL
    int32_t page_detect_contrast_thr;
    // The scanner-background threshold group of the side image (seven bytes,
    // laid out as BkgThresholdGroup): above 128 the background is white,
    // below 128 black, 128 undecided; then each channel's range.
    uint8_t white_bkg_threshold;
    ColorBGR org_dark_bkg_threshold;
    ColorBGR org_bright_bkg_threshold;
    // The same group for the gradient work image.
    uint8_t white_bkg_threshold_diff_image;
    ColorBGR dark_bkg_threshold;
    ColorBGR bright_bkg_threshold;
    uint8_t max_bkg_gray_diff;
    int32_t min_corner_perc;
    int32_t max_corner_sigma1, max_corner_sigma2;
    int32_t max_median_diff, max_sigma_diff;
    int32_t min_bkg_votes, min_bkg_vote_diff;
    int32_t step_white_bkg, step_black_bkg;   // pixels
    int32_t large_page_perimeter, medium_page_perimeter;
    int32_t bw_black_skip, bw_white_skip;
    int32_t double_bkg_check;
    int32_t dist_bkg_check;        // 1/200 inch
    int32_t step_bkg_check;        // pixels
    int32_t choose_bkg_check;
    int32_t double_bkg_check_variability_thr;
    int32_t gray_stats_error_sum_thr_white_bkg, color_stats_error_sum_thr_white_bkg;
    int32_t gray_stats_error_sum_thr_black_bkg, color_stats_error_sum_thr_black_bkg;
    int32_t prorate_error_sum_thr_bkg_brightness;
    int32_t prorate_error_sum_thr_bkg_brightness_min, prorate_error_sum_thr_bkg_brightness_max;
    int32_t prorate_error_sum_thr_bkg_variability;
    int32_t prorate_error_sum_thr_bkg_variability_min, prorate_error_sum_thr_bkg_variability_max;
    int32_t look_for_streaks;
    int32_t num_lines_check_streaks;
    int32_t thr_streak_gray_edge;
    int32_t thr_streak_color_edge;
    int32_t thr_streak_conf_percent;
    int32_t perc_packed_height_for_streak;
    int32_t max_streak_width;      // pixels
    uint8_t bright_window;
    int32_t max_edge_jump_mult;
    int32_t min_page_rect_support;
    int32_t page_rect_conf;
    int32_t min_num_lms_edges;
    double lms_outside_margin;     // pixels
    int32_t min_num_edge_neighbors_black_bkg, min_num_edge_neighbors_white_bkg;
    double passthrough_angle;      // degrees
    double shear_angle;            // degrees
    int32_t reconcile_angles;
    double max_side_angle_diff;    // degrees
    int32_t conf_low;
    int32_t min_perc_angle_conf_diff;
    double lms_tube_width;         // pixels
    int32_t reconcile_crop;
    int32_t max_side_height_diff, max_side_width_diff;
    int32_t thr_crop_crop;         // 1/200 inch
    int32_t thr_lms_crop;
    int32_t dx, dy;                // 1/200 inch
    int32_t trust_front_side, trust_back_side;
    int32_t auto_deskew_edges;
    int32_t min_ok_skew_confidence;
    int32_t auto_deskew_content;
    double max_alt_to_page_angle_diff;   // degrees
    int32_t thr_alt_edge;
    int32_t min_ok_alt_angle_confidence;
    double preset_rotation;        // degrees
    int32_t min_ok_crop_confidence_left, min_ok_crop_confidence_right;
    int32_t min_ok_crop_confidence_top, min_ok_crop_confidence_bottom;
    int32_t min_ok_crop_sides;
    int32_t overscan;
    double overscan_angle_thr;     // degrees
    int32_t correct_left, correct_width, correct_top, correct_height;
    int32_t filler_variability;
    int32_t Remove_Shadows;
    int32_t Remove_Shadows_Left, Remove_Shadows_Right, Remove_Shadows_Top, Remove_Shadows_Bottom;
    int32_t Shadow_Diff, Shadow_Step, Shadow_Dist, Shadow_Min_Edge_Perc, Shadow_Min_Side_Count;
    int32_t Remove_Small_Tabs;
    int32_t Dump_Edge_Images;
    int32_t Device_Type;           // EngineDeviceType
    int32_t Phone_Camera_Margin;   // pixels
    int32_t Local_Bkg_Search;
    int32_t Blur_Illum_Step_In_Dist;
    int32_t Blur_Count_Perc_Threshold, Oversaturation_Count_Perc_Threshold;
    int32_t Undersaturation_Count_Perc_Threshold;
    int32_t Blur_Illum_Blank_Cuttoff, Blur_Illum_Edge_Threshold, Blur_Illum_Margin;
    int32_t Blur_Illum_Step_X, Blur_Illum_Step_Y, Blur_Illum_Jitter_Perc;
    double Blur_Threshold, Oversaturated_Perc_Threshold;
    int32_t Undersaturated_Threshold;
};

// "CSkewDetect.use_image": the image the edge search works on.
enum PageWorkImage : int32_t {
    PAGE_WORK_IMAGE = 0,      // the side image itself
    PAGE_WORK_GRADIENT = 1,   // a gradient image of it
    PAGE_WORK_BITONAL = 2,    // a bitonal rendering (always for 1-bit images)
};

// The background threshold that leaves the background undecided.
constexpr uint8_t PAGE_BKG_UNDECIDED = 128;

// Enable test: *enabled 1 when detection runs on this page. Reads through the
// current side's data store: the hardware check, "QvtScsi.Multibit.Image.Required",
// "output_image_color_format" and "CSkwDet.PageDetection.Bool". A negative
// store status is returned unchanged with *enabled not set.
EngineStatus CSkwDet_Enable(int32_t store, int32_t* enabled);

// Whether the scanner already deskewed (*deskewDone) or deskewed and cropped
// the page so that detection is skipped (*skip). Both cleared first.
EngineStatus CSkwDet_CheckHardwareDone(int32_t store, int32_t* deskewDone, int32_t* skip);

// Fills *settings for a side image of the given bit depth: every field its
// default, then the store's values, normalised and held within sane ranges.
// front 1 loads the front record (the side being run), 0 the back (the other
// side); store is the page store. progressCounter goes into the record as
// given (may be null). Returns 0, or the first negative store status (the
// record is then partly filled).
EngineStatus CSkwDet_LoadSettings(int32_t store, int32_t bits, int32_t front,
                                  PageDetectSettings* settings, int32_t* progressCounter);

// Side and colour lookup of a "CSkewDetect." key: tries
// "CSkewDetect.<side>.<kind>.<rest>", "CSkewDetect.<side>.<rest>",
// "CSkewDetect.<kind>.<rest>" and the key itself (side "front" or "back",
// kind "color" for a colour flag of 1, else "gray"), each through the
// ordinary getter with its fallbacks. *out is written only when a name was
// found (answer 0); 2 when none was or the key has no "CSkewDetect." prefix.
EngineStatus CSkwDet_GetSideSettingInt(int32_t store, int32_t front, int32_t colour, const char* key,
                                       const char* property, int32_t* out);
EngineStatus CSkwDet_GetSideSettingByte(int32_t store, int32_t front, int32_t colour, const char* key,
                                        const char* property, uint8_t* out);
EngineStatus CSkwDet_GetSideSettingDouble(int32_t store, int32_t front, int32_t colour,
                                          const char* key, const char* property, double* out);

// ===========================================================================
// Results
// ===========================================================================

// The per-side page record passed between the detection steps (not stored).
struct PageCorners {
    int32_t found;   // a page was found
    Tetragon rect;   // the fitted rotated rectangle
    Tetragon page;   // the final page corners
};

// The geometry of a rectified page (not stored): a detection point (x, y)
// maps to (x * scale + shift_x, y * scale + shift_y) in the output.
struct RectGeometry {
    Tetragon target;
    double scale;
    double shift_x;
    double shift_y;
};

// Writes the record into store (the side's settings store): every result
// key, the summary keys and "SkewCorrection.fill_value". xDpi and yDpi are the
// side image's resolutions; below 1 the save is refused with
// OZMT_BAD_RESOLUTION before anything is written. Stops at the first failing
// write and returns its status.
EngineStatus CSkwDet_SavePageDetectResults(int32_t store, const PageDetectResults* results,
                                           int32_t xDpi, int32_t yDpi);
EngineStatus CSkwDet_SaveScannerBkgInfo(int32_t store, ScannerBkgInfo info);
// The summary keys for the scanning library (corners and sizes in 1/1200 inch,
// the angle in hundredths of a degree); resolutions below 1 are refused.
EngineStatus CSkwDet_SaveDetectedCorners(int32_t store, const PageDetectResults* results,
                                         int32_t xDpi, int32_t yDpi);

// Rebuilds *results from the store: absent keys keep their defaults (the
// whole image, no skew, confidences 100, deskew type 2, a white page).
// "CSkewDetect.Results_Valid.Bool" is not read. Returns 0 or the first
// negative store status.
EngineStatus CSkwDet_LoadResults(int32_t store, PageDetectResults* results, EngineImage image);
EngineStatus CSkwDet_LoadScannerBkgInfo(int32_t store, ScannerBkgInfo* info);

// ===========================================================================
// Scanner-background window statistics
// ===========================================================================

// Entries of one channel record of BkgCornerStats.
enum BkgStatIndex : int32_t {
    BKG_MEDIAN_LOW = 0,    // lowest window median over the sampled windows
    BKG_LEVEL = 1,         // background level; the window median in a window record
    BKG_MEDIAN_HIGH = 2,
    BKG_LOW_LOW = 3,       // window low value (3rd of 15): lowest, typical, highest
    BKG_LOW = 4,
    BKG_LOW_HIGH = 5,
    BKG_HIGH_LOW = 6,      // window high value (13th of 15)
    BKG_HIGH = 7,
    BKG_HIGH_HIGH = 8,
    BKG_RANGE_LOW = 9,     // window range (high - low)
    BKG_RANGE = 10,
    BKG_RANGE_HIGH = 11,
    BKG_SPREAD = 12,       // half the 2nd-to-98th percentile distance
    BKG_SPARE = 13,
    BKG_STAT_COUNT = 14,
};

// The scanner-background model: a leading word, then one record per channel
// (blue or gray, green, red). Images below 24 bits repeat the first record's
// level and spread in the other two.
struct BkgCornerStats {
    int32_t lead;
    int32_t channel[3][BKG_STAT_COUNT];
};

// The seven-byte threshold group: the white threshold, then the dark and the
// bright end of each channel.
struct BkgThresholdGroup {
    uint8_t white;
    ColorBGR dark;
    ColorBGR bright;
};

static_assert(sizeof(BkgThresholdGroup) == 7);

// Samples of one corner window: class A is the near-neutral colour pixels,
// every gray pixel, or the white pixels of a 1-bit image; class B the black
// pixels of a 1-bit image.
struct BkgCornerSamples {
    int32_t median[3];
    int32_t spread[3];
    int32_t countA;
    int32_t countB;
    int32_t histA[3][256];
    int32_t histB[3][256];
};

// Median M, low L, high H and range R of a 3 x 7 window, per channel, into
// entries BKG_LEVEL, BKG_LOW, BKG_HIGH and BKG_RANGE of *out (no other entry
// is touched). rows point at column c - 3 of rows r - 1, r, r + 1;
// bytesPerPixel 1 gives one channel, 3 three at a stride of 3, any other
// value three at a stride of 4.
void CSkwDet_LocalWindowStats(const uint8_t* row0, const uint8_t* row1, const uint8_t* row2,
                              int32_t bytesPerPixel, BkgCornerStats* out);
void CSkwDet_SetBitonalBkgStats(BkgCornerStats* stats, int32_t value);
void CSkwDet_SetPresetBkgStats(BkgCornerStats* stats, BkgThresholdGroup group);
void CSkwDet_ResetBkgRanges(BkgCornerStats* stats);
// Median: first level whose running count reaches count / 2; spread: half the
// distance from the first level whose running count exceeds 2 % of count to
// the first that reaches 98 %.
void CSkwDet_HistMedianSpread(int32_t count, const int32_t hist[256], int32_t* median,
                              int32_t* spread);
// Adds the pixel (row, column) to the samples; a pixel outside the image or
// of another depth adds nothing.
void CSkwDet_AccumulateSample(EngineImage image, int32_t neutrality, int32_t row, int32_t column,
                              BkgCornerSamples* samples);
// Widens the lowest and highest entries of the four window statistics by the
// 3 x 7 window at (row, column) of an 8- or 24-bit image; a window that does
// not lie wholly inside the image changes nothing.
void CSkwDet_UpdateBkgRanges(EngineImage image, int32_t row, int32_t column, BkgCornerStats* stats);
// The same widening by a window's statistics already taken (window, as
// CSkwDet_LocalWindowStats gives them) on an image of `bits`.
void CSkwDet_WidenBkgRanges(int32_t bits, const BkgCornerStats* window, BkgCornerStats* stats);
// CSkwDet_UpdateBkgRanges at every (row, column) of rows top .. bottom and
// columns left .. right (inclusive); the packed forms take each row's
// windows a batch at a time.
void CSkwDet_UpdateBkgRangesArea(EngineImage image, int32_t top, int32_t bottom, int32_t left, int32_t right,
                                 BkgCornerStats* stats);
// 1 when the 3 x 7 window at (r, c) looks like the background of the model
// (or rowMasks[r][c] is 255), else 0. A window that does not lie wholly inside
// an 8- or 24-bit image answers 0.
int32_t CSkwDet_WindowMatchesBkg(EngineImage image, int32_t r, int32_t c, uint8_t brightWindow,
                                 int32_t tolerance, const BkgCornerStats* model,
                                 const uint8_t* const* rowMasks);

// The three rows of one 3 x 7 window, each pointing at the window's first
// column (c - 3) of rows r - 1, r and r + 1.
struct BkgWindowRows {
    const uint8_t* row[3];
};

// CSkwDet_LocalWindowStats of count windows into out[0 .. count - 1], as
// the single form gives them; the packed form takes 16 gray or 5 colour
// windows at once, one byte lane per window and channel.
void CSkwDet_LocalWindowStatsBatch(const BkgWindowRows* windows, int32_t count, int32_t bytesPerPixel,
                                   BkgCornerStats* out);

// The working state of a walk: the windows it took ahead (their places and
// their low, median and high values, lane k * channels + ch for window k),
// and their answers to the model last asked about. Belongs to one image;
// empty (count 0) when made.
constexpr int32_t BKG_RUN_LANES = 32;
constexpr int32_t BKG_RUN_MODEL_FIELDS = 8;
struct BkgWindowRun {
    const uint8_t* const* image = nullptr;   // the row table the windows came from
    int32_t count = 0;
    int32_t next = 0;                        // the window the walk is expected to ask next
    bool asked = false;                      // the place last asked about, for walks that
    int32_t askedRow = 0;                    // give no step
    int32_t askedColumn = 0;
    int32_t rows[BKG_RUN_LANES];
    int32_t columns[BKG_RUN_LANES];
    uint8_t low[BKG_RUN_LANES];
    uint8_t median[BKG_RUN_LANES];
    uint8_t high[BKG_RUN_LANES];
    bool answered = false;                   // answers hold for the windows and the model
    uint32_t answers = 0;                    // bit k: window k matches
    bool prepared = false;                   // the model below is laid out in lanes
    bool inLanes = false;                    // its ranges fit the lanes' arithmetic
    int32_t bits = 0;
    uint8_t bright = 0;
    int32_t tolerance = 0;
    int32_t model[3][BKG_STAT_COUNT];
    alignas(16) int16_t lanes[BKG_RUN_MODEL_FIELDS][BKG_RUN_LANES];
};

// CSkwDet_WindowMatchesBkg's answer for the window at (r, c), for a walk
// that goes on by (dr, dc) a step: when run holds no statistics of (r, c),
// it takes those of up to `ahead` windows at once (16 gray, 5 colour or, in
// the wide form, 10 colour at most): (r, c) and the next ones along the walk that lie inside the image
// and are not masked. A step of (0, 0) stands for the step from the place
// last asked about to (r, c) when that is at most 8 rows and columns. The
// pixels must not change while run is in use. A null run, or the plain
// forms, test each window by itself.
int32_t CSkwDet_WalkMatchesBkg(BkgWindowRun* run, const EngineImage& image, int32_t r, int32_t c, int32_t dr,
                               int32_t dc, int32_t ahead, uint8_t brightWindow, int32_t tolerance,
                               const BkgCornerStats* model, const uint8_t* const* rowMasks);

// How many of the windows at (r + k dr, c + k dc), k = 0 .. count - 1, match
// the model one after another (the window test without row masks) before
// the first that does not; count when all do. The packed forms test them a
// batch at a time.
int32_t CSkwDet_CountMatchingBkg(const EngineImage& image, int32_t r, int32_t c, int32_t dr, int32_t dc,
                                 int32_t count, uint8_t brightWindow, int32_t tolerance,
                                 const BkgCornerStats* model);

// The error-sum tolerance of the window test for a background model.
EngineStatus CSkwDet_BkgTolerance(const PageDetectSettings* settings, int32_t bits,
                                  BkgThresholdGroup group, const BkgCornerStats* model,
                                  int32_t* tolerance);
// The threshold group of the work image: the gradient group when gradient is
// 1, else the scanner-background group.
BkgThresholdGroup CSkwDet_BkgThresholds(const PageDetectSettings* settings, int32_t gradient);

// ===========================================================================
// Detection
// ===========================================================================

// Detects the page of side 1 and, with mode MODULE_BOTH_SIDES, of side 2
// (front first; the sides are then reconciled); with MODULE_ONE_SIDE the
// second-side arguments are never read (may be null). Fills each side's
// results: angle and output box, page and crop tetragons, restored bands,
// page colour, scanner background and side curves. The images may be cut,
// scaled or rectified and grown back by their bands; the caller owns them.
// orient may be null. Returns 0, -9 for a missing argument, or the first
// negative status of a side's detection, the colour histogram or the
// background ring (results written until then stay). (CSkwDet.cpp)
EngineStatus CSkwDet_DetectPage(int32_t mode, const OrientSettings* orient,
                                PageDetectSettings* s1, EngineImage* image1, PageDetectResults* r1,
                                PageDetectSettings* s2, EngineImage* image2, PageDetectResults* r2);

// 1 when the page colour cannot be told from the scanner background in the
// results (the runner then switches background fill off): always unless the
// background is dark and even (every median below 128 - margin, every range
// below twice the margin); then 1 only when the colour lies inside the
// background's range (with more than 32 ring samples its min and max
// widened by a quarter of the margin, else the median +- the margin), the
// levels mapped through the gamma table when one was loaded. Null records
// give 1.
int32_t CSkwDet_MatchScannerBkg(const SBkgDetSettings* settings, ColorBGR colour,
                                const PageDetectResults* results);
