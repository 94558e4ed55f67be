// Region statistics inside a tetragon and the BMP dump.
#include "engine/core/toolkit/Region.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/core/toolkit/Geom.h"
#include "engine/core/base/Mem.h"

namespace {

// Converting a double outside the integer range is undefined, so values are held to plus or minus
// 1e9. NaN fails the first comparison and gives the lower bound. The bounds also leave room for
// the small additions and subtractions callers make.
int32_t TruncClamp(double v) {
    if (!(v > -1e9)) return -1000000000;
    if (!(v < 1e9)) return 1000000000;
    return int32_t(v);
}

}  // namespace

// Finds the most frequent colour inside the tetragon after moving it inwards by the margin. Each
// channel is split into n bins, sampled pixels are counted per bin combination, and the centre of
// the fullest bin is returned as blue, green, red. ENGINE_OK does not prove that colourOut was
// written: 1-bit images and areas with nothing to count leave it alone, so the caller should
// preset it.
EngineStatus Hist_ColorCubeInTetragon(EngineImage image, Tetragon t, double marginFactor, int32_t step,
                                      int32_t n, uint8_t* colourOut) {
    if (colourOut == nullptr || !Image_IsValid(image)) return Engine_Error(ENGINE_BAD_ARGUMENT);
    if (image.bits == 1) return ENGINE_OK;
    if (image.bits != 8 && image.bits != 24) return Engine_Error(ENGINE_NO_MEMORY);
    // n outside 1..256 would give a bin width of 0.
    if (n < 1 || n > 256) return Engine_Error(ENGINE_BAD_ARGUMENT);
    // The margin moves the tetragon inwards; a negative one (or none at all)
    // is no margin this function takes.
    if (!(marginFactor >= 0.0)) return Engine_Error(ENGINE_BAD_ARGUMENT);
    if (step < 1) step = 1;
    const bool colour = image.bits == 24;
    // Bin width in levels: n = 16 gives 16. With n = 10 the width is 25 and level 255 would land
    // in bin 10, which the bin function pulls back to 9.
    const int32_t w = 256 / n;
    // A colour cube grows with the third power of n; n = 256 needs 16,777,216 counters, or 64 MB.
    const size_t binCount = colour ? size_t(n) * n * n : size_t(n);
    int32_t* bins = static_cast<int32_t*>(Mem_Calloc(binCount, sizeof(int32_t)));
    if (bins == nullptr) return Engine_Error(ENGINE_NO_MEMORY);

    // The margin is given in pixels at 300 dpi and converted to the image's resolution: 30 at 200
    // dpi becomes 20.
    const int32_t m = TruncClamp(image.xDpi * marginFactor / 300.0);
    Tetragon q = t;
    Tetra_Offset(m, &q);  // on failure q stays as it was
    // Rows run from the higher top corner to the lower bottom corner, but stay m pixels away from
    // the image's edges. y1 itself is excluded.
    const int32_t y0 = TruncClamp(std::max(double(m), std::min(q.tlY, q.trY)));
    const int32_t y1 = TruncClamp(std::min(double(image.height - m), std::max(q.blY, q.brY)));
    const int px = colour ? image.channels : 1;
    // A value's bin; n not dividing 256 leaves the top values one bin too far.
    auto bin = [&](int v) { return std::min(v / w, n - 1); };
    for (int32_t y = std::max(y0, 0); y < std::min(y1, image.height); y += step) {
        int32_t first, last;
        Tetra_RowRange(y, q, &first, &last);
        // x0 and x1 are both inclusive. A row the tetragon misses ends with x0 > x1 and counts
        // nothing.
        const int32_t x0 = std::max({first, m, 0});
        const int32_t x1 = std::min({last, image.width - m - 1, image.width - 1});
        const uint8_t* r = image.rows[y];
        for (int32_t x = x0; x <= x1; x += step) {
            const uint8_t* p = r + size_t(x) * px;
            // The bins form a three-digit number in base n, red first. With n = 16, red 200, green
            // 100 and blue 50 fall in bins 12, 6 and 3, giving (12 x 16 + 6) x 16 + 3 = 3171.
            const size_t k = colour ? (size_t(bin(p[2])) * n + bin(p[1])) * n + bin(p[0]) : size_t(bin(p[0]));
            ++bins[k];
        }
    }
    size_t best = 0;
    int32_t bestCount = 0;
    for (size_t k = 1; k < binCount; ++k)  // bin 0 (all indices 0) never wins
        if (bins[k] > bestCount) {
            bestCount = bins[k];
            best = k;
        }
    Mem_Free(&bins);
    // Either no pixel was sampled or all of them fell in bin 0.
    if (bestCount == 0) return ENGINE_OK;
    if (colour) {
        // Takes the index apart in the same digit order: 3171 gives 12, 6 and 3 again, and the bin
        // centres are 200, 104 and 56.
        colourOut[2] = uint8_t(int32_t(best / (size_t(n) * n)) * w + w / 2);
        colourOut[1] = uint8_t(int32_t(best / n % n) * w + w / 2);
        colourOut[0] = uint8_t(int32_t(best % n) * w + w / 2);
    } else {
        colourOut[0] = colourOut[1] = colourOut[2] = uint8_t(int32_t(best) * w + w / 2);
    }
    return ENGINE_OK;
}

