// Base64 against coreutils: random bytes of every length from 0 to 100 encode
// as `base64 -w0` writes them and decode back, also from `base64`'s own
// 76-column lines; a blank spoils the decoding from its group on.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>

#include "plugin/Base64.h"
#include "root_fixture.h"
#include "tests/support/scratch.h"

namespace {

using plugintest::Decoded;
using plugintest::Shell;
using plugintest::Spit;

std::string ScratchFile(const char* name) {
  return testsupport::ProcessScratchDir("plugin") + "/" + name;
}

TEST(Base64Coreutils, RandomLengthsMatchBase64AndDecodeBack) {
  std::mt19937 random(20261227);
  std::string path = ScratchFile("base64-random.bin");
  for (size_t n = 0; n <= 100; ++n) {
    std::string bytes(n, '\0');
    for (char& c : bytes) c = static_cast<char>(random());
    Spit(path, bytes);
    std::string text;
    ASSERT_TRUE(Base64Encode(bytes.data(), bytes.size(), text));
    EXPECT_EQ(text, Shell("base64 -w0 '" + path + "'")) << n;
    EXPECT_EQ(Decoded(text), bytes) << n;
    // coreutils' default output: 76 columns and a final line break.
    EXPECT_EQ(Decoded(Shell("base64 '" + path + "'")), bytes) << n;
  }
}

TEST(Base64Coreutils, PaddingAndABlankInsideTheText) {
  std::string path = ScratchFile("base64-pad.bin");
  for (const char* plain : {"a", "ab", "abc", "abcd"}) {
    Spit(path, plain);
    std::string text = Shell("base64 -w0 '" + path + "'");
    EXPECT_EQ(Decoded(text), plain) << text;
  }
  std::string text;
  ASSERT_TRUE(Base64Encode("abcdefghijkl", 12, text));  // "YWJjZGVmZ2hpamts"
  std::string blank = text.substr(0, 5) + " " + text.substr(5);
  std::string out = Decoded(blank);
  EXPECT_EQ(out.substr(0, 3), "abc") << "the groups before the blank";
  EXPECT_NE(out.substr(3), "defghijkl") << "the blank's group and the rest are spoiled";
}

}  // namespace
