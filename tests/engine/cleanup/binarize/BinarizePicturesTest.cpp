// Pictures in a bitonal page: a photograph-like picture (ImageMagick's
// blurred plasma fractal, 3 x 2 inches at 300 dpi) on a text page, binarised
// by page processing with no settings, comes out as a dot pattern that keeps
// its tone: its light parts mostly white, its dark parts mostly black, and
// hardly a light block solid black. A settings file that switches halftone off
// gets the thresholded picture back.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>

#include "engine/core/frame/Ozmt.h"
#include "engine/geometry/GeometryTestUtil.h"
#include "support/PageRoad.h"

namespace {

constexpr int kDpi = 300;
constexpr int kPictureX = 400, kPictureY = 400, kPictureW = 900, kPictureH = 600;
constexpr int kBlock = 16;

struct Tones {
    int lightBlocks = 0, lightSolid = 0;   // source brighter than half; of them, over 90 % black
    double lightBlack = 0, darkBlack = 0;  // black share of light and of dark blocks
};

bool Black(const EngineImage& b, int x, int y) { return ((b.rows[y][x >> 3] >> (7 - (x & 7))) & 1) == 0; }

// The picture's blocks by their brightness in the source page.
Tones Measure(const EngineImage& source, const EngineImage& bitonal) {
    Tones t;
    int darkBlocks = 0;
    const int bottom = std::min(kPictureY + kPictureH, bitonal.height);
    for (int by = kPictureY; by + kBlock <= bottom; by += kBlock)
        for (int bx = kPictureX; bx + kBlock <= kPictureX + kPictureW; bx += kBlock) {
            int64_t level = 0, black = 0;
            for (int y = by; y < by + kBlock; ++y)
                for (int x = bx; x < bx + kBlock; ++x) {
                    const uint8_t* p = source.rows[y] + 3 * x;
                    level += (p[0] + 7 * p[1] + 2 * p[2]) / 10;
                    black += Black(bitonal, x, y);
                }
            const double mean = double(level) / (kBlock * kBlock), share = double(black) / (kBlock * kBlock);
            if (mean > 128) {
                ++t.lightBlocks;
                t.lightSolid += share > 0.9;
                t.lightBlack += share;
            } else {
                ++darkBlocks;
                t.darkBlack += share;
            }
        }
    t.lightBlack /= std::max(t.lightBlocks, 1);
    t.darkBlack /= std::max(darkBlocks, 1);
    return t;
}

TEST(BinarizePictures, APhotographIsDitheredByDefault) {
    InitEngine();
    geomtest::ScratchDir dir;
    const std::string page = dir / "page.ppm";
    geomtest::MustRun("MAGICK_THREAD_LIMIT=1 /usr/bin/convert -size 1700x1300 xc:white -density 300 -font DejaVu-Serif "
                      "-pointsize 11 -fill black -annotate +100+150 'The committee met on the third of the month.' "
                      "-seed 5 \\( -size 900x600 plasma:fractal -blur 0x4 -modulate 100,60 \\) -geometry +400+400 "
                      "-composite -depth 8 " + page);
    ImageOwner source = geomtest::ReadPnm(page, kDpi);
    ASSERT_FALSE(source.empty());
    std::ofstream(dir / "thresholded.xml") << "<QOLDAR>\n<PropertyName=\"Halftone.Enable\" Value=\"0\">\n</QOLDAR>\n";
    struct Case {
        std::string ops;
        bool dithered;
    };
    const Case cases[] = {
        {"_DoBinarization_", true},
        {"_DoEnhancedBinarization_", true},
        {"_DoBinarization__LoadSetting_<" + dir / "thresholded.xml" + ">", false},
    };
    for (const Case& c : cases) {
        char report[8192];
        EngineImage out;
        Image_Clear(&out);
        EngineImage in = *source;
        ASSERT_EQ(OZMT_ProcessPage(c.ops.c_str(), report, sizeof report, &in, &out, nullptr, nullptr, nullptr,
                                   nullptr, nullptr, nullptr),
                  0)
            << c.ops;
        ASSERT_EQ(out.bits, 1) << c.ops;
        ASSERT_EQ(out.width, source->width) << c.ops;
        // Page detection may cut the blank paper below the last ink.
        ASSERT_GE(out.height, kPictureY + kPictureH / 2) << c.ops;
        const Tones t = Measure(*source, out);
        Image_Free(&out);
        std::printf("%s: %d of %d light blocks solid black; black share light %.2f, dark %.2f\n", c.ops.c_str(),
                    t.lightSolid, t.lightBlocks, t.lightBlack, t.darkBlack);
        ASSERT_GT(t.lightBlocks, 100) << c.ops;
        if (c.dithered) {
            EXPECT_LE(t.lightSolid * 50, t.lightBlocks) << c.ops;   // at most 2 %, at the picture's edge
            EXPECT_LT(t.lightBlack, 0.45) << c.ops;
            EXPECT_GT(t.darkBlack, t.lightBlack + 0.15) << c.ops;   // the tone survives
        } else {
            EXPECT_GT(t.lightSolid, t.lightBlocks / 4) << c.ops;
        }
    }
}

}  // namespace
