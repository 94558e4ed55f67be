// Synthetic pages for tests: a white (or tinted) page with lines of dark
// "words" (blocks of glyph-like strokes), drawn upright at a known place, and
// simple 8-bit PNM files to hand pages to and from Debian's image tools.
//
//   RenderTextPage     an upright text page of given size and seed
//   RenderSkewedPage   the same page turned by an angle (nearest neighbour)
//   WritePnm, ReadPnm  P5 (gray) and P6 (RGB) files, maxval 255
//   WritePng           an 8-bit gray or RGB PNG, for tools that read PNG
//   WritePngRows       the same from rows of any stride, colour in either order
//   ScratchPath        a path for the running test in the program's scratch folder
//   RunTool            a shell command; its exit status
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

// 8-bit pixels, rows top-down, 1 (gray) or 3 (red, green, blue) channels.
struct Page {
  int width = 0;
  int height = 0;
  int channels = 1;
  std::vector<uint8_t> pixels;

  uint8_t* Row(int y) { return pixels.data() + (size_t)y * width * channels; }
  const uint8_t* Row(int y) const { return pixels.data() + (size_t)y * width * channels; }
};

struct TextPageLayout {
  int width = 800;
  int height = 1000;
  int channels = 1;
  int margin = 60;         // blank border on every side
  int lineHeight = 12;     // height of a text line's strokes
  int linePitch = 30;      // distance between the tops of two lines
  uint8_t paper[3] = {255, 255, 255};
  uint8_t ink[3] = {0, 0, 0};
  uint32_t seed = 1;       // word lengths and gaps
};

Page RenderTextPage(const TextPageLayout& layout);
// The page turned clockwise by degrees about its centre, same size; pixels
// coming from outside the page get the paper colour.
Page RenderSkewedPage(const TextPageLayout& layout, double degrees);

bool WritePnm(const std::string& path, const Page& page);
bool ReadPnm(const std::string& path, Page* page);
bool WritePng(const std::string& path, const Page& page);
// 8-bit rows stride bytes apart: 1 channel gray, 3 channels colour in red,
// green, blue order (bgr false) or blue, green, red.
bool WritePngRows(const std::string& path, int width, int height, int channels, bool bgr, const uint8_t* pixels,
                  int stride);

// A path for the running test (its name prefixed with the test's) in the
// program's scratch folder, made on first use and removed with everything in
// it when the program exits.
std::string ScratchPath(const std::string& name);
// Runs a command through the shell; returns its exit status (-1 when it
// could not run). Output goes to the test's log.
int RunTool(const std::string& command);
// Runs a command and returns what it printed on its standard output.
std::string ToolOutput(const std::string& command);

}  // namespace testsupport
