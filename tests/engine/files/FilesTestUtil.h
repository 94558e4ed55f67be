// Helpers of the image file tests: images made in code, scratch paths, file
// bytes and running the outside tools (ImageMagick, netpbm, libtiff tools,
// exiftool) that check what the codecs write.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "engine/core/base/EngineImage.h"
#include "engine/files/codecs/ImageFiles.h"
#include "engine/files/codecs/MetadataCodec.h"
#include "tests/support/scratch.h"
#include "tests/support/shell.h"

namespace filestest {

// A scratch folder private to this test process, removed at exit (tests/support).
inline std::string TempDir() { return testsupport::ProcessScratchDir("engine-files"); }

// A scratch path unique to the running test.
inline std::string TempPath(const std::string& name) {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string base = std::string(info->test_suite_name()) + "_" + info->name();
    for (char& c : base)
        if (c == '/') c = '_';
    return TempDir() + "/" + base + "_" + name;
}

inline std::vector<uint8_t> ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

inline void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// The shell runners of tests/support.
using testsupport::MustRun;

// Runs a shell command; returns its standard output (and error), sets *status.
inline std::string Run(const std::string& command, int* status = nullptr) {
    return testsupport::RunCapture(command, status);
}

// Number of differing pixels between two image files, from ImageMagick.
inline long PixelsDiffering(const std::string& a, const std::string& b) {
    int rc = 0;
    std::string out = Run("/usr/bin/compare -metric AE '" + a + "' '" + b + "' null:", &rc);
    return std::strtol(out.c_str(), nullptr, 10) + (rc > 1 ? 1000000 : 0);
}

// An engine image released at scope exit: the engine's ImageOwner, with im
// naming its record. It stays where it is made (no moves).
struct Image : ImageOwner {
    EngineImage& im = **this;
    Image() = default;
    Image(int32_t bits, int32_t channels, int32_t width, int32_t height, int32_t dpi = 300) {
        EXPECT_EQ(Image_Alloc(get(), bits, channels, -1, width, height, dpi, dpi, 1), 0);
    }
    Image(Image&&) = delete;
    uint8_t* row(int y) const { return im.rows[y]; }
};

// A colour test picture: every pixel differs from its neighbours.
inline void PaintColour(EngineImage& im) {
    for (int y = 0; y < im.height; ++y)
        for (int x = 0; x < im.width; ++x) {
            uint8_t* p = im.rows[y] + size_t(x) * im.channels;
            p[0] = uint8_t(x * 7 + y * 3);
            p[1] = uint8_t(x * 2 + y * 11 + 40);
            p[2] = uint8_t(255 - x * 5 - y);
        }
}

inline void PaintGray(EngineImage& im) {
    for (int y = 0; y < im.height; ++y)
        for (int x = 0; x < im.width; ++x) im.rows[y][x] = uint8_t(x * 9 + y * 5);
}

// A bilevel picture: a checker of 3-pixel cells with a diagonal.
inline void PaintBilevel(EngineImage& im) {
    for (int y = 0; y < im.height; ++y)
        for (int x = 0; x < im.width; ++x) {
            bool white = ((x / 3 + y / 3) % 2 == 0) && x != y;
            uint8_t& b = im.rows[y][x / 8];
            if (white) b |= uint8_t(0x80 >> (x % 8));
            else b &= uint8_t(~(0x80 >> (x % 8)));
        }
}

// True when two images hold the same pixels (width bytes compared per row).
inline bool SamePixels(const EngineImage& a, const EngineImage& b) {
    if (a.width != b.width || a.height != b.height || a.bits != b.bits) return false;
    for (int y = 0; y < a.height; ++y)
        for (int x = 0; x < a.width; ++x) {
            if (a.bits == 1) {
                int m = 0x80 >> (x % 8);
                if ((a.rows[y][x / 8] & m) != (b.rows[y][x / 8] & m)) return false;
            } else if (a.bits == 8) {
                if (a.rows[y][x] != b.rows[y][x]) return false;
            } else {
                const uint8_t* p = a.rows[y] + size_t(x) * a.channels;
                const uint8_t* q = b.rows[y] + size_t(x) * b.channels;
                if (p[0] != q[0] || p[1] != q[1] || p[2] != q[2]) return false;
            }
        }
    return true;
}

// Reads a file through the file layer into `out`; returns the status.
inline EngineStatus ReadFile(const std::string& path, EngineImage* out, int32_t channels = 4,
                             int32_t page = 0, int32_t* count = nullptr) {
    char message[2000] = "";
    int32_t pages = 0;
    out->channels = channels;
    return ReadImageFromFileByType(path.c_str(), out, page, count ? count : &pages, nullptr, 0,
                                   message, sizeof message);
}

// A value a row accepts, written the way the reader prints it.
inline std::string SampleMetadataValue(const MetadataLabelRow& row) {
    const int count = row.maxCount ? row.maxCount : 0;
    switch (row.type) {
    case TIFF_TYPE_ASCII: {
        if (count == 0) return "free text, any length";
        std::string v;
        for (int i = 0; i < count - 1; ++i) v += char('A' + i % 26);
        return v;
    }
    case TIFF_TYPE_SHORT: {
        int n = count ? count : 3;
        std::string v;
        for (int i = 0; i < n; ++i) v += (i ? ", " : "") + std::to_string(100 * (i + 1) + row.tag % 7);
        return v;
    }
    case TIFF_TYPE_RATIONAL:
    case TIFF_TYPE_SRATIONAL: {
        int n = count ? count : 1;
        std::string v;
        for (int i = 0; i < n; ++i)
            v += (i ? ", " : "") + std::string(row.type == TIFF_TYPE_SRATIONAL && i == 0 ? "-" : "") +
                 std::to_string(i * 17 + 1) + "/" + std::to_string(250 + i);
        return v;
    }
    default: {  // BYTE, UNDEFINED
        int n = count ? count : 6;
        std::string v;
        for (int i = 0; i < n; ++i) v += (i ? ", " : "") + std::to_string((i * 37 + 200) % 256);
        return v;
    }
    }
}

}  // namespace filestest