// Builds a gray histogram of the offset tetragon and reads three levels from it: the low and high
// ones that cut off the given percentages at each end, and the most frequent one. With no pixels
// sampled the outputs stay at 0, 255 and 0.
EngineStatus Hist_InOffsetTetragon(EngineImage image, Tetragon t, double distance, int32_t step,
                                   int32_t lowPercent, int32_t highPercent, int32_t* lowOut,
                                   int32_t* highOut, int32_t* modeOut) {
    if (lowOut == nullptr || highOut == nullptr || modeOut == nullptr || !Image_IsValid(image))
        return Engine_Error(ENGINE_BAD_ARGUMENT);
    *lowOut = 0;
    *highOut = 255;
    *modeOut = 0;
    if (step < 1) step = 1;
    Tetragon q = t;
    Tetra_Offset(distance, &q);
    int64_t hist[256] = {};
    const int32_t top = TruncClamp(std::min(q.tlY, q.trY));
    const int32_t bottom = TruncClamp(std::max(q.blY, q.brY));
    const int px = image.bits == 8 ? 1 : image.channels;
    // The last three rows before the bottom are left out, and the column loop likewise stops short
    // of the right end.
    for (int32_t y = std::max(top, 0); y < std::min(bottom - 3, image.height); y += step) {
        int32_t first, last;
        Tetra_RowRange(y, q, &first, &last);
        first = std::max(first, 0);
        last = std::min(last, image.width - 1);
        const uint8_t* r = image.rows[y];
        for (int32_t x = first; x < last - 3; x += step) {
            int v;
            if (image.bits == 1)
                v = (r[x >> 3] >> (7 - (x & 7))) & 1 ? 255 : 0;
            else if (image.bits == 8)
                v = r[x];
            else {
                // The weights add up to 16, so white gives exactly 255 and v always fits the
                // histogram. Blue 50, green 100, red 200 gives 1800 / 16 = 112.
                const uint8_t* p = r + size_t(x) * px;
                v = (11 * p[1] + 3 * p[2] + 2 * p[0]) / 16;
            }
            ++hist[v];
        }
    }
    int64_t total = 0;
    for (int64_t c : hist) total += c;
    if (total == 0) return ENGINE_OK;
    // Done in 64 bits because 30 million pixels times 100 already exceeds 32 bits. Of 1000 pixels,
    // 5 percent sets a limit of 50.
    const int64_t lowLimit = total * lowPercent / 100, highLimit = total * highPercent / 100;
    int64_t run = 0;
    for (int v = 0; v < 256; ++v) {
        run += hist[v];
        // The count must exceed the limit, so 0 percent gives the darkest level present, while 100
        // percent is never exceeded and keeps the default.
        if (run > lowLimit) {
            *lowOut = v;
            break;
        }
    }
    run = 0;
    for (int v = 255; v >= 0; --v) {
        run += hist[v];
        if (run > highLimit) {
            *highOut = v;
            break;
        }
    }
    // The strict comparison lets the darkest level win a tie.
    int mode = 0;
    for (int v = 1; v < 256; ++v)
        if (hist[v] > hist[mode]) mode = v;
    *modeOut = mode;
    return ENGINE_OK;
}

// ---------------------------------------------------------------------------
// BMP dump
// ---------------------------------------------------------------------------

EngineStatus File_WriteBytes(const void* data, size_t size, FILE* file) {
    if (file == nullptr || (size && data == nullptr)) return Engine_Error(ENGINE_BAD_ARGUMENT);
    return std::fwrite(data, 1, size, file) == size ? ENGINE_OK : Engine_Error(ENGINE_SHORT_WRITE);
}

