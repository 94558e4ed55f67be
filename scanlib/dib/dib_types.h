// Pixel-type numbers of bitmaps (TWAIN numbering). The record layouts of
// packed bitmaps (BITMAPINFOHEADER, RGBQUAD) come with <windows.h>.
#pragma once

#include <windows.h>

#if __has_include("twain.h")
#include "twain.h"
#else
enum : uint16_t {
  TWPT_BW = 0,
  TWPT_GRAY = 1,
  TWPT_RGB = 2,
  TWPT_PALETTE = 3,
  TWPT_CMY = 4,
  TWPT_CMYK = 5,
};
#endif
