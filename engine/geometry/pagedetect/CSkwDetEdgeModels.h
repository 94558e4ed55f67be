// CSkwDetEdgeModels.h: the page edges of gray and colour work images found
// against background models of the four sides (CSkwDetEdgeModels.cpp).
//
//   Window scans   CSkwDet_ScanBkgForward, CSkwDet_ScanBkgBackward
//   Models         CSkwDet_SideBkgModel, CSkwDet_NearTetragonCorner
//   One line       CSkwDet_FindRowEdges, CSkwDet_FindColumnEdges
//   One pass       CSkwDet_ScanLeftRightEdges, CSkwDet_ScanTopBottomEdges
//
// Entries answer 0 or a negative engine status.
#pragma once

#include <cstdint>

#include "engine/core/base/EngineRecords.h"
#include "engine/core/toolkit/EdgeFit.h"
#include "engine/geometry/pagedetect/CSkwDet.h"

// Sides of a side background model.
enum BkgModelSide : int32_t {
    BKG_SIDE_LEFT = 0,
    BKG_SIDE_RIGHT = 1,
    BKG_SIDE_TOP = 2,
    BKG_SIDE_BOTTOM = 3,
};

// Edge array entries besides a position.
constexpr int32_t EDGE_NOT_SCANNED = -1;
constexpr int32_t EDGE_NONE = -2;

// The edge arrays of the page model, kept across its passes: left and right
// edge per row (height entries), top and bottom edge per column (width
// entries), each EDGE_NOT_SCANNED until scanned.
struct SideEdgeArrays {
    int32_t* left;
    int32_t* right;
    int32_t* top;
    int32_t* bottom;
};

// The window scan of one row: from start towards larger columns in steps of
// 4 while the column is below limit, the first column whose 3 x 7 window does
// not match the model (the window test without row masks), or the first
// column at or beyond limit. Backward: towards smaller columns while above
// limit.
int32_t CSkwDet_ScanBkgForward(EngineImage image, int32_t row, int32_t start, int32_t limit,
                               uint8_t brightWindow, int32_t tolerance, const BkgCornerStats* model);
int32_t CSkwDet_ScanBkgBackward(EngineImage image, int32_t row, int32_t start, int32_t limit,
                                uint8_t brightWindow, int32_t tolerance,
                                const BkgCornerStats* model);

// 1 when (x, y) lies within radius (each coordinate) of a corner of t,
// else 0.
int32_t CSkwDet_NearTetragonCorner(Tetragon t, double radius, double x, double y);

// Learns the background of one side near the point (row, column) from the
// 2t x 2t area just outside that side (t the corner window size of samples):
// level and spread from the area's histogram, the window statistic ranges
// from its 3 x 7 windows. The area is clipped to the image; when nothing of
// it is left *model is not changed.
void CSkwDet_SideBkgModel(int32_t samples, EngineImage image, int32_t row, int32_t column,
                          int32_t side, BkgCornerStats* model);

// Left and right page edge of row y into left[y] and right[y] (EDGE_NONE when
// not found): each side walks inwards from its border margin with the 3 x 7
// window test against its side model until the background ends. A row
// already scanned (left[y] not EDGE_NOT_SCANNED) is left alone with
// *alreadyScanned 1. prevFit and start bound the search when an earlier pass
// fitted a page. streaks (1 on a streak column) and rowMasks (255 on known
// background, written here) may be null. firstRow 1 on the first row of a
// pass.
void CSkwDet_FindRowEdges(EngineImage image, const BkgCornerStats* leftModel,
                          const BkgCornerStats* rightModel, const PageDetectSettings& settings,
                          const SideFit& prevFit, Tetragon start, const int32_t* streaks,
                          uint8_t* const* rowMasks, int32_t y, int32_t firstRow, int32_t* left,
                          int32_t* right, int32_t* alreadyScanned);

// Top and bottom page edge of column x into top[x] and bottom[x], testing one
// window every second row from the scan limits topLimit and bottomLimit
// towards the page; topStart and bottomStart are the start rows of the
// border tests. Otherwise as CSkwDet_FindRowEdges (masks only read).
void CSkwDet_FindColumnEdges(EngineImage image, const PageDetectSettings& settings,
                             const SideFit& prevFit, Tetragon start, const BkgCornerStats* topModel,
                             const BkgCornerStats* bottomModel, const int32_t* streaks,
                             uint8_t* const* rowMasks, int32_t topStart, int32_t bottomStart,
                             int32_t topLimit, int32_t bottomLimit, int32_t x, int32_t firstColumn,
                             int32_t* top, int32_t* bottom, int32_t* alreadyScanned);

// One scan of the left and right sides over rows first .. last in steps of
// rec->yStep: edges into the arrays, the shadow step (rectangularisation and
// shadow removal on), the corner mask (cornerRadius above 0, round the
// settings' external corners), the rounded extents into rec and the edge
// points into rec's left and right lists. rec->columnC marks streak columns
// (may be null); rowMasks may be null. Returns 0, or -9 for a missing record
// or array or an image that is not 8- or 24-bit.
EngineStatus CSkwDet_ScanLeftRightEdges(EngineImage image, const BkgCornerStats* leftModel,
                                        const BkgCornerStats* rightModel,
                                        const PageDetectSettings& settings, int32_t cornerRadius,
                                        const SideFit& prevFit, Tetragon start, int32_t first,
                                        int32_t last, SideEdgeArrays edges,
                                        uint8_t* const* rowMasks, EdgeFitRecord* rec);

// One scan of the top and bottom sides over the columns rec->leftExtent ..
// rec->rightExtent in steps of rec->xStep, with the scan limits topLimit and
// bottomLimit; the mid-edge removal when the settings ask for it (it reads
// the left and right lists). Returns as CSkwDet_ScanLeftRightEdges.
EngineStatus CSkwDet_ScanTopBottomEdges(EngineImage image, const BkgCornerStats* topModel,
                                        const BkgCornerStats* bottomModel,
                                        const PageDetectSettings& settings, int32_t cornerRadius,
                                        const SideFit& prevFit, Tetragon start, int32_t topLimit,
                                        int32_t bottomLimit, SideEdgeArrays edges,
                                        uint8_t* const* rowMasks, EdgeFitRecord* rec);
