// ColorEdges.h: the colour-edge map of colour-object detection.
//
//   ColorEdges_Mark   marks both pixels of every neighbouring pair whose colours differ
//
// Two neighbouring pixels differ when one of their colour channels (the one
// gray value of a gray page) differs by more than COLOR_EDGE_STEP. On a page
// mostly of one paper colour only the pixels of other colours are compared,
// each with its 8 neighbours; otherwise every pixel is compared with 4 of
// them (right, down-left, down, down-right), so that each neighbouring pair
// is compared once. Either way a pair counts only when its compared pixel
// lies inside the page's row range less a pixel at the left and two at the
// right, away from the image's border rows and columns.
//
// The plain form walks the compared pixels one by one. The packed form
// (SSE2) tests the pairs of a row pair four pixels at a time: a pair counts
// when it differs and one of its pixels may be compared (8 neighbours) or
// its first pixel may (4 neighbours), which marks the same pixels; on paper
// it tests only the groups of 32 pixels near a compared one
// (Cpu_LimitForms in CpuFeatures.h chooses the form).
#pragma once

#include <cstdint>

#include "engine/core/base/EngineImage.h"

// Channel difference (channel units) above which two pixels differ.
constexpr int32_t COLOR_EDGE_STEP = 32;
// The value of a marked pixel in the edge map.
constexpr uint8_t COLOR_EDGE_MARK = 255;

// Marks the colour edges of image (8-bit gray, or colour of 3 or 4 channels
// whose fourth byte is not compared) into edges, an 8-bit image of the
// image's size that the caller has zeroed: 255 at both pixels of every
// differing pair that counts, then 0 in the border rows and columns.
// first and last: per row the page's first and last column
// (TETRA_NO_FIRST and TETRA_NO_LAST for rows without page). paper, when
// not null, selects the paper mode: per row paperWords 32-bit words (at
// least width / 32 rounded up), bit x % 32 of word x / 32 set for the
// pixels of the paper colour, which are not compared. 0; -9 for a missing
// argument, too few paper words, an image of another kind or an edge map of
// another size; -1 when the packed form's rows cannot be allocated (edges
// then unchanged).
EngineStatus ColorEdges_Mark(EngineImage image, const int32_t* first, const int32_t* last, const uint32_t* paper,
                             int32_t paperWords, EngineImage* edges);
