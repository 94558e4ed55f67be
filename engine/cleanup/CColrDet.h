// CColrDet.h: colour detection: its settings and results records and entry
// points as the frame and its wrapper (engine/core/modules/CColrDetWrapper.cpp)
// use them.
//
//   CColrDet_Enable, CColrDet_LoadSettings, CColrDet_DetectColor,
//   CColrDet_Decide, CColrDet_SaveResults
//
// Entries answer 0 or a negative module code.
#pragma once

#include <cstdint>

#include "engine/core/base/EngineRecords.h"

struct ColorDetectSettings {
    int32_t clusterDistance;        // colour-cube neighbourhood of cluster growing (1..2 used)
    int32_t maxClusters;            // the "no cluster" label; clusters get 2 .. maxClusters - 1
    int32_t stepInside;             // margin inside the page, 1/300 inch
    int32_t minBackgroundPercent;   // share the largest cluster needs to be the background
    int32_t largeColorPercent;      // share of one colour cluster that decides at once
    int32_t minClassCount;          // least pixels (at 300 dpi) of a white or black reference
    int32_t fringeRadius;           // around dark clusters and streaks, halved before use
    int32_t darkThreshold;          // a cluster below it in all channels is black
    double largeColorThreshold;     // score threshold of large colour areas (corrected)
    double smallColorThreshold;     // score threshold of small colour objects (corrected)
    int32_t darkGray;               // fringe test levels, lowered by 12 before use
    int32_t lightGray;
    int32_t minNeighborSupport;     // kept in the record only
    int32_t horzStreaks;            // rows removed at most per cluster
    int32_t vertStreaks;            // columns removed at most per cluster
    int32_t horzStreakThreshold;    // a row with more pixels of a cluster is a streak
    int32_t vertStreakThreshold;
    int32_t channelDiffThreshold;   // gray-versus-colour margin
    int32_t brightnessThreshold;    // all three means above 256 minus it: white
    int32_t edgeStrength;           // channel step of an edge, raised by a fifth before use
    int32_t maxArea;                // area normaliser of the score
    int32_t colorMaxBrightnessDiff; // kept in the record only
    int32_t colorMaxDarknessDiff;   // kept in the record only
    int32_t colorMaxChannelDiff;    // kept in the record only
    int32_t scoreMultiplier;        // block threshold factor
    int32_t smallObjects;           // 1: the small threshold decides too
    int32_t dropColorBackground;    // 0: a colour background alone makes the page colour
};

// Content codes of ColorDetectResults::content.
enum ColorContent : int32_t {
    COLOR_CONTENT_NONE = 1,
    COLOR_CONTENT_BACKGROUND = 3,
    COLOR_CONTENT_AT_ONCE = 4,   // one colour cluster holds a large share
    COLOR_CONTENT_LARGE = 5,
    COLOR_CONTENT_SMALL = 6,
};

// The score of a page decided at once.
constexpr double COLOR_SCORE_AT_ONCE = 9999.0;

struct ColorDetectResults {
    int32_t foundBackground;       // 1 when the largest cluster is the background
    int32_t colorBackground;       // 1 when that background is a colour
    int32_t content;               // ColorContent
    double score;
    int32_t contentConfidence;     // 0..100
    int32_t backgroundConfidence;  // 0..100
};

// enabled 1 when colour detection runs on the current side (its data store);
// a gray input with colour choice 1 sets "output_image_color_format" to
// bitonal there instead. 0 or a store status.
EngineStatus CColrDet_Enable(int32_t store, int32_t* enabled);

// Fills the record from the store given; jpeg 1 selects the JPEG radius and
// dark threshold (jpeg 0 lets "CColrDet.JpegImageFormat" choose). The two
// thresholds are corrected by the aggressiveness keys; max clusters is kept
// within 3..255. The first store error ends it.
EngineStatus CColrDet_LoadSettings(int32_t store, ColorDetectSettings* settings, int32_t jpeg);

// Analyses the page inside the tetragon and decides its content. -3, -4, -5
// for bad resolutions, size or stride (results cleared); -1 without memory or
// for a degenerate colour-background plane (content confidence 0, score
// 9999, no decision). Images below 24 bits are no colour (content 1).
EngineStatus CColrDet_DetectColor(EngineImage image, Tetragon page, const ColorDetectSettings* settings,
                                  ColorDetectResults* results);

// The content decision from the score and the corrected thresholds (the
// second stage of CColrDet_DetectColor).
void CColrDet_Decide(const ColorDetectSettings& settings, ColorDetectResults* results);

// Writes the results and the output colour format into the store given. The
// first store error ends it.
EngineStatus CColrDet_SaveResults(int32_t store, const ColorDetectResults* results);
