// Small image builders for the toolkit tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/core/base/EngineImage.h"
#include "engine/core/base/EngineRecords.h"

namespace toolkit_test {

// The leftmost pixel is the top bit of its byte: x = 10 is in byte 1, shifted down by 5.
// Coordinates are not checked.
inline int32_t Bit(const EngineImage& im, int32_t x, int32_t y) {
    return (im.rows[y][x >> 3] >> (7 - (x & 7))) & 1;
}

// Changes one bit and keeps its seven neighbours; for x = 10 the mask is 0x20.
inline void SetBit(EngineImage& im, int32_t x, int32_t y, int32_t v) {
    uint8_t m = static_cast<uint8_t>(0x80 >> (x & 7));
    if (v)
        im.rows[y][x >> 3] |= m;
    else
        im.rows[y][x >> 3] &= static_cast<uint8_t>(~m);
}

// Rows of '#' (black, bit 0) and '.' (white, bit 1); padding bits 0.
inline void MakeBitonal(ImageOwner& o, const std::vector<std::string>& rows, int32_t dpi = 300) {
    // The first row sets the width, so there must be at least one row and none may be shorter than
    // the first.
    int32_t h = static_cast<int32_t>(rows.size());
    int32_t w = static_cast<int32_t>(rows[0].size());
    Image_Alloc(o.get(), 1, 1, -1, w, h, dpi, dpi, 1);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) SetBit(*o, x, y, rows[y][x] != '#');
}

// px holds w * h values row by row, with no padding between rows.
inline void MakeGray(ImageOwner& o, int32_t w, int32_t h, const std::vector<uint8_t>& px,
                     int32_t dpi = 300) {
    Image_Alloc(o.get(), 8, 1, -1, w, h, dpi, dpi, 1);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) o->rows[y][x] = px[static_cast<size_t>(y) * w + x];
}

// The runs of one colour of a 1-bit image, row by row (v: 0 black, 1 white).
inline std::vector<BitRun> RunsOf(const EngineImage& im, int32_t v, std::vector<int32_t>* rowStart) {
    std::vector<BitRun> runs;
    // A row without runs keeps 0, which is also a valid index, so check the row of the run found
    // there.
    if (rowStart) rowStart->assign(im.height, 0);
    for (int32_t y = 0; y < im.height; ++y) {
        bool firstInRow = true;
        for (int32_t x = 0; x < im.width;) {
            if (Bit(im, x, y) != v) {
                ++x;
                continue;
            }
            int32_t s = x;
            while (x < im.width && Bit(im, x, y) == v) ++x;
            if (firstInRow && rowStart) (*rowStart)[y] = static_cast<int32_t>(runs.size());
            firstInRow = false;
            // The last column is inclusive: "##.#" gives black runs 0..1 and 3..3. Coordinates
            // must fit 16 bits.
            runs.push_back(BitRun{int16_t(y), int16_t(s), int16_t(x - 1), 0, 0});
        }
    }
    return runs;
}

}  // namespace toolkit_test
