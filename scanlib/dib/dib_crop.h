// Crop-rectangle detection: the rectangle that holds a scanned page inside a
// scan that also shows the scanner's background.
//
//   GetCropRect       the rectangle, from edge maps or from the cheque search
//   CreateEdgeMap     edge votes of horizontal strips of the page
//   CreateTurnedEdgeMap  the same of the page turned a quarter counter-clockwise
//   FindCropEdges     left and right edge of an edge map
//   DibEdgeVotes      edge votes along one profile
//   DibGradientImage  Sobel gradient image of the cheque search
//   DibBestWindow     the brightest window of a size range along a profile
//
// Options as DibCropOptions of dib_api.h (0 means 7).
#pragma once

#include "scanlib/dib/dib.h"

#include <vector>

// 1 when a crop is due (the rectangle differs from the whole image), 0
// otherwise; the outputs are set once the search got as far as a rectangle.
int GetCropRect(HDIB hdib, int options, int* x, int* y, int* width, int* height);

// 8-bit gray map, one row per strip of height / 25 rows (at least 4), one
// pixel per column, 24 per edge vote (255 at most); null with error 58 when a
// projection fails. Carries the image's resolution.
HDIB CreateEdgeMap(HDIB hdib, int options);
// The edge map of the page turned a quarter counter-clockwise (as
// DIB_Rotate(hdib, -1) turns it), read from the page's columns in place: its
// rows are strips of the page's columns from the right edge leftward. Null
// with error 58 when the page cannot be read.
HDIB CreateTurnedEdgeMap(HDIB hdib, int options);
// Left and right edge columns of the map; false with error 58 when its
// projection fails.
bool FindCropEdges(HDIB map, int* left, int* right);
// Votes at each position of profile p (n values), counted from the left.
void DibEdgeVotes(const BYTE* p, int n, int options, int* votes);

// 8-bit gradient image of the same size; pixels below lowCut become 0. Only
// kind 0 (the larger of the weighted horizontal and vertical responses) is
// known. Null when out of memory or for blocks without pixel rows.
HDIB DibGradientImage(HDIB hdib, int kind, int lowCut);

// Tries windows from maxInches down to minInches in steps of 0.1 inch (each
// (int)(size x dpi + 0.5) long, at most n) at every start; the score is the
// sum inside minus the sum outside minus length x mean / 2.2. The first
// greatest score wins: [start, end) and the score. lengths, when given,
// receives the lengths tried.
double DibBestWindow(const BYTE* profile, int n, double dpi, double minInches, double maxInches, int* start,
                     int* end, std::vector<int>* lengths = nullptr);
