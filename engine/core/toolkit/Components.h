// Components.h: runs of equal pixels, connected components of 1-bit images,
// component shape statistics, and clusters of marked pixels.
//
//   Runs          Bits_NextRun, Scan_NextRun, Row_SplitRuns
//   Components    ComponentList_Init, ComponentList_Free, Stats_LabelComponents
//   Shape         Stats_ComponentOrientation, Stats_PointOrientation,
//                 Stats_ComponentProfiles
//   Clusters      Stats_FindPeaks, Stats_ClusterRect, Stats_ClusterCross,
//                 Stats_FindClusters
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/core/base/EngineRecords.h"

struct ComponentItem {
    int32_t firstColumn;
    int32_t firstRow;
    int32_t lastColumn;
    int32_t lastRow;
    int32_t label;
    int32_t pixelCount;
    int32_t runCount;
    BitRun* runs;  // owned by the item
};

struct ComponentList {
    int32_t count;
    int32_t firstLabel;
    int32_t lastLabel;
    ComponentItem* items;  // items[label - firstLabel]
    // A second list that other routines of the toolkit fill; labelling
    // neither reads nor writes it.
    int32_t count2;
    int32_t extra1;
    int32_t extra2;
    ComponentItem* items2;
};

// One cluster of marked pixels, 28 32-bit words; records lie one after another
// indexed by label.
struct ClusterRecord {
    int32_t firstColumn;  // 0
    int32_t firstRow;     // 1
    int32_t lastColumn;   // 2
    int32_t lastRow;      // 3
    int32_t label;        // 4
    int32_t unused5;      // 5 (not written)
    int32_t pixelCount;   // 6
    int32_t seedColumn;   // 7
    int32_t seedRow;      // 8
    int32_t rowRadius;    // 9
    int32_t columnRadius; // 10
    int32_t mark11;       // 11: -1
    int32_t mark12;       // 12: -1
    int32_t unused13;     // 13 (not written)
    double angle;         // 14-15: degrees, -9999 when not computed
    double ratio;         // 16-17: spread ratio, -1 when not computed
    double weightSum;     // 18-19: weighted clustering only
    int32_t unused[8];    // 20-27 (not written)
};

static_assert(sizeof(ClusterRecord) == 28 * 4);
static_assert(offsetof(ClusterRecord, angle) == 14 * 4);

// Value marking the pixels to group, and the value they get when visited.
constexpr uint8_t CLUSTER_MARK = 254;
constexpr uint8_t CLUSTER_VISITED = 255;

// Length of the run of equal pixels from start, ending before end (clamped to
// the width); 0 when start >= width. value: the start pixel's bit as it
// stands in its byte (nonzero: white).
int32_t Bits_NextRun(EngineImage image, int32_t row, int32_t start, int32_t end, int32_t* value);
// 1-bit rows as Bits_NextRun; 8-bit pixels class 0 below the threshold, 255
// from it on; 24-bit rows by their green byte; other depths 1.
int32_t Scan_NextRun(EngineImage image, int32_t row, int32_t start, int32_t end, int32_t* value,
                     int32_t threshold);
// The runs of columns first..end-1 of a row in order, their lengths sorted
// into black and white arrays (each with room for (end - first + 1) / 2 + 1).
EngineStatus Row_SplitRuns(EngineImage image, int32_t row, int32_t first, int32_t end,
                           int32_t* firstIsWhite, int32_t* blackCount, int32_t* whiteCount,
                           int32_t* blackLengths, int32_t* whiteLengths);

void ComponentList_Init(ComponentList* list);
void ComponentList_Free(ComponentList* list);

// Labels the components of the runs (one colour, ordered by row then column).
// eightConnected 1: diagonal contact joins, 0: only edge contact. 0 or -1.
EngineStatus Stats_LabelComponents(EngineImage image, int32_t labelLimit, int32_t firstLabel,
                                   int32_t runCount, const BitRun* runs, const int32_t* rowFirstRun,
                                   int32_t eightConnected, ComponentList* list);

// Principal-axis angle in degrees; ratio = smaller over larger second moment.
double Stats_ComponentOrientation(ComponentItem item, double* ratio);
double Stats_PointOrientation(const int16_t* ys, const int16_t* xs, int32_t count, double* ratio);

// Profiles indexed by absolute row and column (16-bit counts); out: rows and
// columns whose profile value is above 3. -1 when a profile is missing.
EngineStatus Stats_ComponentProfiles(ComponentItem item, EngineImage image, uint16_t* rowProfile,
                                     uint16_t* columnProfile, int32_t* rowsOver3,
                                     int32_t* columnsOver3);

// Clusters of value-254 pixels of an 8-bit marker image, grouped through the
// neighbours within the radii (rectangle, or cross: one offset 0).
EngineStatus Stats_ClusterRect(EngineImage marker, ClusterRecord* records, int32_t firstLabel,
                               int32_t* lastLabel, int32_t columnRadius, int32_t rowRadius,
                               int32_t minWidth, int32_t minHeight, int32_t minPixels,
                               int32_t orientation, int32_t maxLabel, int32_t* nextLabel);
EngineStatus Stats_ClusterCross(EngineImage marker, ClusterRecord* records, int32_t firstLabel,
                                int32_t* lastLabel, int32_t columnRadius, int32_t rowRadius,
                                int32_t minWidth, int32_t minHeight, int32_t minPixels,
                                int32_t orientation, int32_t maxLabel, int32_t* nextLabel);
// shapeFlag 1: Stats_ClusterRect, 0: Stats_ClusterCross.
EngineStatus Stats_FindPeaks(EngineImage marker, ClusterRecord* records, int32_t firstLabel,
                             int32_t* lastLabel, int32_t columnRadius, int32_t rowRadius,
                             int32_t minWidth, int32_t minHeight, int32_t minPixels,
                             int32_t orientation, int32_t maxLabel, int32_t* nextLabel,
                             int32_t shapeFlag);
// Rectangle neighbourhood with per-pixel weights (row-major doubles).
EngineStatus Stats_FindClusters(EngineImage marker, const double* weights, ClusterRecord* records,
                                int32_t firstLabel, int32_t* lastLabel, int32_t columnRadius,
                                int32_t rowRadius, int32_t minWidth, int32_t minHeight,
                                int32_t minPixels, int32_t orientation, int32_t maxCount,
                                int32_t* accepted);
