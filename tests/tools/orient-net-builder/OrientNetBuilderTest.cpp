// The orientation net builder: the feature net it makes is the built-in one,
// byte for byte, and its help tells how the built-in nets were made.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/page_render.h"

namespace {

const std::string kBuilder = std::string(TESSIVANE_BINARY_DIR) + "/bin/orient-net-builder";

// A file that can't be opened gives an empty vector, not an error, so two missing files would
// compare equal.
std::vector<char> Bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

TEST(OrientNetBuilder, TheFeatureNetIsTheBuiltInOne) {
    const std::string out = testsupport::ScratchPath("nets");
    // A failed run ends the test here, before any comparison, and skips the removal of the folder
    // below.
    ASSERT_EQ(testsupport::RunTool(kBuilder + " --feature-only --out '" + out + "'"), 0);
    const std::vector<char> made = Bytes(out + "/feature.net");
    // The fixed size also rules out an empty result, which would otherwise match an unreadable
    // built-in net.
    EXPECT_EQ(made.size(), 4704u);
    EXPECT_EQ(made, Bytes(std::string(TESSIVANE_SOURCE_DIR) + "/engine/recognition/orient/nets/feature.net"));
    std::filesystem::remove_all(out);
}

TEST(OrientNetBuilder, HelpTellsTheSeedAndRefusesBadArguments) {
    const std::string help = testsupport::ToolOutput(kBuilder + " --help");
    // Only these fragments must appear, so the help text around them can be reworded freely.
    EXPECT_NE(help.find("--seed N"), std::string::npos);
    EXPECT_NE(help.find("reproducible"), std::string::npos);
    EXPECT_NE(help.find("--out engine/recognition/orient/nets"), std::string::npos);
    // Bad arguments must exit with 2, as must an unknown option and an empty command line; the
    // expected complaints are kept out of the test's output.
    EXPECT_EQ(testsupport::RunTool(kBuilder + " --out /nonexistent --threads 9 2>/dev/null"), 2);
    EXPECT_EQ(testsupport::RunTool(kBuilder + " --frobnicate 2>/dev/null"), 2);
    EXPECT_EQ(testsupport::RunTool(kBuilder + " 2>/dev/null"), 2);
}