namespace {

// Stores the low byte first, as BMP requires, whatever the byte order of the processor.
void Put16(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}

void Put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

}  // namespace

// Writes header, palette and rows in that order. The 256-entry gray palette is written for colour
// images too, and the pixel offset accounts for it.
EngineStatus Image_WriteBmpFile(const char* path, EngineImage image) {
    if (path == nullptr || !Image_IsValid(image)) return Engine_Error(ENGINE_BAD_ARGUMENT);
    const int64_t w = image.width, h = image.height;
    int64_t rowBytes, rowSize;
    // rowBytes is what is copied from the image, rowSize the same padded to a multiple of 4. A
    // width of 10 gives 2 and 4 bytes at 1 bit, 10 and 12 at 8 bits, 30 and 32 in colour.
    if (image.bits == 1) {
        rowBytes = (w + 7) / 8;
        rowSize = ((w + 7) / 8 + 3) / 4 * 4;
    } else if (image.bits == 8) {
        rowBytes = w;
        rowSize = (w + 3) / 4 * 4;
    } else {
        rowBytes = 3 * w;
        rowSize = (3 * w + 3) / 4 * 4;
    }
    const uint32_t paletteEntries = image.bits == 1 ? 2 : 256;
    const int64_t offset = 54 + 4 * int64_t(paletteEntries);
    const int64_t fileSize = offset + h * rowSize;
    // The header holds the file size in 32 bits, so the sum is made in 64 bits and checked before
    // the file is created.
    if (fileSize > 0xFFFFFFFFll) return Engine_Error(ENGINE_BAD_ARGUMENT);

    uint8_t head[54] = {};
    head[0] = 'B';
    head[1] = 'M';
    Put32(head + 2, uint32_t(fileSize));
    Put32(head + 10, uint32_t(offset));
    Put32(head + 14, 40);
    Put32(head + 18, uint32_t(w));
    Put32(head + 22, uint32_t(h));
    Put16(head + 26, 1);
    Put16(head + 28, uint32_t(image.bits));
    Put32(head + 34, uint32_t(h * rowSize));
    // Dots per inch to pixels per metre: 300 dpi gives 11811.
    Put32(head + 38, uint32_t(int32_t(image.xDpi * 39.37 + 0.5)));
    Put32(head + 42, uint32_t(int32_t(image.yDpi * 39.37 + 0.5)));
    Put32(head + 50, paletteEntries);

    uint8_t palette[256 * 4];
    if (image.bits == 1) {
        std::memset(palette, 0, 4);
        std::memset(palette + 4, 255, 4);
    } else {
        for (uint32_t i = 0; i < 256; ++i) {
            palette[4 * i] = palette[4 * i + 1] = palette[4 * i + 2] = uint8_t(i);
            palette[4 * i + 3] = 0;
        }
    }

    FILE* f = std::fopen(path, "wb");
    if (f == nullptr) return Engine_Error(ENGINE_CANNOT_CREATE);
    // The zeroed buffer serves every row; copies never reach the padding, so it stays zero.
    uint8_t* row = static_cast<uint8_t*>(Mem_Calloc(size_t(rowSize), 1));
    if (row == nullptr) {
        std::fclose(f);
        return Engine_Error(ENGINE_NO_MEMORY);
    }
    EngineStatus rc = File_WriteBytes(head, sizeof head, f);
    if (rc == ENGINE_OK) rc = File_WriteBytes(palette, 4 * paletteEntries, f);
    // A positive height in the header means bottom row first. The loop ends at the first failed
    // write.
    for (int64_t y = h - 1; y >= 0 && rc == ENGINE_OK; --y) {
        const uint8_t* s = image.rows[y];
        // Four-byte pixels are packed to three by dropping the last byte.
        if (image.bits == 24 && image.channels == 4) {
            for (int64_t x = 0; x < w; ++x) std::memcpy(row + 3 * x, s + 4 * x, 3);
        } else {
            std::memcpy(row, s, size_t(rowBytes));
        }
        rc = File_WriteBytes(row, size_t(rowSize), f);
    }
    Mem_Free(&row);
    // Closing flushes buffered data and can reveal a failed write; an earlier error keeps
    // precedence.
    if (std::fclose(f) != 0 && rc == ENGINE_OK) rc = Engine_Error(ENGINE_SHORT_WRITE);
    return rc;
}
