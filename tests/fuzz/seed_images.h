// Small bitmaps for the seeds of the scanning library's readers: each depth
// and pixel type the writers take, filled with a pattern so that the coders
// have runs and edges to work on.
#pragma once

#include <windows.h>

#include "scanlib/dib/dib.h"

namespace fuzz {

struct SeedBitmap {
  int depth;
  int pixelType;
  const char* name;
};
constexpr SeedBitmap kSeedBitmaps[] = {
    {1, TWPT_BW, "bw"}, {8, TWPT_GRAY, "gray"}, {8, TWPT_PALETTE, "palette"}, {24, TWPT_RGB, "rgb"}};

// A new width x height bitmap of the kind with diagonal stripes; null when it
// cannot be made. The caller frees it with DibFree.
inline HDIB PatternBitmap(const SeedBitmap& kind, int width, int height) {
  HDIB h = DibCreate(kind.depth, width, height, kind.pixelType);
  auto* bmi = h ? static_cast<BITMAPINFOHEADER*>(GlobalLock(h)) : nullptr;
  if (!bmi) return h;
  BYTE* bits = reinterpret_cast<BYTE*>(bmi) + DibBitsOffset(bmi);
  DWORD stride = (DWORD)(((uint64_t)kind.depth * width + 31) / 32 * 4);
  for (int y = 0; y < height; y++)
    for (DWORD x = 0; x < stride; x++) bits[(size_t)y * stride + x] = (BYTE)(((x + y) / 3) % 4 == 0 ? 0 : 0xFF - x);
  GlobalUnlock(h);
  return h;
}

}  // namespace fuzz
