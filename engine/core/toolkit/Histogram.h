// Histogram.h: histograms inside a page tetragon, half-count quantiles, and
// the column analysis of a scanned test area.
//
//   Tetragon      Hist_InTetragon, Hist_InTetragonRGB
//   Quantiles     Hist_MedianFromBottom, Hist_MedianFromTop
//   Columns       Hist_Analyze, Hist_AllocColumnArrays, Hist_FreeColumnArrays
#pragma once

#include <cstdint>

#include "engine/core/base/EngineRecords.h"

// The health module's analysis record: the band and the columns to analyse
// (inclusive) in, the column statistics out.
struct HealthAnalysisRecord {
    int32_t topRow;
    int32_t bottomRow;
    int32_t leftColumn;
    int32_t rightColumn;
    int32_t imageWidth;
    int32_t leftMargin;
    int32_t rightMargin;
    int32_t columnCount;
    int32_t flaggedColumns;
    uint8_t minBright[3];  // per colour byte: blue, green, red (gray: the first)
    uint8_t maxBright[3];
};

// Per colour byte, per column: typical dark and bright levels and their
// smoothed course; one flag per column.
struct HistColumnArrays {
    int32_t width;
    uint8_t* dark[3];
    uint8_t* bright[3];
    uint8_t* smoothBright[3];
    uint8_t* smoothDark[3];
    int32_t* flags;
};

// 8-bit image; masks (null or without rows: unused) are 1-bit images of the
// page size: with mask1 a pixel counts only where its mask byte is 0xFF, with
// mask2 only where its mask byte is 0. step below 1 counts as 1.
void Hist_InTetragon(EngineImage image, Tetragon t, const EngineImage* mask1,
                     const EngineImage* mask2, int32_t step, int32_t histogram[256],
                     uint8_t* highest, uint8_t* lowest, uint8_t* mode);
// Per colour byte histograms; percentile levels over all bytes together.
void Hist_InTetragonRGB(EngineImage image, Tetragon t, int32_t step, double lowPercent,
                        double highPercent, uint8_t* high, uint8_t* low, uint8_t* mode);

int32_t Hist_MedianFromBottom(int32_t n, const int32_t* histogram, int32_t total);
int32_t Hist_MedianFromTop(int32_t n, const int32_t* histogram, int32_t total);

EngineStatus Hist_AllocColumnArrays(int32_t width, HistColumnArrays* arrays);
void Hist_FreeColumnArrays(HistColumnArrays* arrays);
// 8- or 24-bit image; split: the level between dark and bright (low byte).
EngineStatus Hist_Analyze(EngineImage image, int32_t split, HealthAnalysisRecord* rec);
