// Pages of the colour-layer tests, made in code: paper with lines of glyph-
// like strokes in a few inks, and a photograph-like block of smooth colour
// with texture.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstdint>
#include <vector>

#include "engine/core/base/EngineImage.h"

namespace layerstest {

struct Ink { uint8_t red, green, blue; };

// Inks of the text lines, in turn: near black, dark blue, red.
inline const std::vector<Ink>& ThreeInks() {
    static const std::vector<Ink> inks = {{25, 22, 28}, {30, 45, 150}, {185, 30, 35}};
    return inks;
}

struct ColourPage {
    int32_t width = 1240, height = 1754, dpi = 300;
    Ink paper = {246, 244, 238};
    std::vector<Ink> inks = ThreeInks();
    // The photograph: left, top, right, bottom (exclusive); none when right is 0.
    int32_t photo[4] = {620, 300, 1100, 760};
    int32_t margin = 80;
    // When above 0: the photograph cut into four by paper gutters this wide.
    int32_t gutter = 0;
    // When above 0: only a frame this wide along the photograph's edges.
    int32_t frame = 0;
    // A photograph of random colour blocks of 12 pixels (a busy picture)
    // in place of the smooth one.
    bool blocks = false;
};

inline bool InPhoto(const ColourPage& p, int32_t x, int32_t y) {
    if (p.photo[2] <= 0 || x < p.photo[0] || x >= p.photo[2] || y < p.photo[1] || y >= p.photo[3]) return false;
    const int32_t cx = (p.photo[0] + p.photo[2]) / 2, cy = (p.photo[1] + p.photo[3]) / 2;
    if (p.frame > 0 && x >= p.photo[0] + p.frame && x < p.photo[2] - p.frame && y >= p.photo[1] + p.frame &&
        y < p.photo[3] - p.frame)
        return false;
    return p.gutter <= 0 || (std::abs(x - cx) >= p.gutter / 2 && std::abs(y - cy) >= p.gutter / 2);
}

// Glyph strokes: cells of 18 x 26 pixels, each holding two or three bars
// 3 pixels wide (verticals, a top or middle bar), words of 3 to 8 cells.
inline bool GlyphInk(int32_t x, int32_t y, int32_t line) {
    const int32_t cell = x / 18, cx = x % 18, cy = y;
    const uint32_t h = uint32_t(cell * 2654435761u + uint32_t(line) * 40503u);
    if ((h >> 7) % 6 == 0) return false;   // word gap
    const int shape = int((h >> 3) % 5);
    const bool left = cx >= 2 && cx < 5, right = cx >= 11 && cx < 14;
    const bool top = cy < 3 && cx >= 2 && cx < 14, mid = cy >= 12 && cy < 15 && cx >= 2 && cx < 14;
    const bool bottom = cy >= 23 && cx >= 2 && cx < 14;
    switch (shape) {
    case 0: return left || right || mid;
    case 1: return left || top || bottom;
    case 2: return left || right || top;
    case 3: return (cx >= 7 && cx < 10) || top;
    default: return left || mid || bottom;
    }
}

// The page in engine pixel order (blue, green, red), 3 channels.
inline void Render(const ColourPage& p, EngineImage* im) {
    Image_Alloc(im, 24, 3, -1, p.width, p.height, p.dpi, p.dpi, 0);
    constexpr int32_t kPitch = 50, kGlyph = 26;
    for (int32_t y = 0; y < p.height; ++y) {
        uint8_t* row = im->rows[y];
        const int32_t line = (y - p.margin) / kPitch, inLine = (y - p.margin) % kPitch;
        for (int32_t x = 0; x < p.width; ++x) {
            uint8_t* px = row + 3 * size_t(x);
            // Paper with a little scanner noise.
            const int noise = int((uint32_t(x) * 73856093u ^ uint32_t(y) * 19349663u) % 5) - 2;
            int r = p.paper.red + noise, g = p.paper.green + noise, b = p.paper.blue + noise;
            if (InPhoto(p, x, y) && p.blocks) {
                uint32_t hash = (uint32_t(x / 12) * 2654435761u) ^ (uint32_t(y / 12) * 40503u);
                hash ^= hash >> 13;
                hash *= 2246822519u;
                r = int(hash >> 16 & 255), g = int(hash >> 8 & 255), b = int(hash & 255);
            } else if (InPhoto(p, x, y)) {
                const double u = double(x - p.photo[0]) / (p.photo[2] - p.photo[0]);
                const double v = double(y - p.photo[1]) / (p.photo[3] - p.photo[1]);
                // Smooth colour, texture and grain, as a photograph has.
                const int grain = int((uint32_t(x) * 2246822519u ^ uint32_t(y) * 3266489917u) >> 27) - 16;
                r = int(60 + 150 * u + 45 * std::sin(x * 0.05) * std::cos(y * 0.07)) + grain;
                g = int(90 + 120 * v + 40 * std::sin((x + y) * 0.03)) - grain;
                b = int(200 - 140 * u * v + 35 * std::cos(x * 0.11 - y * 0.04)) + grain / 2;
            } else if (!p.inks.empty() && y >= p.margin && y < p.height - p.margin && x >= p.margin &&
                       x < p.width - p.margin && inLine < kGlyph && GlyphInk(x - p.margin, inLine, line) &&
                       !(x >= p.photo[0] - 20 && x < p.photo[2] + 20 && y >= p.photo[1] - 20 &&
                         y < p.photo[3] + 20 && p.photo[2] > 0)) {
                const Ink& ink = p.inks[size_t(line) % p.inks.size()];
                r = ink.red + noise;
                g = ink.green + noise;
                b = ink.blue + noise;
            }
            px[0] = uint8_t(std::clamp(b, 0, 255));
            px[1] = uint8_t(std::clamp(g, 0, 255));
            px[2] = uint8_t(std::clamp(r, 0, 255));
        }
    }
}

}  // namespace layerstest
