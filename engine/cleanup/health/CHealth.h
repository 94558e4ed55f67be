// CHealth.h: scanner health analysis from a scanned health target: its settings and
// results records and the entry points the frame and its wrapper
// (engine/core/modules/CHealthWrapper.cpp) use. Entries answer 0 or a negative module
// code (-1 no memory, -3 resolution, -4 width or height, -5 stride too small).
//
// A health target is a printed chart with a Code 39 label near each edge and two thick
// parallel diagonal lines. The analysis finds the labels, measures the lines (Rollers:
// straightness, angle and spacing) and the background between them (Uniformity:
// evenness of the background level; Clarity: absence of streaked columns). Figures run
// from 0 to 100, higher is healthier. The measurement itself lives in HealthInternal.h.
#pragma once

#include <cstdint>

#include "engine/core/base/EngineRecords.h"

constexpr int32_t HEALTH_TEXT_ROOM = 256;  // characters of a label text, with its end

// Analysis status: bit values.
constexpr int32_t HEALTH_STATUS_LABELS_MISSING = 1;  // found, but not all three edge labels
constexpr int32_t HEALTH_STATUS_PAGE_TOO_SMALL = 2;  // with 1: smaller than a letter page
constexpr int32_t HEALTH_STATUS_LOW_DPI = 4;         // a resolution below the minimum
// Data-valid status: bit sets.
constexpr int32_t HEALTH_DATA_EDGE_FIT_FAILED = 0x81;  // a printed line edge did not fit
constexpr int32_t HEALTH_DATA_LINES_THIN = 0x82;       // lines thinner than half the width

// The three distances start at this "not measured" value.
constexpr double HEALTH_NOT_MEASURED = 99.0;

struct HealthResults {
    double RollersMaxLineDist;    // largest edge deviation from a line, 1/200 inch
    double RollersAngleSpread;    // steepest minus flattest segment, degrees
    double RollersStretchSpread;  // spread of the label lengths, percent of the smallest
    double RollersVertStretch;    // vertical label length in percent of the horizontal
    int32_t Rollers;
    int32_t Uniformity;
    int32_t Clarity;
    int32_t FoundHealthTarget;    // 0 or 1
    int32_t AnalysisStatus;       // HEALTH_STATUS_ bits; 0 analysed
    int32_t DataValidStatus;      // HEALTH_DATA_ bits; 0 all figures valid
};

static_assert(sizeof(HealthResults) == 56);

// One per side; lengths in 1/200 inch unless stated.
struct HealthSettings {
    char portraitText[HEALTH_TEXT_ROOM];   // "CHealth.BarcodeStringPortrait.Str"
    char landscapeText[HEALTH_TEXT_ROOM];  // "CHealth.BarcodeStringLandscape.Str"
    char thirdText[HEALTH_TEXT_ROOM];      // fixed, no key
    int32_t requiredMatches;       // "CHealth.NumReqMatches.Int"
    int32_t topInches;             // "CHealth.TopInchsToCheck.Int": inches searched for the first label
    int32_t minDpi;                // "CHealth.MinAllowedDPI.Int"
    int32_t lineWidth;             // "CHealth.ThickLineWidth.Int"
    int32_t lineGap;               // "CHealth.ThickLineGap.Int"
    int32_t delta;                 // "CHealth.Delta.Int": width tolerance
    int32_t gapThrBlack;           // "CHealth.GapThrBlack.Int": percent white allowed in a line
    int32_t gapThrWhite;           // "CHealth.GapThrWhite.Int": percent black allowed in the gap
    int32_t step;                  // "CHealth.Step.Int": segment step
    int32_t segmentLength;         // "CHealth.SegmentLength.Int"
    int32_t usablePercentage;      // "CHealth.UsablePercentage.Int": percentile of a fit's deviation
    int32_t minSegments;           // "CHealth.MinSegments.Int"
    double healthyLineDist;        // "CHealth.MaxHealthyDistToLine.Double"
    double healthyStretchSpread;   // "CHealth.MaxHealthyStretchSpread.Double"
    double healthyAngleSpread;     // "CHealth.MaxHealthyAngleSpread.Double"
    double lineDistScaler;         // "CHealth.LineDistScaler.Double"
    double angleSpreadScaler;      // "CHealth.AngleSpreadScaler.Double"
    double stretchSpreadScaler;    // "CHealth.StretchSpreadScaler.Double"
    int32_t healthyBkgDiff;        // "CHealth.MaxHealthyBkgDiff.Int", gray levels
    int32_t uniformityScaler;      // "CHealth.UniformityScaler.Int"
    int32_t healthyStreaks;        // "CHealth.MaxHealthyNumStreaks.Int"
    int32_t clarityScaler;         // "CHealth.ClarityScaler.Int"
};

// enabled 1 when "CHealth.Enable" is 1, this side's analysis is not done yet and the
// page is the first of its batch ("CHealth.bym_Image_Is_First_Page.Bool", default 1);
// read through the current side's data store. 0 or a store error.
EngineStatus CHealth_Enable(int32_t store, int32_t* enabled);

// Fills settings with the defaults, then from the current side's data store (asked of
// store), falling back to the side's settings store and the page store. 0 or the first
// store error.
EngineStatus CHealth_LoadSettings(int32_t store, HealthSettings* settings);

// Clears results and sets the three distances to HEALTH_NOT_MEASURED.
void CHealth_InitResults(HealthResults* results);

// Analyses side A (the front) and then, when twoSided is 1 and side A's target was
// found, side B. The records are read only; the results records (initialised by the
// caller) are filled. A page shorter than 7 inches, without labels or bitonal is no
// failure: 0, and the results say what was found. Negative codes as above.
EngineStatus CHealth_AnalyzeTarget(int32_t twoSided, const HealthSettings* settingsA, EngineImage imageA,
                                   HealthResults* resultsA, const HealthSettings* settingsB,
                                   EngineImage imageB, HealthResults* resultsB);

// Writes "CHealth.Analysis_Done.Bool" = 1 and the found flag; the analysis status only
// when found is 1, the data-valid status only when that status is 0, the figures and
// the four doubles only when that is 0. 0 or the store error.
EngineStatus CHealth_SaveResults(int32_t store, double maxLineDist, double angleSpread, double stretchSpread,
                                 double vertStretch, int32_t rollers, int32_t uniformity, int32_t clarity,
                                 int32_t found, int32_t analysisStatus, int32_t dataValidStatus);

// Initialises results, then reads the keys in the order they were saved: nothing more
// unless the analysis is done, no status unless found, no data-valid status unless
// analysed, no figures unless valid. 0 or the store error.
EngineStatus CHealth_LoadResults(int32_t store, HealthResults* results);
