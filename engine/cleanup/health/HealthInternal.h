// HealthInternal.h: the steps of the scanner health analysis, shared by its files
// and open to its tests.
//
//   Checks        CHealth_CheckImage, CHealth_TrimBottom
//   Labels        CHealth_DecodeCode39Line, CHealth_ReadLabelRows, CHealth_FindTargetLabel,
//                 CHealth_FindLabels                                   (HealthLabels.cpp)
//   Measurement   CHealth_MeasureTarget, CHealth_FindThickLines, CHealth_FitEdge,
//                 CHealth_RollerFigures                                (HealthLines.cpp)
//   Scores        CHealth_RollerScore, CHealth_UniformityScore, CHealth_ClarityScore
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/cleanup/health/CHealth.h"

// One run of a row: its first column, length and colour.
struct HealthRun {
    int32_t first;
    int32_t length;
    bool dark;
};

// A decoded label on one run list: its text (with the leading and trailing '*') and
// the first and last column of its bars.
struct HealthLabel {
    std::string text;
    int32_t first = 0;
    int32_t last = 0;
};

// Rows first to last (inclusive) are visited from first towards last, so a
// bottom-up search gives first > last.
struct LabelSearch {
    int32_t firstRow;
    int32_t lastRow;
    int32_t firstColumn;
    int32_t lastColumn;  // inclusive
    const int32_t* thresholds;
    int32_t thresholdCount;
    int32_t required;
    bool backwards;  // a failed decoding is retried on the reversed run list
};

struct LabelRead {
    bool found = false;
    int32_t matches = 0;
    int32_t left = 99999, top = 99999, right = -1, bottom = -1;  // the label box
    double meanLength = 0.0;  // mean decoded label length, pixels
    int32_t threshold = 0;    // gray threshold of the last match (gray images)
    int32_t text = -1;        // which accepted text the last match read: 0, 1, 2
};

// The labels at the target's edges.
struct EdgeLabels {
    bool bottomFound = false, leftFound = false, rightFound = false, topFound = false;
    int32_t left = 0, top = 0, right = 0, bottom = 0;  // the target's box from the labels
    double topLength = 0, rightLength = 0, bottomLength = 0, leftLength = 0;
};

// The measurement's work record of one side.
struct HealthWork {
    std::vector<int32_t> edges[4];  // by column of the unturned image; 0 no edge
    int32_t left = 0, right = 0;    // the target's columns from the labels
    int32_t height = 0;
    int32_t lineWidth = 0;          // measured thick-line width, pixels
    double slope[4] = {0, 0, 0, 0};
    double offset[4] = {0, 0, 0, 0};
};

// -3 for a resolution below 1, -4 for a width or height below 1, -5 for a stride too
// small for the width (1-bit: width > 8 x stride, else channels x width > stride), -9
// for rows the record does not hold; 0 otherwise.
EngineStatus CHealth_CheckImage(EngineImage image);

// The height without the uniform rows at the bottom. -3, -4 for a bad image.
EngineStatus CHealth_TrimBottom(EngineImage image, int32_t* height);

// Decodes one Code 39 label from the runs of a row (bars and spaces from the first
// bar on); false when none is found. The text is bounded: a label longer than
// HEALTH_TEXT_ROOM characters could match no accepted text and ends the attempt.
bool CHealth_DecodeCode39Line(const std::vector<HealthRun>& runs, HealthLabel* label);

// Reads labels row by row (see LabelSearch), matching them against the three texts.
EngineStatus CHealth_ReadLabelRows(EngineImage image, const LabelSearch& search, const HealthSettings& s,
                                   LabelRead* read);

// The first label test on the top TopInchsToCheck inches. -3, -4, -5 for a bad image.
EngineStatus CHealth_FindTargetLabel(EngineImage image, const HealthSettings& s, LabelRead* read);

// The four edge labels (the image is turned for the left and right ones).
EngineStatus CHealth_FindLabels(EngineImage image, const HealthSettings& s, EdgeLabels* labels);

// Measures a target whose first label was read (first: the first label test).
EngineStatus CHealth_MeasureTarget(EngineImage image, const HealthSettings& s, const LabelRead& first,
                                   HealthResults* results);

// Finds the two thick lines and fills the work record's edge arrays.
EngineStatus CHealth_FindThickLines(EngineImage image, const HealthSettings& s, const LabelRead& first,
                                    HealthWork* work);

// Fits a line value = slope x index + offset to count points, sampling every
// max(2, count / 400)-th. false (and -1 in *status when memory ran out) for a failed
// fit: slope, offset, angle 0, deviation 99. angle: degrees, 0 to 90 (90 added to a
// negative one); deviation: the usable-percentage percentile of the points' distances
// from the line, pixels.
bool CHealth_FitEdge(const int32_t* index, const int32_t* value, int32_t count, int32_t usablePercentage,
                     double* slope, double* offset, double* angle, double* deviation, EngineStatus* status);

// The Rollers figures from the edge arrays and the label lengths.
EngineStatus CHealth_RollerFigures(const HealthSettings& s, int32_t xDpi, const EdgeLabels& labels,
                                   HealthWork* work, HealthResults* results);

// Scores from the measured values, as the analysis makes them.
int32_t CHealth_RollerScore(const HealthSettings& s, double maxLineDist, double angleSpread,
                            double stretchSpread);
int32_t CHealth_UniformityScore(const HealthSettings& s, int32_t backgroundDifference);
int32_t CHealth_ClarityScore(const HealthSettings& s, int32_t xDpi, int32_t streakedColumns, int32_t width);
