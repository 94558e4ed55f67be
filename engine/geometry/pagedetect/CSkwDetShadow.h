// CSkwDetShadow.h: page edges moved across the shadow a page casts.
//
//   Edge refinement   CSkwDet_ShadowEdgeInRow, CSkwDet_ShadowEdgeInColumn
//                     (CSkwDetShadowEdge.cpp)
//   Shadow removal    CSkwDet_RemoveShadows, CSkwDet_ClampPointToLines,
//                     CSkwDet_ShadowRemovalThreshold, CSkwDet_ShadowBkgLevel
//                     (CSkwDetShadowRemoval.cpp)
//
// Entries answer 0 or a negative engine status.
#pragma once

#include <cstdint>

#include "engine/core/base/EngineRecords.h"
#include "engine/core/toolkit/EdgeFit.h"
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

// ===========================================================================
// Shadow removal
// ===========================================================================

// Moves the edge points of rec's four side lists from the outer border of a
// shadow band to the page. For each side whose Remove_Shadows_<side> flag is
// not 0 every point of class 2 or more is walked into the page across its
// side (steps of Shadow_Step, up to Shadow_Dist 1/200 inch at the x
// resolution past the side of page), following the median of a 3 x 7
// window; the point moves to the strongest change when that exceeds the
// threshold of CSkwDet_ShadowRemovalThreshold, or (along the middle of a
// side, class 3 or more) to the largest change found. Flag 1 also stops a
// walk whose median rises more than 8 above the background, flag 2 one whose
// median falls more than 8 below. A side with more than
// Shadow_Min_Side_Count and more than Shadow_Min_Edge_Perc % of its points
// marked is straightened and its line moved to its outermost point; the
// points near the corners of every flagged side are then clamped between
// the side lines. stats gives the background level; page is the found page
// (its sides give the slopes); settings offsets are pixels. Points whose
// walk windows would leave the image are not walked. Only the x or y of
// points change. Returns 0 (also, with nothing done, for images that are not
// 8- or 24-bit and for a page without width or height); -9 for a missing
// record or statistics or an invalid image; -1 when memory runs out
// (nothing changed).
EngineStatus CSkwDet_RemoveShadows(const PageDetectSettings& settings, EngineImage image,
                                   const BkgCornerStats* stats, Tetragon page, EdgeFitRecord* rec);

// Pulls *pt inside the lines x = cL + kx y, x = cR + kx y (x first), then
// y = cT + ky x, y = cB + ky x with the new x.
void CSkwDet_ClampPointToLines(EdgePoint* pt, double ky, double kx, double cL, double cR,
                               double cT, double cB);

// The strong-edge threshold of the shadow walk: shadowDiff raised by how far
// the background level lies below 232, at most 2 x shadowDiff.
int32_t CSkwDet_ShadowRemovalThreshold(int32_t shadowDiff, int32_t level);
// The background level of stats for an image of the given depth: the first
// channel's level, for 24 bits (blue + 7 green + 2 red) / 10.
int32_t CSkwDet_ShadowBkgLevel(const BkgCornerStats* stats, int32_t bits);
