// The page the engine toolkit benchmarks run on: an A4 sheet scanned at
// 300 dpi (2480 x 3508 pixels) with text-like strokes, as an engine image.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <random>

constexpr int kEnginePageWidth = 2480, kEnginePageHeight = 3508;

#include "engine/core/base/EngineImage.h"

// Light paper with dark text-like strokes, optionally sprinkled with specks,
// at 300 dpi: any depth and channel count the engine takes.
inline EngineImage BenchTextPageImage(int bits, int channels, uint32_t seed, bool specks) {
  EngineImage im;
  Image_Clear(&im);
  if (Image_Alloc(&im, bits, channels, -1, kEnginePageWidth, kEnginePageHeight, 300, 300, 0) != 0) std::abort();
  std::mt19937 g(seed);
  for (int y = 0; y < kEnginePageHeight; ++y) {
    uint8_t* r = im.rows[y];
    const bool textRow = (y / 12) % 3 == 0;
    for (int i = 0; i < im.stride; ++i) {
      const bool ink = (textRow && g() % 7 == 0) || (specks && g() % 997 == 0);
      if (bits == 1)
        r[i] = ink ? static_cast<uint8_t>(specks ? (g() | 0x81) : g()) : 0xFF;
      else
        r[i] = static_cast<uint8_t>(ink ? 20 + g() % 40 : 230 + g() % 20);
    }
  }
  return im;
}
