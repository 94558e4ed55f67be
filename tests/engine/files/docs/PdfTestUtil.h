// Helpers of the document tests: pages made in code, PNM files of them for
// the outside comparers, and PDF text probes.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "engine/core/EngineImage.h"
#include "engine/files/FilesTestUtil.h"

namespace doctest {

// An owned engine image released at scope exit.
struct Page {
    EngineImage im;
    Page() { Image_Clear(&im); }
    ~Page() { Image_Free(&im); }
    Page(const Page&) = delete;
    Page& operator=(const Page&) = delete;
};

// A page with content: 1-bit text-like bars, dots and a frame; 8-bit and
// 24-bit smooth gradients with blocks of solid colour.
inline void MakePage(Page* p, int32_t bits, int32_t width, int32_t height, int32_t dpi) {
    int32_t channels = bits == 24 ? 3 : 1;
    Image_Alloc(&p->im, bits, channels, -1, width, height, dpi, dpi, 1);
    for (int32_t y = 0; y < height; ++y) {
        uint8_t* row = p->im.rows[y];
        for (int32_t x = 0; x < width; ++x) {
            bool ink = (x < 20 || y < 20 || x >= width - 20 || y >= height - 20) ||
                       ((y / 24) % 3 == 0 && (x / 7) % 9 != 0 && x > 100 && x < width - 100 &&
                        ((x * 7 + y * 3) % 23) > 2) ||
                       ((x * 131 + y * 71) % 997 == 0);
            if (bits == 1) {
                if (!ink) row[x / 8] |= uint8_t(0x80 >> (x % 8));
            } else if (bits == 8) {
                row[x] = ink ? 20 : uint8_t(128 + 100 * x / width);
            } else {
                uint8_t* px = row + 3 * x;
                bool block = (x / 300 + y / 300) % 4 == 1;
                px[0] = ink ? 10 : block ? 200 : uint8_t(255 * x / width);        // blue
                px[1] = ink ? 10 : block ? 40 : uint8_t(255 * y / height);        // green
                px[2] = ink ? 10 : block ? 30 : uint8_t(200 - 150 * x / width);   // red
            }
        }
    }
}

// A photo-like colour page: smooth gradients in every channel.
inline void MakeSmoothColour(Page* p, int32_t width, int32_t height, int32_t dpi) {
    Image_Alloc(&p->im, 24, 3, -1, width, height, dpi, dpi, 0);
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x) {
            uint8_t* px = p->im.rows[y] + 3 * x;
            double dx = x - width / 2.0, dy = y - height / 3.0;
            px[0] = uint8_t(255 * x / width);
            px[1] = uint8_t(255 * y / height);
            px[2] = uint8_t(128 + 120 * std::exp(-(dx * dx + dy * dy) / (2.0 * width * width / 9)));
        }
}

// The page as binary PGM (1-bit and gray) or PPM (colour).
inline void WritePnm(const std::string& path, const EngineImage& im) {
    FILE* f = std::fopen(path.c_str(), "wb");
    bool colour = im.bits == 24;
    std::fprintf(f, "%s\n%d %d\n255\n", colour ? "P6" : "P5", im.width, im.height);
    std::vector<uint8_t> row(size_t(im.width) * (colour ? 3 : 1));
    for (int32_t y = 0; y < im.height; ++y) {
        for (int32_t x = 0; x < im.width; ++x) {
            const uint8_t* r = im.rows[y];
            if (im.bits == 1) row[size_t(x)] = (r[x / 8] & (0x80 >> (x % 8))) ? 255 : 0;
            else if (im.bits == 8) row[size_t(x)] = r[x];
            else for (int c = 0; c < 3; ++c) row[size_t(3 * x + c)] = r[size_t(im.channels * x + 2 - c)];
        }
        std::fwrite(row.data(), 1, row.size(), f);
    }
    std::fclose(f);
}

inline std::string Text(const std::vector<uint8_t>& b) { return std::string(b.begin(), b.end()); }

inline int Count(const std::string& hay, const std::string& needle) {
    int n = 0;
    for (size_t at = hay.find(needle); at != std::string::npos; at = hay.find(needle, at + 1)) ++n;
    return n;
}

// A number printed by an outside tool after a label, e.g. PSNR or AE.
inline double Metric(const std::string& command) {
    std::string out = filestest::Run(command);
    return std::atof(out.c_str());
}

}  // namespace doctest
