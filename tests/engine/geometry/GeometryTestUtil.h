// Helpers of the geometry-correction tests: a scratch folder removed on every
// way out, netpbm files written and read back so that ImageMagick and netpbm
// can check the modules' pages, the store set up for one side, and
// comparisons of pages.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "engine/core/base/AttributeStore.h"
#include "engine/core/base/EngineImage.h"
#include "engine/core/frame/ModuleRunner.h"
#include "support/TestImage.h"
#include "tests/support/scratch.h"
#include "tests/support/shell.h"

namespace geomtest {

using test_support::MakeImage;

// The scratch folder and shell runners of tests/support.
using testsupport::MustRun;
using testsupport::ScratchDir;

// Runs a shell command; its standard output (and error), the exit status in *status.
inline std::string Run(const std::string& command, int* status = nullptr) {
    return testsupport::RunCapture(command, status);
}

// Writes an engine image as PBM (1 bit; a set engine bit is white, a PBM 1
// black), PGM (8 bits) or PPM (colour; the engine's blue, green, red bytes
// as red, green, blue samples).
inline void WritePnm(const EngineImage& im, const std::string& path) {
    std::ofstream out(path, std::ios::binary);
    const char* magic = im.bits == 1 ? "P4" : (im.channels == 1 ? "P5" : "P6");
    out << magic << "\n" << im.width << " " << im.height << "\n";
    if (im.bits != 1) out << "255\n";
    for (int y = 0; y < im.height; ++y) {
        const uint8_t* r = im.rows[y];
        if (im.bits == 1) {
            std::vector<uint8_t> row((im.width + 7) / 8);
            for (size_t i = 0; i < row.size(); ++i) row[i] = static_cast<uint8_t>(~r[i]);
            out.write(reinterpret_cast<const char*>(row.data()), std::streamsize(row.size()));
        } else if (im.channels == 1) {
            out.write(reinterpret_cast<const char*>(r), im.width);
        } else {
            for (int x = 0; x < im.width; ++x) {
                const uint8_t* p = r + x * im.channels;
                char rgb[3] = {char(p[2]), char(p[1]), char(p[0])};
                out.write(rgb, 3);
            }
        }
    }
}

// Reads a binary PBM, PGM or PPM (maxval 255) into a new engine image in the
// engine's conventions; an empty owner when the file is not one.
inline ImageOwner ReadPnm(const std::string& path, int dpi = 300) {
    std::ifstream in(path, std::ios::binary);
    std::string magic;
    int w = 0, h = 0, maxval = 1;
    in >> magic >> w >> h;
    if (magic != "P4") in >> maxval;
    in.get();
    ImageOwner im;
    if (!in || w <= 0 || h <= 0 || maxval != (magic == "P4" ? 1 : 255)) return im;
    const int bits = magic == "P4" ? 1 : (magic == "P5" ? 8 : 24);
    const int channels = magic == "P6" ? 3 : 1;
    im = MakeImage(bits, channels, w, h, dpi, dpi);
    std::vector<uint8_t> row(bits == 1 ? (w + 7) / 8 : size_t(w) * channels);
    for (int y = 0; y < h; ++y) {
        in.read(reinterpret_cast<char*>(row.data()), std::streamsize(row.size()));
        uint8_t* r = im->rows[y];
        if (bits == 1) {
            for (size_t i = 0; i < row.size(); ++i) r[i] = static_cast<uint8_t>(~row[i]);
        } else if (channels == 1) {
            std::copy(row.begin(), row.end(), r);
        } else {
            for (int x = 0; x < w; ++x) {
                r[3 * x] = row[3 * x + 2];
                r[3 * x + 1] = row[3 * x + 1];
                r[3 * x + 2] = row[3 * x];
            }
        }
    }
    if (!in) im.reset();
    return im;
}

// Pixel bytes of (x, y): 1-bit images give 0 or 1.
inline int Pixel(const EngineImage& im, int x, int y, int channel = 0) {
    if (im.bits == 1) return (im.rows[y][x >> 3] >> (7 - (x & 7))) & 1;
    return im.rows[y][x * im.channels + channel];
}

// True when the pixels of the two images agree (sizes, kind, every pixel
// byte, padding bits of 1-bit rows aside).
inline bool SamePixels(const EngineImage& a, const EngineImage& b) {
    if (a.width != b.width || a.height != b.height || a.bits != b.bits || a.channels != b.channels)
        return false;
    for (int y = 0; y < a.height; ++y)
        for (int x = 0; x < a.width; ++x)
            for (int c = 0; c < (a.bits == 1 ? 1 : a.channels); ++c)
                if (Pixel(a, x, y, c) != Pixel(b, x, y, c)) return false;
    return true;
}

// Random bytes in every row of an image (stride bytes).
inline void FillRandom(EngineImage* im, uint32_t seed) {
    std::mt19937 rng(seed);
    for (int y = 0; y < im->height; ++y)
        for (int x = 0; x < im->stride; ++x) im->rows[y][x] = static_cast<uint8_t>(rng());
}

// A fresh store with the current side set and its "Image" stored.
inline void StoreSide(int front, const EngineImage& image) {
    Attr_FreeAll();
    Attr_ClearAll();
    Attr_SetCurrentSide(ATTR_STORE_PAGE, front);
    EngineImage copy;
    Image_Clear(&copy);
    ASSERT_EQ(Image_Duplicate(image, &copy), 0);
    ImageOwner owner(copy);
    ASSERT_EQ(GXN_PutOutputImage(front ? ATTR_STORE_FRONT_DATA : ATTR_STORE_BACK_DATA, GXN_IMAGE_KEY,
                                 owner.get()), 0);
    owner->rows = nullptr;
}

// A view of a stored image (rows owned by the store); empty when absent.
inline EngineImage StoredImage(int32_t store, const char* key = GXN_IMAGE_KEY) {
    EngineImage view;
    Image_Clear(&view);
    GXN_GetInputImage(store, key, &view);
    return view;
}

}  // namespace geomtest
