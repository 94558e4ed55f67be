// AdvancedClarity.h: speck and dot-matrix classification of a plane's first
// 1-bit result, and the contrast level that lets the specks drop out.
//
//   Entry            CBinarize_AdvancedClarity
//   Classification   CBinarize_ClassifySpecks, CBinarize_CountSpeckBlocks
//   Dot matrix       CBinarize_DotMatrixScore, CBinarize_DotMatrixBands
//   Levels           CBinarize_TextMask, CBinarize_MaskContrastHistogram,
//                    CBinarize_TextLossLevel
//
// 1-bit images: a set bit is white, a clear bit black, leftmost pixel in the
// most significant bit. Distances read from the settings are in 1/200 inch
// and become pixels as value x resolution / 200.
#pragma once

#include <cstdint>

#include "engine/cleanup/binarize/CBinarize.h"

struct OrientSettings;

// Page classes of the speck classification.
enum SpeckClass : int32_t {
    SPECK_CLASS_CLEAN = 0,
    SPECK_CLASS_SMALL = 1,             // small specks
    SPECK_CLASS_LARGE = 2,             // large specks
    SPECK_CLASS_DOT_MATRIX_SMALL = 3,  // small specks on a dot-matrix page
    SPECK_CLASS_DOT_MATRIX_LARGE = 4,  // large specks on a dot-matrix page
};

constexpr int32_t CLARITY_LEVELS = 256;   // contrast distributions, one entry per rise

// Advanced clarity of one plane. planeResult is the plane's first 1-bit
// result (the converter at brightness 0), smoothed the plane it was made
// from (both of the plane's size); t the working tetragon; pictureMask (0
// marks pictures) and bkgMask (1 marks scanner background) are optional
// (null or without rows). On a page of small or large specks that is not
// dot-matrix print, *contrastLevel is raised as far as the allowed text loss
// permits (never above settings->maxContrast); otherwise it is left as it is.
// *speckClass, when not null, gets the page's SpeckClass. orient may be null
// (text is then found by text lines alone); it is read, never changed.
// Returns 0, -9 for images of the wrong depth or size, -1 without memory, or
// the failing status of text finding.
EngineStatus CBinarize_AdvancedClarity(const BinarizeSettings* settings, const OrientSettings* orient,
                                       EngineImage plane, EngineImage smoothed, Tetragon t,
                                       const EngineImage* pictureMask, const EngineImage* bkgMask,
                                       EngineImage planeResult, int32_t* contrastLevel,
                                       int32_t* speckClass);

// Classifies the whitened first result w (1-bit) of a page of which
// picturePercent percent is picture. speckMask must be an empty record; for
// every class but 3 it gets a 1-bit image of w's size that is 0 exactly at
// the specks removed at full or half resolution (the caller frees it). The
// three scores are -1 when not computed. A page with at most one
// non-picture block is class 0 with scores -1 and no mask (a full-bleed
// photograph is no speckled page). Block_Step below 1 counts as 1. Returns
// 0, -9 for a w that is not 1-bit, -1 without memory.
EngineStatus CBinarize_ClassifySpecks(const BinarizeSettings* settings, EngineImage w,
                                      int32_t picturePercent, EngineImage* speckMask,
                                      int32_t* smallScore, int32_t* largeScore,
                                      int32_t* dotMatrixScore, int32_t* speckClass);

// Whitens the isolated specks of image (1-bit, in place) and counts the
// blocks of Block_Step x Block_Step pixels holding at least Min_Speck_Count
// of them; a block of Speck_Line_Min or more specks lined up within
// Speck_Spread in one direction (a dotted rule) is not counted. *count is 0
// on failure. Returns 0, -9 for an image that is not 1-bit, -1 without memory.
EngineStatus CBinarize_CountSpeckBlocks(const BinarizeSettings* settings, EngineImage* image,
                                        int32_t* count);

// The dot-matrix score of a 1-bit page: the bands score of horizontal lines
// when it is above threshold, else that of vertical lines. A negative value
// is a failing status (-1 without memory, -9 for an image that is not 1-bit).
int32_t CBinarize_DotMatrixScore(const BinarizeSettings* settings, EngineImage image,
                                 int32_t threshold);

// The number of dot-matrix line bands of a 1-bit page that have a matching
// band in a neighbouring strip: vertical 0 looks at horizontal lines in
// vertical strips, 1 at vertical lines (rows and columns exchanged). Settings
// that give no strip or no line height score 0. Negative on failure, as above.
int32_t CBinarize_DotMatrixBands(const BinarizeSettings* settings, EngineImage image,
                                 int32_t vertical);

// The text of the whitened first result w as a new 1-bit mask of w's size
// (mask must be an empty record; black marks text components): the
// characters the orientation classifier accepts when Text_By_Auto_Orientation
// is on and orient is given, else (or when the classifier accepts too few)
// the components of the text lines of at least minCompSize pixels. Returns 0,
// -9 for a w that is not 1-bit or larger than the run builder takes, -1
// without memory, or the classifier's or the line finder's failing status.
EngineStatus CBinarize_TextMask(EngineImage w, const BinarizeSettings* settings,
                                const OrientSettings* orient, int32_t minCompSize,
                                EngineImage* mask);

// Cumulative distribution (percent, integer) of the local rise of the plane
// at the black pixels of mask, on every step-th row inside t (three rows in
// from its top and bottom) and every step-th byte inside each row's range
// (one byte in from its ends). The rise of a pixel is the largest amount by
// which a pixel of its 7 x 7 window is brighter, at least 0. All zero when
// nothing was counted. step below 1 counts as 1. Returns 0, or -9 when plane
// (8-bit) and mask (1-bit) differ in size or depth.
EngineStatus CBinarize_MaskContrastHistogram(EngineImage plane, EngineImage mask, Tetragon t,
                                             int32_t step,
                                             int32_t cumulative[CLARITY_LEVELS]);

// The contrast level to which level can rise when at most allowedLoss more
// percent of the text distribution may fall below it, moved back down over
// levels that drop no further specks. A level outside 0..255 is returned as
// it is.
int32_t CBinarize_TextLossLevel(const int32_t text[CLARITY_LEVELS],
                                const int32_t specks[CLARITY_LEVELS], int32_t allowedLoss,
                                int32_t level);
