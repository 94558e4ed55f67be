// Result propagation: moves the coordinate-bearing results of a page side
// (page detection, barcodes, colour objects, holes, text lines) through the
// same geometry change as its image, so that later modules and the page report
// still point at the right pixels.
//
//   Scale:       Results_ScalePage, Results_ScaleSide, Results_ScaleSides,
//                Results_ScaleTetragons, Results_ScaleAll
//   Shift:       Results_ShiftTetragons, Results_ShiftAll
//   Rotation:    Results_Deskew, Results_QuarterTurn
//
// Scaling takes the percentage as a double (new resolution x 100 / old), so
// that a change such as 300 to 200 dpi keeps its fraction: 66.67 percent, not
// 66, which would put the bottom of an A4 page about 23 pixels off. Integer
// fields are truncated after scaling, as integer division would; a percentage
// of 0 or below is refused (nothing changes). Every record pointer may be null.
#pragma once

#include <cstdint>

#include "engine/core/base/EngineRecords.h"

// ShiftX, ShiftY and the rotated size scaled.
void Results_ScalePage(double percent, SkewGeometry* geometry);
// a becomes a x 100 / percent, c and c_crop c x percent / 100; b stays.
void Results_ScaleSide(double percent, SideCurve* side);
void Results_ScaleSides(double percent, SideCurve* left, SideCurve* right, SideCurve* top, SideCurve* bottom);
// The page and use-page tetragons.
void Results_ScaleTetragons(double percent, PageDetectResults* page);
void Results_ShiftTetragons(double dx, double dy, PageDetectResults* page);

void Results_ScaleAll(double percent, PageDetectResults* page, BarcodeResults* barcodes,
                      ColorObjectList* objects, HolesInfo* holes, TextLineResults* lines);
void Results_ShiftAll(double dx, double dy, PageDetectResults* page, BarcodeResults* barcodes,
                      ColorObjectList* objects, HolesInfo* holes, TextLineResults* lines);

// After the image was deskewed with the page results' skew geometry.
void Results_Deskew(PageDetectResults* page, BarcodeResults* barcodes, ColorObjectList* objects,
                    HolesInfo* holes, TextLineResults* lines);
// After the image (width x height before the turn) was turned anticlockwise by
// 90 x turns degrees (1 to 3; others change nothing).
void Results_QuarterTurn(int32_t turns, int32_t width, int32_t height, PageDetectResults* page,
                         BarcodeResults* barcodes, ColorObjectList* objects, HolesInfo* holes,
                         TextLineResults* lines);
