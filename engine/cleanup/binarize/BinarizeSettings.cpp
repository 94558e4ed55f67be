// BinarizeSettings.cpp: the binarisation module's enable test, its settings
// record and the stored colour objects of a side.
//
//   Enable    binarize::Enable
//   Settings  binarize::LoadSettings, binarize::ParseContrastCoefficients
//   Results   binarize::LoadResults, binarize::SaveResults
//
// Two sliders select most settings: the contrast slider N picks the "_N" key
// set (one key per position, with defaults per position) and the cleanup
// slider C the "_C" set of advanced clarity. The keys are read in a fixed
// order so that a failed read leaves a predictable record: the fields read
// before it hold their stored values, the rest what they held before.
#include "engine/cleanup/binarize/BinarizeSettings.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/core/base/AttributeStore.h"
#include "engine/core/base/Mem.h"
#include "engine/core/base/ModuleStore.h"
#include "engine/recognition/orient/CAOrient.h"
#include "engine/recognition/textlines/CFindText.h"

namespace binarize {
namespace {

using module_store::ReadDouble;
using module_store::ReadInt;

// A side with no stored slider position gets 3, the middle one of the five, for the contrast and
// the cleanup slider alike.
constexpr int32_t kDefaultSlider = 3;
// LoadSettings uses the edge threshold as it is read but turns the global one round, so this
// default gives a contrast level of 128 and a brightness level of 255 - 128 = 127.
constexpr int32_t kDefaultLevel = 128;         // "edge_threshold", "global_threshold"
constexpr int32_t kDefaultHalftoneDensity = 50;
constexpr int32_t kFullPercent = 100;
constexpr int32_t kMaxLevel = 255;
// Pool allocations that fail answer the engine's allocation code of the
// results loaders.
constexpr EngineStatus kNoRecordMemory = ENGINE_BAD_ARGUMENT;
// ParseContrastCoefficients takes the last number, 19.2954, as the constant and the five before it
// as coefficients in order, so moving a number changes its role.
constexpr const char* kDefaultContrastText =
    "30.5109 -60.2465 44.5747 -8.9226 1.7945 19.2954";

// A per-position key: the "%d" of the pattern is the slider position.
struct PerPassInt {
    // Used directly as a snprintf format with one int argument, so each entry needs exactly one
    // "%d" and no other conversion.
    const char* pattern;
    // Position 1 is entry 0; ReadPerPass subtracts the one.
    int32_t defaults[BINARIZE_SLIDER_POSITIONS];
    // The pointer to member lets one loop fill a whole table of fields, so a new setting needs a
    // table row and no new code, as long as its field is an int32_t.
    int32_t BinarizeSettings::*field;
};

// Kept apart from kPassKeys because ReadPassSet reads these only when colour analysis is on. By
// default positions 1 and 2 analyse all three channels, 3 red and green, 4 red alone and 5 none.
// The first three cases are the combinations for which the binarisation pass merges colour
// decisions; with another combination, such as blue alone, it keeps the gray ones.
constexpr PerPassInt kAnalyzeKeys[] = {
    {"CBinarize.Analyze_Red_%d.Bool", {1, 1, 1, 1, 0}, &BinarizeSettings::analyzeRed},
    {"CBinarize.Analyze_Green_%d.Bool", {1, 1, 1, 0, 0}, &BinarizeSettings::analyzeGreen},
    {"CBinarize.Analyze_Blue_%d.Bool", {1, 1, 0, 0, 0}, &BinarizeSettings::analyzeBlue},
};

// The per-pass ints in load order (the aspect-ratio double and the weights
// follow them).
constexpr PerPassInt kPassKeys[] = {
    {"CBinarize.Smooth_Image_%d.Bool", {0, 0, 1, 1, 1}, &BinarizeSettings::smoothImage},
    {"CBinarize.Protect_Small_Text_%d.Bool", {1, 1, 1, 0, 0}, &BinarizeSettings::protectSmallText},
    {"CBinarize.Sand1x1_%d.Bool", {1, 1, 1, 1, 1}, &BinarizeSettings::sand1x1},
    {"CBinarize.Fill1x1nh_%d.Bool", {1, 1, 1, 1, 1}, &BinarizeSettings::fill1x1},
    {"CBinarize.Kill_Small_Diagonals_%d.Bool", {1, 1, 1, 1, 1}, &BinarizeSettings::killSmallDiagonals},
    {"CBinarize.Step_In_%d.Int", {25, 25, 25, 25, 25}, &BinarizeSettings::stepIn},
    {"CBinarize.Step_%d.Int", {3, 3, 3, 3, 3}, &BinarizeSettings::step},
    {"CBinarize.Bkg_Suppression_Coe_%d.Int", {75, 100, 120, 180, 240}, &BinarizeSettings::bkgSuppression},
    {"CBinarize.Min_Auto_Brightness_%d.Int", {25, 25, 25, 25, 25}, &BinarizeSettings::minAutoBrightness},
    {"CBinarize.Max_Auto_Brightness_%d.Int", {200, 200, 200, 200, 200}, &BinarizeSettings::maxAutoBrightness},
    {"CBinarize.Min_Allowed_Contrast_%d.Int", {5, 10, 13, 18, 24}, &BinarizeSettings::minContrast},
    {"CBinarize.Max_Allowed_Contrast_%d.Int", {40, 50, 100, 150, 180}, &BinarizeSettings::maxContrast},
    {"CBinarize.Min_Allowed_Contrast_Red_%d.Int", {15, 20, 30, 50, 70}, &BinarizeSettings::minContrastRed},
    {"CBinarize.Max_Allowed_Contrast_Red_%d.Int", {90, 110, 120, 150, 180}, &BinarizeSettings::maxContrastRed},
    {"CBinarize.Min_Allowed_Contrast_Green_%d.Int", {5, 10, 13, 18, 24}, &BinarizeSettings::minContrastGreen},
    {"CBinarize.Max_Allowed_Contrast_Green_%d.Int", {40, 50, 100, 150, 180}, &BinarizeSettings::maxContrastGreen},
    {"CBinarize.Min_Allowed_Contrast_Blue_%d.Int", {25, 50, 70, 80, 100}, &BinarizeSettings::minContrastBlue},
    {"CBinarize.Max_Allowed_Contrast_Blue_%d.Int", {150, 170, 200, 210, 220}, &BinarizeSettings::maxContrastBlue},
    {"CBinarize.Enhanced_Run_Contrast_Delta_%d.Int", {5, 10, 20, 30, 40}, &BinarizeSettings::runContrastDelta},
    {"CBinarize.Penalty_Flat_%d.Int", {7, 7, 7, 7, 7}, &BinarizeSettings::penaltyFlat},
    {"CBinarize.Penalty_Bright_%d.Int", {4, 4, 4, 4, 4}, &BinarizeSettings::penaltyBright},
    {"CBinarize.Penalty_Dark_%d.Int", {2, 2, 2, 2, 2}, &BinarizeSettings::penaltyDark},
    {"CBinarize.Min_Comp_Size_%d.Int", {0, 0, 0, 0, 0}, &BinarizeSettings::minCompSize},
    {"CBinarize.Min_Slant_Length_%d.Int", {0, 0, 0, 0, 0}, &BinarizeSettings::minSlantLength},
};

// The gray weights: the plain key, then the position's key (which wins).
struct WeightKey {
    const char* plain;
    const char* pattern;
    // Default for the plain key only; the position's key falls back to whatever the plain key
    // gave.
    int32_t fallback;
    int32_t BinarizeSettings::*field;
};
constexpr WeightKey kWeightKeys[] = {
    {"CBinarize.Wei_Blue_To_Gray.Int", "CBinarize.Wei_Blue_To_Gray_%d.Int", 4, &BinarizeSettings::weightBlue},
    {"CBinarize.Wei_Green_To_Gray.Int", "CBinarize.Wei_Green_To_Gray_%d.Int", 7, &BinarizeSettings::weightGreen},
    {"CBinarize.Wei_Red_To_Gray.Int", "CBinarize.Wei_Red_To_Gray_%d.Int", 5, &BinarizeSettings::weightRed},
};

// The cleanup set of advanced clarity, by cleanup position.
constexpr PerPassInt kCleanupKeys[] = {
    {"CBinarize.Allowed_Text_Loss_Perc_%d.Int", {0, 5, 10, 15, 20}, &BinarizeSettings::allowedTextLoss},
    {"CBinarize.Small_Speck_Thr_%d.Int", {500, 300, 200, 100, 50}, &BinarizeSettings::smallSpeckThr},
    {"CBinarize.Large_Speck_Thr_%d.Int", {1000, 500, 250, 100, 50}, &BinarizeSettings::largeSpeckThr},
    {"CBinarize.Image_Faint_DM_Thr_%d.Int", {3, 5, 10, 15, 20}, &BinarizeSettings::faintDotMatrixThr},
};

// A setting that does not depend on a slider position: its key is used as it stands, with one
// default.
struct PlainInt {
    const char* key;
    int32_t fallback;
    int32_t BinarizeSettings::*field;
};

// Reads one int into a field of the record; a negative store result stops the
// load at once.
#define READ_FIELD(store, key, fallback, field)                                      \
    do {                                                                             \
        EngineStatus rc_ = ReadInt((store), (key), (fallback), &s->field);          \
        if (rc_ < 0) return rc_;                                                     \
    } while (0)

// Returns from the enclosing function on a negative status, so it fits only where an EngineStatus
// is returned and nothing is waiting to be released by hand. Results of zero or above count as
// success and are dropped. The do/while wrapper makes it a single statement, which the unbraced
// loops and ifs below rely on.
#define CHECK(call)                    \
    do {                               \
        EngineStatus rc_ = (call);     \
        if (rc_ < 0) return rc_;       \
    } while (0)

// The position must lie in 1..5, because it indexes the defaults without a check; the callers see
// to that. For "CBinarize.Max_Allowed_Contrast_%d.Int" at position 4 the key becomes
// "CBinarize.Max_Allowed_Contrast_4.Int" and the default is defaults[3] = 150.
EngineStatus ReadPerPass(int32_t store, const PerPassInt& k, int32_t position, BinarizeSettings* s) {
    char key[ATTR_NAME_SIZE];
    std::snprintf(key, sizeof key, k.pattern, position);
    return ReadInt(store, key, k.defaults[position - 1], &(s->*k.field));
}

// An override of 0 or 1 is taken; any other value reads the key.
EngineStatus FlagOrOverride(int32_t store, const char* key, int32_t override, int32_t* out) {
    if (override == 0 || override == 1) {
        *out = override;
        return ENGINE_OK;
    }
    // With neither an override nor a stored value the flag is off.
    return ReadInt(store, key, 0, out);
}

// Only the override is range-checked. A stored position comes back as it is, even outside 1..5,
// and LoadSettings must handle that for each slider: it skips the contrast set but clamps the
// cleanup position.
int32_t SliderOr(int32_t override, int32_t stored) {
    return override >= 1 && override <= BINARIZE_SLIDER_POSITIONS ? override : stored;
}

// Reads everything that hangs on the contrast position n, which must be 1..5. analyzeColor has to
// be settled before the call, since it decides whether the channel flags are read; when it is not
// 1 they keep what the record held.
EngineStatus ReadPassSet(int32_t data, int32_t n, BinarizeSettings* s) {
    if (s->analyzeColor == 1)
        for (const PerPassInt& k : kAnalyzeKeys) CHECK(ReadPerPass(data, k, n, s));
    for (const PerPassInt& k : kPassKeys) CHECK(ReadPerPass(data, k, n, s));
    char key[ATTR_NAME_SIZE];
    std::snprintf(key, sizeof key, "CBinarize.Min_Aspect_Ratio_%d.Double", n);
    CHECK(ReadDouble(data, key, 0.0, &s->minAspectRatio));
    for (const WeightKey& w : kWeightKeys) {
        // The plain key's value serves as the default of the position's key. For blue, a plain
        // value of 6 and no position key gives 6, a position value of 8 gives 8 whatever the plain
        // key says, and with neither the weight is 4.
        int32_t plain = 0;
        CHECK(ReadInt(data, w.plain, w.fallback, &plain));
        std::snprintf(key, sizeof key, w.pattern, n);
        CHECK(ReadInt(data, key, plain, &(s->*w.field)));
    }
    char text[BINARIZE_TEXT_ROOM];
    std::snprintf(key, sizeof key, "CBinarize.Auto_Contrast_Coe_%d.String", n);
    EngineStatus rc = Attr_GetString(data, key, ATTR_PROPERTY, text, sizeof text);
    if (rc < 0) return rc;
    // A negative status has already ended the load; any other result except ENGINE_OK means the
    // buffer is not to be used, so the default text replaces it and the parser always gets a
    // terminated string.
    if (rc != ENGINE_OK) std::snprintf(text, sizeof text, "%s", kDefaultContrastText);
    ParseContrastCoefficients(text, s->contrastCoeff, &s->contrastConstant);
    return ENGINE_OK;
}

// There is no plus sign or exponent letter here, so among the coefficients "1e5" reads as two
// numbers, 1 and 5. The cast is needed because isdigit is undefined for negative char values.
bool IsNumberChar(char c) { return std::isdigit(static_cast<unsigned char>(c)) || c == '.' || c == '-'; }

}  // namespace

// Splits the text at its last blank: the word after it is the constant, the numbers before it are
// the coefficients. "1 2 3" gives coefficients 1 and 2 and constant 3. A lone "7" has no blank to
// split at, so it becomes the first coefficient and the constant stays 0.
void ParseContrastCoefficients(const char* text, double coefficients[BINARIZE_DECILES],
                               double* constant) {
    // Cleared first, so that a text with too few numbers leaves zeros and not values from an
    // earlier load.
    for (int32_t i = 0; i < BINARIZE_DECILES; ++i) coefficients[i] = 0.0;
    *constant = 0.0;
    // Trailing blanks must go before the search for the last blank; otherwise "1 2 " would split
    // at its end and the constant would come from an empty word.
    size_t end = std::strlen(text);
    while (end > 0 && text[end - 1] == ' ') --end;
    size_t split = end;   // the last blank, or end when there is none
    for (size_t i = end; i > 0; --i)
        if (text[i - 1] == ' ') {
            split = i - 1;
            break;
        }
    if (split < end) {
        char tail[BINARIZE_TEXT_ROOM];
        // The word is copied out with its exact length, so that strtod stops at its end. The
        // length leaves out the blank at split itself.
        std::snprintf(tail, sizeof tail, "%.*s", static_cast<int>(end - split - 1), text + split + 1);
        *constant = std::strtod(tail, nullptr);
    }
    int32_t filled = 0;
    size_t i = 0;
    // The scan stops at split, so the constant is not read a second time as a coefficient. Numbers
    // beyond BINARIZE_DECILES are ignored.
    while (i < split && filled < BINARIZE_DECILES) {
        while (i < split && !IsNumberChar(text[i])) ++i;
        size_t start = i;
        while (i < split && IsNumberChar(text[i])) ++i;
        // Nothing but separators was left before split. With two blanks before the constant, as in
        // "1 2  3", the scan ends here after 2; going on would count an empty piece as a
        // coefficient.
        if (i == start) break;
        char number[BINARIZE_TEXT_ROOM];
        std::snprintf(number, sizeof number, "%.*s", static_cast<int>(i - start), text + start);
        coefficients[filled++] = std::strtod(number, nullptr);
    }
}

// Binarisation is wanted when the output itself is bitonal, or when orientation detection or text
// line finding is enabled. The result is set to 0 first, so a failed read leaves the module off.
// The format is read from the current side's data store, while the two other modules are asked
// with the store passed in.
EngineStatus Enable(int32_t store, int32_t* enabled) {
    *enabled = 0;
    int32_t data = 0;
    CHECK(Attr_SideDataStore(store, ATTR_SIDE_CURRENT, &data));
    int32_t format = 0;
    CHECK(module_store::OutputFormat(data, &format));
    int32_t orient = 0, lines = 0;
    CHECK(CAOrient_Enable(store, &orient));
    CHECK(CFindText_Enable(store, &lines));
    *enabled = format == ENGINE_FORMAT_BITONAL || orient == 1 || lines == 1 ? 1 : 0;
    return ENGINE_OK;
}

// Each of the six arguments can override a stored value: sliders count only within 1..5 and flags
// only as 0 or 1, so a caller passes something else, such as -1, to use what is stored. Some keys
// are read from the store itself and others from the current side's data store, and each key must
// stay with its own. The record may be partly filled when a negative status comes back.
EngineStatus LoadSettings(int32_t store, BinarizeSettings* s, int32_t cleanupSlider,
                          int32_t contrastSlider, int32_t ignorePictures, int32_t halftone,
                          int32_t analyseColour, int32_t ditherDetection) {
    int32_t data = 0;
    CHECK(Attr_SideDataStore(store, ATTR_SIDE_CURRENT, &data));
    s->netFolder[0] = '\0';

    READ_FIELD(data, "CBinarize.Use_Edge_Auto_Brightness_Always.Bool", 0, edgeAutoBrightness);
    int32_t edgeThreshold = 0;
    // Held in a local because the field depends on intelligentContrast, which is read only further
    // down.
    CHECK(ReadInt(store, "edge_threshold", kDefaultLevel, &edgeThreshold));
    READ_FIELD(data, "CBinarize.Enhance_Binarization.Int", 0, twoPass);
    READ_FIELD(data, "CBinarize.Thicken_Original_Edges.Int", 0, thickenOriginal);
    READ_FIELD(data, "CBinarize.Thicken_Enhanced_Edges.Int", 0, thickenEnhanced);
    READ_FIELD(data, "CBinarize.Oversaturation_Coe.Int", 250, oversaturation);
    READ_FIELD(store, "intelligent_contrast_enabled", 0, intelligentContrast);
    // -1 lies outside the range of gray levels, so it cannot be mistaken for a threshold.
    s->contrastLevel = s->intelligentContrast == 1 ? -1 : edgeThreshold;

    int32_t globalThreshold = 0, detectedBrightness = 0;
    CHECK(ReadInt(store, "global_threshold", kDefaultLevel, &globalThreshold));
    CHECK(ReadInt(store, "Contrast.detected_brightness", kDefaultLevel, &detectedBrightness));
    READ_FIELD(store, "intelligent_brightness_enabled", 0, intelligentBrightness);
    // With intelligent brightness on, the level is -1 if intelligent contrast or edge auto
    // brightness is also on, else 255 minus the detected brightness. With it off, the level is 255
    // minus the global threshold: 200 gives 55. Both flags tested here must have been read before
    // this point.
    if (s->intelligentBrightness == 1)
        s->brightnessLevel = s->intelligentContrast == 1 || s->edgeAutoBrightness != 0
                                 ? -1
                                 : kMaxLevel - detectedBrightness;
    else
        s->brightnessLevel = kMaxLevel - globalThreshold;

    // Both stored positions are read even when an override wins, so the reads and their possible
    // failures do not depend on the arguments.
    int32_t storedCleanup = 0, storedContrast = 0;
    CHECK(ReadInt(data, "CBinarize.Cleanup_Slider_Pos.Int", kDefaultSlider, &storedCleanup));
    CHECK(ReadInt(data, "CBinarize.Contrast_Slider_Pos.Int", kDefaultSlider, &storedContrast));
    const int32_t c = SliderOr(cleanupSlider, storedCleanup);
    const int32_t n = SliderOr(contrastSlider, storedContrast);

    // Becomes 1 only when the caller passes ignorePictures as 1; a stored 1 sets ignorePictures
    // alone. The binarisation pass looks for pictures again on its result when this is 1, even
    // without halftone.
    s->picturesForced = 0;
    if (ignorePictures == 0 || ignorePictures == 1) {
        s->ignorePictures = ignorePictures;
        s->picturesForced = ignorePictures;
    } else {
        READ_FIELD(data, "ZMT.Ignore.Pictures.Enable", 0, ignorePictures);
    }
    CHECK(FlagOrOverride(data, "Halftone.Enable", halftone, &s->halftone));
    // Has to come before ReadPassSet, which tests analyzeColor to decide whether the channel flags
    // are read.
    CHECK(FlagOrOverride(data, "ZMT.Analyze.Color.Enable", analyseColour, &s->analyzeColor));
    CHECK(FlagOrOverride(data, "ZMT.Dither.Detection.Enable", ditherDetection, &s->ditherDetection));

    READ_FIELD(data, "CBinarize.Desharpen.Bool", 0, desharpen);
    READ_FIELD(data, "CBinarize.Avoid_Scanner_Bkg.Bool", 0, avoidScannerBkg);
    READ_FIELD(data, "CBinarize.Text_By_Auto_Orientation.Bool", 1, textByOrientation);
    READ_FIELD(data, "CBinarize.Num_Text_Comp.Int", 400, numTextComp);
    READ_FIELD(data, "CBinarize.Dither_Pictures_Quality.Int", 5, ditherQuality);
    int32_t density = 0;
    CHECK(ReadInt(data, "Halftone.Density", kDefaultHalftoneDensity, &density));
    // The record holds the complement of the stored density: 30 becomes 70, and the default 50
    // stays 50.
    s->halftoneDensity = kFullPercent - density;
    READ_FIELD(data, "CBinarize.Dither_Pictures_Slider_Pos_Neutral.Int", 36, ditherNeutral);
    READ_FIELD(data, "CBinarize.Dither_Pictures_Enhance_Edges.Bool", 0, ditherEnhanceEdges);
    READ_FIELD(data, "CBinarize.Darken_Oversaturated.Bool", 1, darkenOversaturated);
    // Zeroed here because ReadPassSet, which fills them, is skipped for a position outside 1..5.
    for (double& k : s->contrastCoeff) k = 0.0;
    s->contrastConstant = 0.0;

    // A stored contrast position outside 1..5 reads no set at all, and the fields of the set keep
    // what the record held on entry. The cleanup position further down is clamped instead.
    if (n >= 1 && n <= BINARIZE_SLIDER_POSITIONS) CHECK(ReadPassSet(data, n, s));

    int32_t manualSmoothing = 0;
    CHECK(ReadInt(data, "CBinarize.Manual_Contrast_Smoothing.Bool", 0, &manualSmoothing));
    // Must follow ReadPassSet, which would otherwise put the position's value back. At position 3,
    // for example, smoothing is 1 by default but ends as 0 unless manual smoothing or intelligent
    // contrast is on. The pass protects small text only when smoothImage is 1, so this turns that
    // step off too.
    if (manualSmoothing == 0 && s->intelligentContrast != 1) s->smoothImage = 0;

    static constexpr PlainInt kTail1[] = {
        {"CBinarize.Edge_Aggr.Int", 168, &BinarizeSettings::edgeAggressiveness},
        {"CBinarize.Do_Adv_Clarity.Bool", 1, &BinarizeSettings::advancedClarity},
    };
    // Comes from the store passed in, so it cannot join the table above, whose loop reads the
    // side's data store.
    READ_FIELD(store, "Threshold.alpha_strength", 128, alphaStrength);
    for (const PlainInt& k : kTail1) CHECK(ReadInt(data, k.key, k.fallback, &(s->*k.field)));
    READ_FIELD(store, "Advanced_Threshold_Dot_Matrix_Image_Enable", 1, dotMatrix);
    static constexpr PlainInt kSpeckKeys[] = {
        {"CBinarize.Max_Speck_Count.Int", 20, &BinarizeSettings::maxSpeckCount},
        {"CBinarize.Min_Speck_Count.Int", 3, &BinarizeSettings::minSpeckCount},
        {"CBinarize.Speck_Line_Min.Int", 3, &BinarizeSettings::speckLineMin},
        {"CBinarize.Speck_Spread.Int", 3, &BinarizeSettings::speckSpread},
    };
    for (const PlainInt& k : kSpeckKeys) CHECK(ReadInt(data, k.key, k.fallback, &(s->*k.field)));
    static constexpr const char* kCompDimKeys[] = {
        "CBinarize.Thr_100_Min_Comp_Dim.Int", "CBinarize.Thr_200_Min_Comp_Dim.Int",
        "CBinarize.Thr_300_Min_Comp_Dim.Int", "CBinarize.Thr_400_Min_Comp_Dim.Int"};
    static constexpr int32_t kCompDimDefaults[] = {10, 12, 14, 16};
    // One index ties key, default and array slot together, so the two lists must keep the same
    // order and length: i = 2 reads the Thr_300 key with default 14 into minCompDim[2].
    for (int32_t i = 0; i < 4; ++i) CHECK(ReadInt(data, kCompDimKeys[i], kCompDimDefaults[i], &s->minCompDim[i]));
    READ_FIELD(data, "CBinarize.Block_Step.Int", 24, blockStep);
    CHECK(ReadDouble(data, "CBinarize.Thr_Aspect_Ratio_Allow.Double", 0.2, &s->aspectRatioAllow));
    CHECK(ReadDouble(data, "CBinarize.Thr_Aspect_Ratio_Kill.Double", 0.05, &s->aspectRatioKill));
    READ_FIELD(data, "CBinarize.Angle_Dev_45.Int", 25, angleDev45);
    static constexpr PlainInt kDotMatrixKeys[] = {
        {"CBinarize.DM_Step.Int", 96, &BinarizeSettings::dmStep},
        {"CBinarize.DM_Line_Height.Int", 20, &BinarizeSettings::dmLineHeight},
        {"CBinarize.DM_Line_Height_Delta.Int", 4, &BinarizeSettings::dmLineHeightDelta},
        {"CBinarize.DM_Line_Jump.Int", 2, &BinarizeSettings::dmLineJump},
        {"CBinarize.DM_Line_Increase.Int", 3, &BinarizeSettings::dmLineIncrease},
        {"CBinarize.DM_Blank_Lines.Int", 4, &BinarizeSettings::dmBlankLines},
        {"CBinarize.DM_Blank_Lines_Count.Int", 4, &BinarizeSettings::dmBlankLinesCount},
        {"CBinarize.DM_Blank_Gap.Int", 1, &BinarizeSettings::dmBlankGap},
        {"CBinarize.DM_Min_Fill_Perc.Int", 5, &BinarizeSettings::dmMinFill},
        {"CBinarize.DM_Max_Fill_Perc.Int", 25, &BinarizeSettings::dmMaxFill},
        {"CBinarize.DM_Vert_Fill_Thr.Int", 7, &BinarizeSettings::dmVertFill},
        {"CBinarize.Speck_Score_Coeff.Int", 100000, &BinarizeSettings::speckScoreCoeff},
    };
    for (const PlainInt& k : kDotMatrixKeys) CHECK(ReadInt(data, k.key, k.fallback, &(s->*k.field)));

    // Cleanup positions below 1 take the first key set, above 5 the last.
    const int32_t cleanup = c < 1 ? 1 : (c > BINARIZE_SLIDER_POSITIONS ? BINARIZE_SLIDER_POSITIONS : c);
    // The clamp above keeps the index into the defaults valid. Cleanup position 4, or a stored 9
    // clamped to 5, gives an allowed text loss of 15 or 20 by default.
    for (const PerPassInt& k : kCleanupKeys) CHECK(ReadPerPass(data, k, cleanup, s));
    // The two dithering flags choose which symbols CBinarize_BarcodeExclusion masks out of picture
    // detection; the two adaptive ones choose which areas ThresholdBarcodes sets again at the
    // symbol's own level. All are off by default, and the pass takes only the value 1 as on.
    static constexpr PlainInt kGuardKeys[] = {
        {"CBinarize.SafeGuard_Barcode_Dithering.Bool", 0, &BinarizeSettings::guardBarcodeDither},
        {"CBinarize.SafeGuard_Barcodes_Adaptive_Thresholding.Bool", 0, &BinarizeSettings::guardBarcodeAdaptive},
        {"CBinarize.SafeGuard_Patchcode_Dithering.Bool", 0, &BinarizeSettings::guardPatchDither},
        {"CBinarize.SafeGuard_Patchcodes_Adaptive_Thresholding.Bool", 0, &BinarizeSettings::guardPatchAdaptive},
    };
    for (const PlainInt& k : kGuardKeys) CHECK(ReadInt(data, k.key, k.fallback, &(s->*k.field)));
    return ENGINE_OK;
}

// Fills the list with a pool array that the caller then owns and must free. The old records
// pointer is overwritten without being freed, so the list must not own records on entry. A side
// with nothing stored gives ENGINE_OK with a count of 0 and null records.
EngineStatus LoadResults(int32_t store, ColorObjectList* objects) {
    objects->done = 0;
    objects->records = nullptr;
    objects->count = 0;
    int32_t data = 0;
    CHECK(Attr_SideDataStore(store, ATTR_SIDE_CURRENT, &data));
    int32_t done = 0, count = 0, stored = 0;
    CHECK(ReadInt(data, COLOR_OBJECTS_DONE_KEY, 0, &done));
    CHECK(ReadInt(data, COLOR_OBJECTS_COUNT_KEY, 0, &count));
    // Set before the count is tested, so a side without records still reports its stored flag.
    objects->done = done;
    if (count <= 0) return ENGINE_OK;
    // A count beyond the stored records (or beyond any real page) would leave
    // records that later modules move as boxes: take only what is stored.
    CHECK(Attr_GetBufferSize(data, COLOR_OBJECTS_KEY, ATTR_PROPERTY, &stored));
    // Whole records only, as the division drops a partial one at the end. A stored count of 10
    // with a buffer of 7 records is cut to 7.
    const int32_t inBuffer = stored / static_cast<int32_t>(sizeof(ColorObjectRecord));
    if (count > inBuffer) count = inBuffer;
    if (count > COLOR_OBJECTS_MAX) count = COLOR_OBJECTS_MAX;
    objects->count = count;
    // Tested again because the cut may have brought the count to 0, for instance with an empty
    // buffer.
    if (count <= 0) return ENGINE_OK;
    auto* records = static_cast<ColorObjectRecord*>(Mem_Calloc(count, sizeof(ColorObjectRecord)));
    if (records == nullptr) return kNoRecordMemory;
    int32_t size = count * static_cast<int32_t>(sizeof(ColorObjectRecord));
    EngineStatus rc = Attr_GetBuffer(data, COLOR_OBJECTS_KEY, ATTR_PROPERTY, records, &size);
    if (rc < 0) {
        // The array is not yet in the list, so it must be released here; the count goes back to 0
        // so that it does not promise records that are absent.
        Mem_Free(&records);
        objects->count = 0;
        return rc;
    }
    objects->records = records;
    return ENGINE_OK;
}

// Stores the objects of a finished detection. An unfinished or empty list is no error: the call
// answers ENGINE_OK and leaves whatever the side had stored before. The list itself is not changed
// and keeps its records.
EngineStatus SaveResults(int32_t store, const ColorObjectList* objects) {
    if (objects->done != 1 || objects->count <= 0 || objects->records == nullptr) return ENGINE_OK;
    // The same cap as in LoadResults, so a saved list is not shortened again by that limit when it
    // is loaded.
    const int32_t count = objects->count > COLOR_OBJECTS_MAX ? COLOR_OBJECTS_MAX : objects->count;
    int32_t data = 0;
    CHECK(Attr_SideDataStore(store, ATTR_SIDE_CURRENT, &data));
    // The stored form has its reserved words 0, whatever the records hold, so
    // that a side's stored buffer depends only on its objects.
    PoolArray<ColorObjectRecord> copy = PoolArray<ColorObjectRecord>::Zeroed(count);
    if (copy.get() == nullptr) return kNoRecordMemory;
    for (int32_t i = 0; i < count; ++i) {
        const ColorObjectRecord& r = objects->records[i];
        ColorObjectRecord& o = copy.get()[i];
        // Copied field by field, since assigning the whole record would bring its reserved words
        // along. A new field in the record needs its own line here or it is stored as 0.
        o.type = r.type;
        o.left = r.left;
        o.top = r.top;
        o.right = r.right;
        o.bottom = r.bottom;
        o.fillRatio = r.fillRatio;
    }
    // Flag and count are written before the buffer, so a failure in between can leave a count that
    // does not match the records; LoadResults limits the count to what the buffer holds.
    CHECK(module_store::SetInt(data, COLOR_OBJECTS_DONE_KEY, 1));
    CHECK(module_store::SetInt(data, COLOR_OBJECTS_COUNT_KEY, count));
    return Attr_SetBuffer(data, COLOR_OBJECTS_KEY, ATTR_PROPERTY, copy.get(),
                          count * static_cast<int32_t>(sizeof(ColorObjectRecord)));
}

}  // namespace binarize
