// CBinarize.h: binarisation (and the colour-object list it keeps): its records and entry
// points as the frame and its wrapper (engine/core/modules/CBinarizeWrapper.cpp) use
// them. The module adds fields of its own after the listed ones; entries answer 0 or a
// negative module code.
#pragma once

#include <cstdint>

#include "engine/core/base/EngineRecords.h"

struct OrientSettings;
struct ColorObjectSettings;
struct TextLineSettings;

// The record's fields in their load order; "_N" keys follow the contrast
// slider position N, "_C" keys the cleanup slider position C (1 to 5).
constexpr int32_t BINARIZE_SLIDER_POSITIONS = 5;
constexpr int32_t BINARIZE_DECILES = 9;   // automatic-contrast coefficients, one per decile
constexpr int32_t BINARIZE_TEXT_ROOM = 256;

struct BinarizeSettings {
    int32_t desharpen;           // "CBinarize.Desharpen.Bool" (read by the deskew wrapper)
    int32_t twoPass;             // "CBinarize.Enhance_Binarization.Int"
    int32_t thickenOriginal;     // "CBinarize.Thicken_Original_Edges.Int"
    int32_t thickenEnhanced;     // "CBinarize.Thicken_Enhanced_Edges.Int"
    int32_t avoidScannerBkg;     // "CBinarize.Avoid_Scanner_Bkg.Bool"
    int32_t intelligentBrightness;  // "intelligent_brightness_enabled"
    int32_t intelligentContrast;    // "intelligent_contrast_enabled"
    int32_t contrastLevel;       // -1 automatic, else "edge_threshold"
    int32_t brightnessLevel;     // -1 automatic, else 255 minus the stored threshold
    char netFolder[BINARIZE_TEXT_ROOM];  // folder of the orientation nets
    int32_t ignorePictures;      // "ZMT.Ignore.Pictures.Enable" or the override
    int32_t picturesForced;      // 1 when the ignore-pictures override was 1
    int32_t halftone;            // "Halftone.Enable" or the override
    int32_t halftoneDensity;     // 100 minus "Halftone.Density"
    int32_t ditherNeutral;       // "CBinarize.Dither_Pictures_Slider_Pos_Neutral.Int"
    int32_t ditherQuality;       // "CBinarize.Dither_Pictures_Quality.Int"
    int32_t ditherEnhanceEdges;  // "CBinarize.Dither_Pictures_Enhance_Edges.Bool"
    int32_t analyzeColor;        // "ZMT.Analyze.Color.Enable" or the override
    int32_t analyzeRed;          // "CBinarize.Analyze_Red_N.Bool"
    int32_t analyzeGreen;        // "CBinarize.Analyze_Green_N.Bool"
    int32_t analyzeBlue;         // "CBinarize.Analyze_Blue_N.Bool"
    int32_t ditherDetection;     // "ZMT.Dither.Detection.Enable" or the override
    int32_t smoothImage;         // "CBinarize.Smooth_Image_N.Bool"
    int32_t protectSmallText;    // "CBinarize.Protect_Small_Text_N.Bool"
    int32_t sand1x1;             // "CBinarize.Sand1x1_N.Bool"
    int32_t fill1x1;             // "CBinarize.Fill1x1nh_N.Bool"
    int32_t darkenOversaturated; // "CBinarize.Darken_Oversaturated.Bool"
    int32_t killSmallDiagonals;  // "CBinarize.Kill_Small_Diagonals_N.Bool"
    int32_t edgeAutoBrightness;  // "CBinarize.Use_Edge_Auto_Brightness_Always.Bool"
    int32_t alphaStrength;       // "Threshold.alpha_strength": one-step edge aggressiveness
    int32_t edgeAggressiveness;  // "CBinarize.Edge_Aggr.Int": plane edge aggressiveness
    int32_t stepIn;              // "CBinarize.Step_In_N.Int", 1/200 inch
    int32_t step;                // "CBinarize.Step_N.Int", sampling step in pixels
    int32_t oversaturation;      // "CBinarize.Oversaturation_Coe.Int"
    int32_t bkgSuppression;      // "CBinarize.Bkg_Suppression_Coe_N.Int"
    int32_t minAutoBrightness;   // "CBinarize.Min_Auto_Brightness_N.Int"
    int32_t maxAutoBrightness;   // "CBinarize.Max_Auto_Brightness_N.Int"
    int32_t minContrast;         // "CBinarize.Min_Allowed_Contrast_N.Int"
    int32_t maxContrast;         // "CBinarize.Max_Allowed_Contrast_N.Int"
    int32_t minContrastRed;
    int32_t maxContrastRed;
    int32_t minContrastGreen;
    int32_t maxContrastGreen;
    int32_t minContrastBlue;
    int32_t maxContrastBlue;
    int32_t runContrastDelta;    // "CBinarize.Enhanced_Run_Contrast_Delta_N.Int"
    int32_t penaltyFlat;         // "CBinarize.Penalty_Flat_N.Int"
    int32_t penaltyBright;       // "CBinarize.Penalty_Bright_N.Int"
    int32_t penaltyDark;         // "CBinarize.Penalty_Dark_N.Int"
    int32_t minCompSize;         // "CBinarize.Min_Comp_Size_N.Int"
    int32_t minSlantLength;      // "CBinarize.Min_Slant_Length_N.Int"
    double minAspectRatio;       // "CBinarize.Min_Aspect_Ratio_N.Double"
    int32_t weightBlue;          // "CBinarize.Wei_Blue_To_Gray.Int", then its _N key
    int32_t weightGreen;         // "CBinarize.Wei_Green_To_Gray.Int", then its _N key
    int32_t weightRed;           // "CBinarize.Wei_Red_To_Gray.Int", then its _N key
    double contrastCoeff[BINARIZE_DECILES];  // "CBinarize.Auto_Contrast_Coe_N.String"
    double contrastConstant;
    int32_t advancedClarity;     // "CBinarize.Do_Adv_Clarity.Bool"
    int32_t textByOrientation;   // "CBinarize.Text_By_Auto_Orientation.Bool"
    int32_t numTextComp;         // "CBinarize.Num_Text_Comp.Int"
    int32_t allowedTextLoss;     // "CBinarize.Allowed_Text_Loss_Perc_C.Int"
    int32_t maxSpeckCount;
    int32_t minSpeckCount;
    int32_t speckLineMin;
    int32_t speckSpread;
    int32_t blockStep;
    int32_t speckScoreCoeff;
    int32_t smallSpeckThr;       // "CBinarize.Small_Speck_Thr_C.Int"
    int32_t largeSpeckThr;       // "CBinarize.Large_Speck_Thr_C.Int"
    int32_t dotMatrix;           // "Advanced_Threshold_Dot_Matrix_Image_Enable"
    int32_t faintDotMatrixThr;   // "CBinarize.Image_Faint_DM_Thr_C.Int"
    int32_t dmStep;
    int32_t dmLineHeight;
    int32_t dmLineHeightDelta;
    int32_t dmLineJump;
    int32_t dmLineIncrease;
    int32_t dmBlankLines;
    int32_t dmBlankLinesCount;
    int32_t dmBlankGap;
    int32_t dmMinFill;
    int32_t dmMaxFill;
    int32_t dmVertFill;
    double aspectRatioAllow;     // "CBinarize.Thr_Aspect_Ratio_Allow.Double"
    double aspectRatioKill;      // "CBinarize.Thr_Aspect_Ratio_Kill.Double"
    int32_t angleDev45;          // "CBinarize.Angle_Dev_45.Int"
    int32_t minCompDim[4];       // "CBinarize.Thr_100_Min_Comp_Dim.Int" .. Thr_400
    int32_t guardBarcodeDither;  // "CBinarize.SafeGuard_Barcode_Dithering.Bool"
    int32_t guardBarcodeAdaptive;
    int32_t guardPatchDither;
    int32_t guardPatchAdaptive;
};

