// Helpers of the cleanup tests: colour pages drawn in code (paper with a
// smooth texture, ink blocks, coloured rectangles) in the engine's pixel
// layout, and the store of one side. Scratch folders, netpbm files and
// pixel comparisons come from the geometry tests' helpers.
#pragma once

#include <cmath>
#include <cstdint>
#include <random>

#include "engine/geometry/GeometryTestUtil.h"

namespace cleanuptest {

using geomtest::MakeImage;

struct Rgb {
    int r, g, b;
};

// Sets pixel (x, y) of an 8-bit or colour image (gray from the green value).
inline void Put(EngineImage& im, int x, int y, Rgb c) {
    uint8_t* p = im.rows[y] + x * im.channels;
    if (im.channels == 1) {
        p[0] = uint8_t(c.g);
        return;
    }
    p[0] = uint8_t(c.b);
    p[1] = uint8_t(c.g);
    p[2] = uint8_t(c.r);
}

inline Rgb Get(const EngineImage& im, int x, int y) {
    const uint8_t* p = im.rows[y] + x * im.channels;
    if (im.channels == 1) return Rgb{p[0], p[0], p[0]};
    return Rgb{p[2], p[1], p[0]};
}

inline void FillRect(EngineImage& im, int x0, int y0, int x1, int y1, Rgb c) {
    for (int y = std::max(y0, 0); y < std::min(y1, im.height); ++y)
        for (int x = std::max(x0, 0); x < std::min(x1, im.width); ++x) Put(im, x, y, c);
}

// Paper of the given colour with a smooth texture of about +-amplitude
// levels (two low-frequency waves) and pixel noise of +-noise levels.
inline void FillPaper(EngineImage& im, Rgb paper, double amplitude, int noise, uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> jitter(-noise, noise);
    for (int y = 0; y < im.height; ++y)
        for (int x = 0; x < im.width; ++x) {
            const double t = amplitude * 0.5 * (std::sin(x * 0.031 + 0.7) + std::cos(y * 0.023 + x * 0.011));
            auto level = [&](int base) { return std::clamp(int(std::lround(base + t)) + jitter(rng), 0, 255); };
            Put(im, x, y, Rgb{level(paper.r), level(paper.g), level(paper.b)});
        }
}

// Rows of "words": dark blocks of glyph height, seeded lengths and gaps.
// mask (optional, same size, 8-bit) gets 255 on every ink pixel.
inline void DrawText(EngineImage& im, int margin, int glyph, int pitch, Rgb ink, uint32_t seed,
                     EngineImage* mask = nullptr) {
    std::mt19937 rng(seed);
    for (int top = margin; top + glyph < im.height - margin; top += pitch) {
        int x = margin;
        while (x < im.width - margin) {
            const int word = 10 + int(rng() % 50);
            for (int gx = x; gx < std::min(x + word, im.width - margin); gx += 4)
                for (int y = top; y < top + glyph; ++y)
                    for (int k = 0; k < 2 && gx + k < im.width - margin; ++k) {
                        Put(im, gx + k, y, ink);
                        if (mask) mask->rows[y][gx + k] = 255;
                    }
            x += word + 8 + int(rng() % 12);
        }
    }
}

// A fresh store: current side front, the page-level keys given.
inline void FreshStore() {
    Attr_FreeAll();
    Attr_ClearAll();
    Attr_SetCurrentSide(ATTR_STORE_PAGE, 1);
}

inline void SetInt(int32_t store, const char* key, int32_t v) { Attr_SetInt(store, key, ATTR_PROPERTY, v); }
inline void SetDouble(int32_t store, const char* key, double v) { Attr_SetDouble(store, key, ATTR_PROPERTY, v); }

inline Tetragon WholeImage(const EngineImage& im) {
    return Tetragon{0, 0, double(im.width - 1), 0, 0, double(im.height - 1), double(im.width - 1),
                    double(im.height - 1)};
}

}  // namespace cleanuptest
