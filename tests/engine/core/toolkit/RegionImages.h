// Small helpers for the toolkit tests: image making, pixel access, random
// fixtures and binary PNM files for the netpbm and ImageMagick cross-checks.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

#include "engine/core/base/EngineImage.h"
#include "support/TestImage.h"
#include "tests/support/scratch.h"

namespace tt {

using test_support::MakeImage;

// The leftmost pixel sits in the highest bit of its byte: x = 10 reads byte 1, shifted right by 5.
// Neither x nor y is checked, so both must lie inside the image.
inline int Bit(const EngineImage& im, int x, int y) { return (im.rows[y][x >> 3] >> (7 - (x & 7))) & 1; }
// For x = 10 the mask is 0x20 in byte 1. Only that bit changes, so pixels can be written in any
// order.
inline void PutBit(EngineImage& im, int x, int y, int v) {
    uint8_t m = uint8_t(0x80 >> (x & 7));
    if (v)
        im.rows[y][x >> 3] |= m;
    else
        im.rows[y][x >> 3] &= uint8_t(~m);
}
// A 24-bit image may have three or four channels, so the step between pixels comes from channels
// and not from bits. The result has no meaning for 1-bit images.
inline int PixelSize(const EngineImage& im) { return im.bits == 8 ? 1 : im.channels; }
// The returned bytes are writable even through a const image, because the row pointers lead to
// storage outside the struct.
inline uint8_t* Px(const EngineImage& im, int x, int y) { return im.rows[y] + size_t(x) * PixelSize(im); }

// Fills pixel bytes (1-bit: each bit) with random values; padding stays 0.
inline void FillRandom(EngineImage& im, uint32_t seed, int whitePercent = 50) {
    // The standard fixes the mt19937 sequence, so one seed gives the same fixture on every
    // platform.
    std::mt19937 g(seed);
    for (int y = 0; y < im.height; ++y) {
        if (im.bits == 1) {
            // The draw runs from 0 to 99, so 0 percent gives all black and 100 percent all white.
            for (int x = 0; x < im.width; ++x) PutBit(im, x, y, int(g() % 100) < whitePercent);
        } else {
            const int n = im.width * PixelSize(im);
            for (int i = 0; i < n; ++i) im.rows[y][i] = uint8_t(g());
        }
    }
}

// 1-bit image from text rows of '0' (black) and '1' (white).
inline void FromText(ImageOwner& img, const std::vector<std::string>& rows) {
    // The image must already be allocated as 1-bit and be at least as large as the text. Any
    // character other than '1' clears its pixel.
    for (size_t y = 0; y < rows.size(); ++y)
        for (size_t x = 0; x < rows[y].size(); ++x) PutBit(*img, int(x), int(y), rows[y][x] == '1');
}

// Compares pixels; colourOnly leaves the fourth byte of four-byte pixels out.
inline bool SamePixels(const EngineImage& a, const EngineImage& b, bool colourOnly = false) {
    // The shapes must agree first, since the loops index b with a's dimensions. Resolution is not
    // compared.
    if (a.width != b.width || a.height != b.height || a.bits != b.bits || a.channels != b.channels) return false;
    for (int y = 0; y < a.height; ++y)
        for (int x = 0; x < a.width; ++x) {
            if (a.bits == 1) {
                if (Bit(a, x, y) != Bit(b, x, y)) return false;
            } else {
                const int n = colourOnly ? std::min(PixelSize(a), 3) : PixelSize(a);
                for (int c = 0; c < n; ++c)
                    if (Px(a, x, y)[c] != Px(b, x, y)[c]) return false;
            }
        }
    return true;
}

inline std::string TempPath(const std::string& name) {
    return testsupport::ProcessScratchDir("toolkit") + "/" + name;
}

// PBM (1-bit, 1 = black in the file), PGM (8-bit) or PPM (colour, RGB order).
inline bool WritePnm(const EngineImage& im, const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    // Four-channel colour is also written as P6, and its fourth byte is dropped below.
    const char* magic = im.bits == 1 ? "P4" : (im.channels == 1 ? "P5" : "P6");
    std::fprintf(f, "%s\n%d %d\n", magic, im.width, im.height);
    // P4 has no maximum value in its header; an extra line there would be read as pixels.
    if (im.bits != 1) std::fprintf(f, "255\n");
    for (int y = 0; y < im.height; ++y) {
        if (im.bits == 1) {
            // The engine's set bit is white and PBM's is black, so every byte is inverted. A row
            // takes whole bytes: 10 pixels need 2.
            for (int i = 0; i < (im.width + 7) / 8; ++i) std::fputc(uint8_t(~im.rows[y][i]), f);
        } else if (im.channels == 1) {
            std::fwrite(im.rows[y], 1, size_t(im.width), f);
        } else {
            for (int x = 0; x < im.width; ++x) {
                const uint8_t* p = Px(im, x, y);
                // Memory holds blue, green, red, so the bytes go out in reverse.
                std::fputc(p[2], f);
                std::fputc(p[1], f);
                std::fputc(p[0], f);
            }
        }
    }
    std::fclose(f);
    return true;
}

// Reads P4, P5 or P6 into a fresh image (bits as the file's).
inline bool ReadPnm(const std::string& path, ImageOwner& out) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    char magic[3] = {};
    int w = 0, h = 0, maxv = 1;
    // The width of 2 leaves room for the terminator in magic. A header with a comment line fails
    // here, as '#' is not a number.
    if (std::fscanf(f, "%2s %d %d", magic, &w, &h) != 3) {
        std::fclose(f);
        return false;
    }
    std::string m = magic;
    if (m != "P4" && std::fscanf(f, "%d", &maxv) != 1) {
        std::fclose(f);
        return false;
    }
    // Exactly one whitespace byte ends the header. Skipping more could swallow pixel bytes that
    // happen to look like spaces.
    std::fgetc(f);
    const int bits = m == "P4" ? 1 : (m == "P5" ? 8 : 24);
    const int ch = m == "P6" ? 3 : 1;
    Image_Alloc(out.get(), bits, ch, -1, w, h, 300, 300, 1);
    bool ok = true;
    for (int y = 0; y < h && ok; ++y) {
        if (bits == 1) {
            for (int i = 0; i < (w + 7) / 8; ++i) out->rows[y][i] = uint8_t(~std::fgetc(f));
        } else if (ch == 1) {
            ok = std::fread(out->rows[y], 1, size_t(w), f) == size_t(w);
        } else {
            for (int x = 0; x < w; ++x) {
                uint8_t* p = Px(*out, x, y);
                p[2] = uint8_t(std::fgetc(f));
                p[1] = uint8_t(std::fgetc(f));
                p[0] = uint8_t(std::fgetc(f));
            }
        }
    }
    std::fclose(f);
    return ok;
}

// Zero means the shell ran the command and it succeeded.
inline int Run(const std::string& cmd) { return std::system(cmd.c_str()); }

}  // namespace tt
