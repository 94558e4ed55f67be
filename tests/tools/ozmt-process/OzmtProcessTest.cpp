// The engine runner end to end on a BMP page, and the shared library's
// exported names.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "support/PageRoad.h"

namespace {

const std::string kBin = std::string(TESSIVANE_BINARY_DIR) + "/bin/ozmt-process";

int Shell(const std::string& cmd) {
    int rc = std::system(cmd.c_str());
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

std::string Slurp(const std::string& path) {
    std::ifstream f(path);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

TEST(OzmtProcess, RunsAPageAndWritesTheOutputAndReport) {
    const std::string dir = ScratchDir();
    const std::string in = dir + "/tool_in.bmp", out = dir + "/tool_out.tif";
    ASSERT_EQ(Shell("/usr/bin/convert -size 340x440 xc:white -fill black -draw 'rectangle 40,40 300,90' "
                    "-density 100 -units PixelsPerInch -type truecolor BMP3:" + in),
              0);
    std::remove(out.c_str());
    ASSERT_EQ(Shell(kBin + " --ops '_DoHealthAnalysis_' --front " + in + " --out-front " + out +
                    " --report " + dir + "/tool_report.txt --progress > " + dir + "/tool_stdout.txt"),
              0);
    const std::string printed = Slurp(dir + "/tool_stdout.txt");
    EXPECT_NE(printed.find("progress 100%"), std::string::npos);
    EXPECT_NE(printed.find("\nHealth Analysis:\n     Health Target not found "), std::string::npos);
    EXPECT_EQ(Slurp(dir + "/tool_report.txt"), "\nHealth Analysis:\n     Health Target not found ");
    ASSERT_EQ(Shell("tiffinfo " + out + " > " + dir + "/tool_tiff.txt 2>&1"), 0);
    EXPECT_NE(Slurp(dir + "/tool_tiff.txt").find("Image Width: 340 Image Length: 440"), std::string::npos);
    // The output holds the page: compare with the input.
    const std::string bmp = dir + "/tool_out.bmp";
    ASSERT_EQ(Shell(kBin + " --ops '' --front " + in + " --out-front " + bmp + " > /dev/null"), 0);
    EXPECT_EQ(Shell("/usr/bin/compare -metric AE " + in + " " + bmp + " null: 2>/dev/null"), 0);
}

TEST(OzmtProcess, FailuresExitWithTheStatusInWords) {
    const std::string dir = ScratchDir();
    const std::string err = dir + "/tool_err.txt";
    EXPECT_EQ(Shell(kBin + " --ops '' --front " + dir + "/absent.bmp 2> " + err), 1);
    EXPECT_NE(Slurp(err).find("a file cannot be opened or parsed (-8)"), std::string::npos);
    const std::string in = dir + "/tool_small.bmp";
    ASSERT_EQ(Shell("/usr/bin/convert -size 400x500 xc:gray -density 200 -units PixelsPerInch BMP3:" + in), 0);
    EXPECT_EQ(Shell(kBin + " --ops '_DoBarcodeDetection_17' --front " + in + " 2> " + err), 1);
    EXPECT_NE(Slurp(err).find("a bad value in the operations string (-88)"), std::string::npos);
    EXPECT_EQ(Shell(kBin + " --ops '' --front " + in + " --out-front " + dir + "/x.unknown 2> " + err), 1);
    EXPECT_NE(Slurp(err).find("file type not supported (-12)"), std::string::npos);
    EXPECT_EQ(Shell(kBin + " --front 2> /dev/null"), 2);
}

TEST(OzmtLibrary, ExportsExactlyTheTwentyOneFunctions) {
    const std::string dir = ScratchDir();
    const std::string list = dir + "/exports.txt";
    ASSERT_EQ(Shell("nm -D --defined-only " + std::string(TESSIVANE_BINARY_DIR) +
                    "/lib/libozmt.so | awk '$2 == \"T\" {print $3}' | sort > " + list),
              0);
    EXPECT_EQ(Slurp(list),
              "OZMT_AppendImageToFile\nOZMT_CopyFoundCornersData\nOZMT_CopyFoundTetragonSidesData\n"
              "OZMT_CreateImage\nOZMT_GetNumImages\nOZMT_GetVersion\nOZMT_Init\nOZMT_InitImage\n"
              "OZMT_PrintTimer\nOZMT_ProcessPage\nOZMT_ReadImageFromBuffer\nOZMT_ReadImageFromFile\n"
              "OZMT_ReleaseImage\nOZMT_ResetTimer\nOZMT_Shutdown\nOZMT_StartTimer\nOZMT_StopTimer\n"
              "OZMT_WriteImageToBuffer\nOZMT_WriteImageToFile\nOZMT_convert_ARGB_to_BGR\n"
              "OZMT_convert_BGR_to_ARGB\n");
}

}  // namespace
