// Row and pixel readers: any bitmap row as 8-bit gray levels, as one 8-bit
// channel, or as red-green-blue triples.
//
//   DibGrayOf, DibGrayOfRow24, DibHueOf  the gray weights, a colour row's
//                                   gray and the hue channel
//   DibRowReaderFor, DibReadRow, DibRowInPlace
//                                   a reader chosen once per (bitmap, channel)
//   DibReadRowGray, DibReadRowChannel, DibReadRowRGB
//   DibReadPixelGray, DibReadPixelChannel, DibReadPixelRGB
//
// Channels: 0 gray, 1 red, 2 green, 3 blue, 4 colourfulness (largest minus
// smallest of red, green, blue), 5 hue. Bitonal and gray bitmaps read their
// gray level on channels 1 to 3 and 0 on channels 4 and 5.
//
// Colour samples are inverted for CMY and CMYK. CMY pixels hold cyan,
// magenta, yellow in that order (byte or 16-bit sample 0 is cyan); with black,
// red = 255 - min(255, cyan + black). 16-bit samples reduce to 8 bits with a
// carry that runs along the row, so a row's mean level is kept. 16-bit RGB
// pixels read as 5-5-5. Blocks holding compressed transfer data read nothing.
#pragma once

#include "scanlib/dib/dib.h"

#include <memory>

enum DibChannel { kChanGray = 0, kChanRed = 1, kChanGreen = 2, kChanBlue = 3, kChanColorful = 4, kChanHue = 5 };

// gray = (6882 R + 23593 G + 2293 B) >> 15; the weights add up to 32768.
inline int DibGrayOf(int red, int green, int blue) { return (6882 * red + 23593 * green + 2293 * blue) >> 15; }
// out[x] = DibGrayOf of the n blue-green-red triples at bgr (a 24-bit row),
// several pixels at a time where the processor allows.
void DibGrayOfRow24(const BYTE* bgr, int n, BYTE* out);
// Hue scaled to 0..255 (red-dominant 0..85, green 42..127, blue 127..212).
int DibHueOf(int red, int green, int blue);

struct DibRowReader;
typedef void (*DibRowReadFn)(const DibRowReader& reader, int row, BYTE* out);

// A reader bound to one locked bitmap and one channel; tests on the colour
// table are made once when it is chosen.
struct DibRowReader {
  DibRowReadFn read = nullptr;
  const BITMAPINFOHEADER* bmi = nullptr;
  int channel = 0;
  int width = 0;
  int depth = 0;
  bool cmy = false;                  // inverted samples (CMY, CMYK)
  bool graySamples = false;          // 16-bit gray levels
  BYTE lut[256] = {};                // level or channel byte of each table entry
  int g0 = 0, g1 = 0;                // gray of entries 0 and 1 (1-bit)
  std::unique_ptr<BYTE[]> scratch;   // 3 x width bytes when the reader needs RGB
};

// Fills reader; false when its scratch row cannot be allocated.
bool DibRowReaderFor(const BITMAPINFOHEADER* bmi, int channel, DibRowReader* reader);
// Rows outside the bitmap read as zeros.
void DibReadRow(const DibRowReader& reader, int row, BYTE* out);
// The row itself where the reader would copy it unchanged (8-bit levels
// through an identity table), so that a caller may read it in place; else
// null (read it with DibReadRow).
const BYTE* DibRowInPlace(const DibRowReader& reader, int row);

// One-off readers (choose a reader when reading many rows).
void DibReadRowGray(const BITMAPINFOHEADER* bmi, int row, BYTE* out);
void DibReadRowChannel(const BITMAPINFOHEADER* bmi, int row, BYTE* out, int channel);
// Red, green, blue per pixel: 3 x width bytes.
void DibReadRowRGB(const BITMAPINFOHEADER* bmi, int row, BYTE* out);

void DibReadPixelRGB(const BITMAPINFOHEADER* bmi, int x, int row, BYTE rgb[3]);
void DibReadPixelGray(const BITMAPINFOHEADER* bmi, int x, int row, BYTE* gray);
void DibReadPixelChannel(const BITMAPINFOHEADER* bmi, int x, int row, int channel, BYTE* value);
