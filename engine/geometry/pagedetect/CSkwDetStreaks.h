// CSkwDetStreaks.h: streak columns of deep work images (CSkwDetStreaks.cpp).
//
//   CSkwDet_FindStreaksDeep, CSkwDet_SmoothStreakColumns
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
