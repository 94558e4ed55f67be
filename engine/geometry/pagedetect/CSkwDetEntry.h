// CSkwDetEntry.h: page detection's working entry and its steps
// (CSkwDetEntry.cpp). The module's public names in CSkwDet.h,
// CSkwDet_DetectPage and CSkwDet_MatchScannerBkg, answer with these once
// the module replaces its stand-in.
//
//   CSkwDet_DetectSides, CSkwDet_MatchBkgColour
//   CSkwDet_SampleStep, CSkwDet_OutputGeometry
#pragma once

#include <cstdint>

#include "engine/core/frame/EngineRecords.h"
#include "engine/core/toolkit/EdgeFit.h"
#include "engine/geometry/pagedetect/CSkwDet.h"

// Margin of the page-colour histogram and of the background ring, pixels.
constexpr int32_t PAGE_COLOR_MARGIN = 24;
// Samples the page-colour histogram aims at.
constexpr int32_t PAGE_COLOR_TARGET_SAMPLES = 2000;
// Bins per channel of the page-colour histogram.
constexpr int32_t PAGE_COLOR_BINS = 32;

// The sampling step that leaves about target samples in the tetragon moved in
// by margin: sqrt(w h / target) truncated (integer division first), at least
// 1; 1 when the tetragon is narrower or lower than 2 margin.
int32_t CSkwDet_SampleStep(Tetragon t, int32_t margin, int32_t target);

// The angle and output geometry of one side once its page is known: the
// angle taken (the content angle when it was used), the skew set with the
// preset rotation, the whole image kept when the side failed or no crop is
// wanted, and the filler bands restored when no crop is wanted and they are
// to be kept. rec is the side's edge record, other the other side's (may be
// null). *image may grow back by the bands. The page record's tetragons,
// *pageCopy (may be null) and the results' Page, UsePage and crop tetragons
// move with the restored bands only when the restoration succeeded.
void CSkwDet_OutputGeometry(const PageDetectSettings& settings, EngineImage* image,
                            PageDetectResults* results, PageCorners* page, Tetragon* pageCopy,
                            int32_t failed, EdgeFitRecord* rec, const EdgeFitRecord* other);

// Detects the page of side 1 and, with mode MODULE_BOTH_SIDES, of side 2
// (front first; the sides are then reconciled); with MODULE_ONE_SIDE the
// second-side arguments are never read (may be null). Fills each side's
// results: angle and output box, page and crop tetragons, restored bands,
// page colour, scanner background and side curves. The images may be cut,
// scaled or rectified and grown back by their bands; the caller owns them.
// orient may be null. Returns 0, -9 for a missing argument, or the first
// negative status of a side's detection, the colour histogram or the
// background ring (results written until then stay).
EngineStatus CSkwDet_DetectSides(int32_t mode, const OrientSettings* orient, PageDetectSettings* s1,
                                 EngineImage* image1, PageDetectResults* r1, PageDetectSettings* s2,
                                 EngineImage* image2, PageDetectResults* r2);

// 1 when the page colour cannot be told from the scanner background in the
// results (the runner then switches background fill off): always unless the
// background is dark and even (every median below 128 - margin, every range
// below twice the margin); then 1 only when the colour lies inside the
// background's range (with more than 32 ring samples its min and max
// widened by a quarter of the margin, else the median +- the margin), the
// levels mapped through the gamma table when one was loaded. Null records
// give 1.
int32_t CSkwDet_MatchBkgColour(const SBkgDetSettings* settings, ColorBGR colour,
                               const PageDetectResults* results);
