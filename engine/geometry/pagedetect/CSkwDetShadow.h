// CSkwDetShadow.h: page edges moved across the shadow a page casts.
//
//   Edge refinement   CSkwDet_ShadowEdgeInRow, CSkwDet_ShadowEdgeInColumn
//                     (CSkwDetShadowEdge.cpp)
//
// Entries answer 0 or a negative engine status.
#pragma once

#include <cstdint>

#include "engine/core/frame/EngineRecords.h"
#include "engine/geometry/pagedetect/CSkwDet.h"

// ===========================================================================
// Edge refinement
// ===========================================================================

// Moves the left edge left[row] and the right edge right[row] of one scanned
// row of an 8- or 24-bit image inward across a dark shadow band: from the
// edge the row is walked inward in steps of max(Shadow_Step, 3) pixels for at
// most Shadow_Dist (1/200 inch, at the image's y resolution); the edge moves
// to the step before the first 3 x 3 box whose brightness exceeds the
// darkest box seen by more than 9 x Shadow_Diff, and only when every colour
// channel finds such a band. A walk whose brightness rises above the box just
// outside the edge a third time stops without a band. Edges too near an
// image border for the walk, and negative edges (none found), are left
// alone. Returns 0; -9 for another depth, a missing array or a row outside
// 1 .. height - 2 (nothing changed).
EngineStatus CSkwDet_ShadowEdgeInRow(const PageDetectSettings& settings, EngineImage image,
                                     int32_t* left, int32_t row, int32_t* right);

// The same down one column: top[column] and bottom[column]; the column must
// lie within 1 .. width - 2.
EngineStatus CSkwDet_ShadowEdgeInColumn(const PageDetectSettings& settings, EngineImage image,
                                        int32_t* top, int32_t column, int32_t* bottom);
