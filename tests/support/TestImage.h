// TestImage.h: engine images for the tests. They are held in the engine's
// own owner (ImageOwner), so a test releases every image on every way out.
//
//   MakeImage         a zeroed image of the given kind and size
//   TurnedClockwise   an image turned by quarter turns in memory, as ImageMagick's -rotate turns it
#pragma once

#include <cstdlib>
#include <cstring>

#include "engine/core/base/EngineImage.h"

namespace test_support {

// A zeroed image; the test aborts when it cannot be allocated (a fixture
// that is not there would only make every later check meaningless).
inline ImageOwner MakeImage(int bits, int channels, int width, int height, int xDpi = 300, int yDpi = 300,
                            int minStride = -1) {
    ImageOwner image;
    if (Image_Alloc(image.get(), bits, channels, minStride, width, height, xDpi, yDpi, 1) != 0) std::abort();
    return image;
}

// The image turned clockwise by turns quarter turns (any count; 1-, 8-, 24-
// and 32-bit), pixel for pixel as ImageMagick's -rotate 90, 180 and 270 turn
// it, so that a page rendered once can be had in every turn without a tool
// run. The padding bits of 1-bit rows are white (set), as a PBM read gives.
inline ImageOwner TurnedClockwise(const EngineImage& src, int turns) {
    turns = ((turns % 4) + 4) % 4;
    const int w = src.width, h = src.height;
    const int tw = turns % 2 ? h : w, th = turns % 2 ? w : h;
    ImageOwner out = MakeImage(src.bits, src.channels, tw, th, turns % 2 ? src.yDpi : src.xDpi,
                               turns % 2 ? src.xDpi : src.yDpi);
    if (src.bits == 1)
        for (int y = 0; y < th; ++y) std::memset(out->rows[y], 0xFF, size_t(out->stride));
    const int bytes = src.bits == 1 ? 0 : src.bits / 8;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            int tx = x, ty = y;
            if (turns == 1) tx = h - 1 - y, ty = x;
            else if (turns == 2) tx = w - 1 - x, ty = h - 1 - y;
            else if (turns == 3) tx = y, ty = w - 1 - x;
            if (src.bits == 1) {
                const bool white = (src.rows[y][x >> 3] >> (7 - (x & 7))) & 1;
                if (!white) out->rows[ty][tx >> 3] &= uint8_t(~(0x80 >> (tx & 7)));
            } else {
                std::memcpy(out->rows[ty] + size_t(tx) * bytes, src.rows[y] + size_t(x) * bytes, size_t(bytes));
            }
        }
    return out;
}

}  // namespace test_support
