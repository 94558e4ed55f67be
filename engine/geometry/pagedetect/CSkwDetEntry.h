// CSkwDetEntry.h: the steps of page detection's working entry
// (CSkwDet.cpp); the entry itself, CSkwDet_DetectPage, and the background
// test CSkwDet_MatchScannerBkg are declared in CSkwDet.h.
//
//   CSkwDet_SampleStep, CSkwDet_OutputGeometry
#pragma once

#include <cstdint>

#include "engine/core/base/EngineRecords.h"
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
