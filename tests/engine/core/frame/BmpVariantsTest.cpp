// BMP files of other programs read through the exports with their colours:
// each is read, written back as BMP and compared with the original by
// ImageMagick (no differing pixel).
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "support/PageRoad.h"

namespace {

// Makes one small colour picture, converts it with outside tools into BMP files of several depths
// and header versions, and sends each through the engine's read and write exports. Shell runs the
// tools and gives their exit status, or -1 when the command did not end normally, so a tool killed
// by a signal counts as a failure too.
int Shell(const std::string& cmd) {
    int rc = std::system(cmd.c_str());
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

TEST(BmpVariants, ReadWithTheRightColours) {
    InitEngine();
    const std::string dir = ScratchDir();
    const std::string src = dir + "/variant_src.ppm";
    // At 61 pixels wide, no variant's rows end on BMP's 4-byte boundary by themselves: 24-bit rows
    // take 183 bytes and are padded to 184.
    ASSERT_EQ(Shell("/usr/bin/convert -size 61x23 gradient:red-blue -fill yellow -draw 'rectangle 5,5 20,15' " + src), 0);
    struct Case { const char* name; std::string make; };
    // Each command ends in a format prefix or a redirection, so appending the path completes it.
    const Case cases[] = {
        {"1bit", "/usr/bin/convert " + src + " -type bilevel BMP3:"},
        {"4bit_netpbm", "ppmquant 16 " + src + " 2>/dev/null | ppmtobmp -bpp 4 2>/dev/null >"},
        {"8bit_palette", "/usr/bin/convert " + src + " -colors 200 -type palette -compress none BMP3:"},
        {"8bit_gray", "/usr/bin/convert " + src + " -colorspace gray -type grayscale -compress none BMP3:"},
        {"24bit_v3", "/usr/bin/convert " + src + " -type truecolor BMP3:"},
        {"24bit_v5", "/usr/bin/convert " + src + " -type truecolor BMP:"},
        {"8bit_v5", "/usr/bin/convert " + src + " -colors 60 -type palette -compress none BMP:"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string in = dir + "/variant_" + c.name + ".bmp";
        const std::string out = dir + "/variant_" + c.name + "_back.bmp";
        if (Shell(c.make + in) != 0) {
            ADD_FAILURE() << "fixture tool failed: " << c.make;
            continue;
        }
        EngineImage im;
        OZMT_InitImage(&im);
        im.channels = 3;
        int32_t pages = 0;
        ASSERT_EQ(OZMT_ReadImageFromFile(in.c_str(), &im, nullptr, 0, 0, &pages), 0);
        EXPECT_EQ(im.width, 61);
        EXPECT_EQ(im.height, 23);
        ASSERT_EQ(OZMT_WriteImageToFile(out.c_str(), 1, 0, nullptr, im), 0);
        OZMT_ReleaseImage(&im);
        // compare exits with 0 only when it finds the pictures alike; differing pixels and
        // unreadable files both fail here.
        EXPECT_EQ(Shell("/usr/bin/compare -metric AE " + in + " " + out + " null: 2>/dev/null"), 0);
    }
}

}  // namespace
