// CSkwDetStreaks.h: streak columns of work images.
//
//   Deep images    CSkwDet_FindStreaksDeep, CSkwDet_SmoothStreakColumns,
//                  CSkwDet_VerifyStreaks (CSkwDetStreaks.cpp)
//   1-bit images   StreakEntry, CSkwDet_FindStreaksBitonal (CSkwDetStreaksBitonal.cpp)
#pragma once

#include <cstdint>

#include "engine/geometry/pagedetect/CSkwDet.h"

// Marks the columns from left to before width - right that carry a streak
// in a band of bandRows rows under the top offset (top array) and over the
// bottom offset (bottom array); both ends with the columns marked in both.
// A column belongs to a streak when its band is uniform (its values span at
// most 3 x threshold) and its mean, smoothed over three columns, lies more
// than threshold from the background level of stats; runs of such columns
// at most maxWidth wide are streaks. bandRows is held within 1 .. the rows
// inside the offsets. Every array holds image.width entries and is cleared
// first. Returns 0; -9 for a bad image, offsets that leave no column or row,
// or a missing array; -1 when memory runs out.
EngineStatus CSkwDet_FindStreaksDeep(EngineImage image, int32_t left, int32_t right, int32_t top,
                                     int32_t bottom, int32_t bandRows, int32_t threshold,
                                     int32_t maxWidth, const BkgCornerStats* stats, int32_t* both,
                                     int32_t* topMarks, int32_t* bottomMarks);

// Every entry of marks from first to before end becomes 1 when at least two
// of the seven entries centred on it (those inside 0 .. width - 1) were 1,
// else 0. sums is work room of width entries.
void CSkwDet_SmoothStreakColumns(int32_t first, int32_t end, int32_t width, int32_t* sums,
                                 int32_t* marks);

// A streak column of a 1-bit work image.
enum StreakKind : int32_t {
    STREAK_LIGHT = 0,        // a light line
    STREAK_DARK_WIDE = 1,    // a dark line about two pixels wide
    STREAK_DARK_THIN = 2,    // a dark line one pixel wide
    STREAK_DARK_SECOND = 3,  // a thin dark line found by the second search
};

struct StreakEntry {
    int32_t column;
    int32_t kind;       // StreakKind
    int32_t classSum;   // the sum of its seven segment classes
};

// The searches of CSkwDet_FindStreaksBitonal, as a mask.
enum StreakSearch : int32_t {
    STREAK_SEARCH_LINES = 1,    // solid dark lines one or two pixels wide
    STREAK_SEARCH_BROKEN = 2,   // broken dark lines and light lines
    STREAK_SEARCH_ALL = 3,
};

// Lists the streak columns of a 1-bit image (a set bit white) into entries,
// at most capacity of them (below 0 counts as 0), sorted by column; *count
// is how many. searches picks the searches (StreakSearch); percent is the
// share of a segment's white and line pixels that a wide line must cover
// ("CSkewDetect.perc_packed_height_for_streak"). Columns within three of the
// sides (one for the second search) are not examined. Returns 0; -9 for an
// image that is not a valid 1-bit image or a missing list or count (*count
// 0); -1 when the quarter-turned copy cannot be made.
EngineStatus CSkwDet_FindStreaksBitonal(EngineImage image, int32_t searches, int32_t percent,
                                        int32_t capacity, StreakEntry* entries, int32_t* count);

// Drops the dark streaks of *entries that are true edges: a column c (8 ..
// width - 8) of the 1-bit image bitonal counts a row where it is black and
// white pixels lie within three columns on both sides; the row is an edge
// row when the values of image (the side image, the same size: 24-bit any
// channel, 8-bit its level, 1-bit 0 for black and 255 for white) four
// columns beyond those white pixels differ by more than threshold. An
// entry goes when more than a quarter of the rows count and the edge rows
// exceed percent of them. Light streaks are kept. The list keeps its order.
// Returns 0, or -9 for images that do not match or a missing list.
EngineStatus CSkwDet_VerifyStreaks(EngineImage bitonal, EngineImage image, int32_t threshold,
                                   int32_t percent, StreakEntry* entries, int32_t* count);