EngineStatus CBinarize_Enable(int32_t store, int32_t* enabled);

// The six overrides (cleanup slider, contrast slider, ignore pictures,
// halftone, analyse colour, dither detection): -1 reads the store's value.
EngineStatus CBinarize_LoadSettings(int32_t store, BinarizeSettings* settings, int32_t cleanupSlider,
                                    int32_t contrastSlider, int32_t ignorePictures, int32_t halftone,
                                    int32_t analyseColour, int32_t ditherDetection);

// The levels of one binarisation run: 0..255 is a fixed level, any other
// value asks for the automatic one; each is written back with the level used
// (-2 when the page was already 1-bit). decisions (owned by the caller, who
// frees it with Image_Free) receives the gray plane's decision map: 0 where
// local contrast decided nothing, 128 decided black, 255 decided white.
struct BinarizeLevels {
    int32_t brightness;
    int32_t contrast;        // the weighted gray plane
    int32_t contrastBlue;    // the colour planes, used only when analysed
    int32_t contrastGreen;
    int32_t contrastRed;
    EngineImage decisions;
};

// Turns one side's page (1, 8 or 24 bits) into a new 1-bit image of its size
// in *bitonal (empty on entry), in one pass or, with "Enhance_Binarization",
// two (a reduced pass settling the levels, a full pass refining the result).
// The levels record is set from the settings on entry (its contents are
// ignored, decisions included) and holds the levels used on return.
// pictureMask (optional, empty on entry) receives the picture mask of the
// colour objects found into *objects; scannerBkgMask (optional) marks
// scanner background with 1; work (optional, empty on entry) receives the
// dither-smoothed page when dither detection is on; lines receives the text
// lines when the combined path finds them. barcodes (optional) is read
// only, at most BARCODE_RESULTS_MAX records. settings is not changed. The
// caller frees bitonal, work, pictureMask, the levels' decisions, the
// objects and the lines, also after a failure. 0 or the first negative status.
EngineStatus CBinarize_BinarizeImage(const BinarizeSettings* settings,
                                     const OrientSettings* orient,
                                     const ColorObjectSettings* objectSettings,
                                     const TextLineSettings* lineSettings, Tetragon page,
                                     EngineImage image, TextLineResults* lines,
                                     const BarcodeResults* barcodes, ColorObjectList* objects,
                                     EngineImage* pictureMask, const EngineImage* scannerBkgMask,
                                     EngineImage* work, BinarizeLevels* levels,
                                     EngineImage* bitonal);

EngineStatus CBinarize_LoadResults(int32_t store, ColorObjectList* objects);

EngineStatus CBinarize_SaveResults(int32_t store, const ColorObjectList* objects);

void CBinarize_ClearColorObjects(ColorObjectList* objects);

void CBinarize_FreeColorObjects(ColorObjectList* objects);
