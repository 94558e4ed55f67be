// CSkwDetScan.h: page detection's filler bands and its edge scanning on 1-bit
// work images.
//
//   Filler bands   CSkwDet_DetectBands, CSkwDet_RemoveBands, CSkwDet_RestoreBands
//                  (CSkwDetBands.cpp)
//   Edge scanning  CSkwDet_ScanEdges, CSkwDet_BuildRunTables, CSkwDet_RunStart,
//                  CSkwDet_RunEnd, CSkwDet_ScanRowEdges, CSkwDet_ScanColumnEdges,
//                  CSkwDet_CollectRowEdgePoints, CSkwDet_CollectColumnEdgePoints
//                  (CSkwDetEdgeScan.cpp)
//
// Entries answer 0 or a negative engine status.
#pragma once

#include <cstdint>

#include "engine/core/base/EngineRecords.h"
#include "engine/core/toolkit/EdgeFit.h"
#include "engine/geometry/pagedetect/CSkwDet.h"

// ===========================================================================
// Filler bands
// ===========================================================================

// Measures the uniform bands along the borders of an 8- or 24-bit image. A
// side is searched when its width field is above 0 on entry; a pixel differs
// from the reference when its first byte differs by more than tolerance. The
// found width of a side is its first differing column (or row) + 2; 0 when
// the very first one differs. Found_Bands 1 and Band_Bkg the reference colour
// when a band was found; otherwise all four widths are cleared. 1-bit images
// are not searched (widths cleared).
void CSkwDet_DetectBands(PageBands* bands, int32_t tolerance, EngineImage image);

// Cuts the found bands off *image in place: the row table is turned so that
// the first row after the top band comes first, each row's bytes (the full
// stride) are turned left by the left band, then width and height shrink.
// Nothing is allocated, so the image is never left half changed. Only for 8-
// and 24-bit images with Found_Bands 1 (others unchanged). Returns 0, or -9
// when the bands do not fit the image (nothing changed).
EngineStatus CSkwDet_RemoveBands(PageBands bands, EngineImage* image);

// The exact inverse of CSkwDet_RemoveBands with the same bands. Returns 0, or
// -9 when the image cannot have been cut by them (nothing changed).
EngineStatus CSkwDet_RestoreBands(PageBands bands, EngineImage* image);

// ===========================================================================
// Edge scanning
// ===========================================================================

// Run lengths the run tables handle: their 16-pixel window holds a run of at
// most 9 pixels that starts in the first byte.
constexpr int32_t PAGE_SCAN_MIN_RUN = 1;
constexpr int32_t PAGE_SCAN_MAX_RUN = 9;

// Finds the page on a 1-bit work image (MSB first, a set bit white):
// sampled rows are scanned from the left and right borders and sampled
// columns from the top and bottom for the first run of page pixels (pixels
// whose bit differs from the background's: bkgLevel 0 dark, else bright);
// the edge positions become classified points of rec's four lists, a
// rectangle of one slope is fitted in up to nine passes, and the best fit
// gives geometry's Angle, MaxIndex, Support and Confidence, corners->rect and
// (through CSkwDet_RotatedPageBox) corners->page. rec must have been
// allocated for the image (EdgeFit_Alloc); its columnC array, when present,
// marks streak columns. Returns 0 (also when no page is found: found 0,
// Angle 0, MaxIndex -1), -9 for a missing record or an image that is not
// 1-bit, -1 when memory runs out.
EngineStatus CSkwDet_ScanEdges(EngineImage image, PageDetectSettings settings, uint8_t bkgLevel,
                               SkewGeometry* geometry, PageCorners* corners, EdgeFitRecord* rec);

// Builds the run tables for the two run lengths (dark and bright
// background), each held within PAGE_SCAN_MIN_RUN .. PAGE_SCAN_MAX_RUN.
void CSkwDet_BuildRunTables(int32_t darkRun, int32_t brightRun);
// Table lookups for background bit b (0 or 1) and the byte pair (u, v): the
// first start 0..7 of a page run within the 16-pixel window, and the last end
// (position - 8, 0..7) of one; 255 when there is none.
uint8_t CSkwDet_RunStart(int32_t b, uint8_t u, uint8_t v);
uint8_t CSkwDet_RunEnd(int32_t b, uint8_t u, uint8_t v);

// Left and right edge of row y into left[y] and right[y] (-2 when none);
// a row whose left entry is not -1 is left alone. streaks may be null. The
// run tables must have been built.
void CSkwDet_ScanRowEdges(const PageDetectSettings& settings, EngineImage image, uint8_t bkgLevel,
                          const int32_t* streaks, int32_t y, int32_t* left, int32_t* right);
// Top and bottom edge of column x into top[x] and bottom[x] for runs of run
// page pixels; top -2 (and bottom -2) when none, bottom stays -1 when only
// the top was found.
void CSkwDet_ScanColumnEdges(const PageDetectSettings& settings, EngineImage image, int32_t run,
                             uint8_t bkgLevel, int32_t x, int32_t* top, int32_t* bottom);
// Turns the edges of rows first, first + step ... last into the left and
// right point lists of rec (written from their start; at most their room).
// size is W - 2; lowExtent and highExtent the row scan's extents.
void CSkwDet_CollectRowEdgePoints(const PageDetectSettings& settings, int32_t first, int32_t last,
                                  int32_t step, int32_t size, int32_t lowExtent,
                                  int32_t highExtent, const int32_t* left, const int32_t* right,
                                  EdgeFitRecord* rec);
// The same over columns into the top and bottom lists; size is H - 2.
void CSkwDet_CollectColumnEdgePoints(const PageDetectSettings& settings, int32_t first,
                                     int32_t last, int32_t step, int32_t size, int32_t lowExtent,
                                     int32_t highExtent, const int32_t* top,
                                     const int32_t* bottom, EdgeFitRecord* rec);
