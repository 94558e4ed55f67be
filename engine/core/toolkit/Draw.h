// Drawing and region fills on engine images.
//
//   Lines, curves: Draw_LineY, Draw_CurveY, Draw_LineX, Draw_CurveX
//   Shapes:        Draw_Square, Draw_TetragonLines, Draw_SideCurves, Draw_CornerSquares,
//                  ProcessPage_DrawPageOutline
//   Fills:         Draw_FillDisc, Draw_FillRect, Draw_FillRectNoise, Tetra_Fill,
//                  Tetra_FillInside
//   Pixels:        Pixel_Compare
//
// Colours are given as red, green, blue: a colour pixel gets byte 2 = red,
// byte 1 = green, byte 0 = blue (a four-byte pixel keeps its fourth byte), an
// 8-bit pixel the red value, and a 1-bit pixel is set (white) when red is above
// 128. Everything is clipped to the image; nothing allocates.
//
// A line or curve is drawn with a half-width t: every column (for the Y forms)
// or row (X forms) of its range gets the band centre - t .. centre + t. With
// the extension flag the line continues beyond its range as a dotted line on
// every fourth column or row of the image.
#pragma once

#include <cstdint>

#include "engine/core/base/EngineImage.h"

// Side curves (SideCurve of the shared records) are drawn with their crop
// constant c_crop.

// y = trunc(a x + b) for columns max(x0, 0) .. min(x1, width) - 1.
void Draw_LineY(EngineImage* image, double a, double b, int32_t x0, int32_t x1, int32_t t, int red,
                int green, int blue, int extend);
// y = trunc(a x^2 + b x + c) likewise.
void Draw_CurveY(EngineImage* image, double a, double b, double c, int32_t x0, int32_t x1, int32_t t,
                 int red, int green, int blue, int extend);
// x = trunc(a y + b) for rows max(y0, 0) .. min(y1, height) - 1.
void Draw_LineX(EngineImage* image, double a, double b, int32_t y0, int32_t y1, int32_t t, int red,
                int green, int blue, int extend);
void Draw_CurveX(EngineImage* image, double a, double b, double c, int32_t y0, int32_t y1, int32_t t,
                 int red, int green, int blue, int extend);

// Columns x - h .. x + h and rows y - h .. y + h.
void Draw_Square(EngineImage* image, int32_t x, int32_t y, int32_t h, int red, int green, int blue);
// The four sides of the tetragon as straight lines of half-width t.
void Draw_TetragonLines(EngineImage* image, int32_t t, int red, int green, int blue, Tetragon tetragon);
// The four side curves with their crop constants, between the crop corners.
void Draw_SideCurves(EngineImage* image, int32_t t, int red, int green, int blue, SideCurve left,
                     SideCurve right, SideCurve top, SideCurve bottom, Tetragon crop);
// Squares of half size h + 1 at the rounded corners.
void Draw_CornerSquares(EngineImage* image, int32_t h, int red, int green, int blue, Tetragon tetragon);
// The page outline of the preview: green sides and magenta corner squares.
void ProcessPage_DrawPageOutline(EngineImage* image, int32_t rectangularisationDetected,
                                 SideCurve left, SideCurve right, SideCurve top, SideCurve bottom,
                                 Tetragon page, Tetragon crop);

// A disc of the diameter with optional noise amplitude per channel; 1-bit
// pixels are set when red is not 0.
void Draw_FillDisc(EngineImage* image, int32_t cx, int32_t cy, int32_t diameter, int red, int green,
                   int blue, int redNoise, int greenNoise, int blueNoise);
// The inclusive rectangle.
void Draw_FillRect(EngineImage* image, int32_t left, int32_t top, int32_t right, int32_t bottom, int red,
                   int green, int blue);
// The inclusive rectangle with colour bytes in array order (byte 0 first) and
// noise per byte; one zero noise value turns all noise off for colour images.
void Draw_FillRectNoise(EngineImage* image, int32_t left, int32_t top, int32_t right, int32_t bottom,
                        const uint8_t* colour, const uint8_t* noise);

// Every pixel of the tetragon.
void Tetra_Fill(EngineImage* image, Tetragon tetragon, int red, int green, int blue);
// The tetragon shrunk by 2 pixels at each end of every row, within the clip
// rectangle.
void Tetra_FillInside(EngineImage* image, Tetragon tetragon, int32_t clipLeft, int32_t clipTop,
                      int32_t clipRight, int32_t clipBottom, int red, int green, int blue);

// kind 3 (three bytes) or 1 (one byte): 1 when equal, 3 when any byte differs
// by at least the tolerance, else 2; -1 for another kind.
int32_t Pixel_Compare(int32_t kind, const uint8_t* p, const uint8_t* q, int32_t tolerance);
