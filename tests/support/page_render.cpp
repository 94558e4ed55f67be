// Synthetic text pages and PNM files for tests.

#include "support/page_render.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <png.h>
#include <sys/wait.h>

#include "support/scratch.h"

namespace testsupport {

namespace {

// Draws text-like pages in memory and passes them to and from other programs as PNM or PNG files.
// The strokes come from a small xorshift generator seeded by the layout, so equal layouts give
// equal pixels. RenderSkewedPage starts from RenderTextPage's result and samples it again. The
// file functions answer false on failure, and the shell helpers run commands and bring back a
// status or text.
struct Rng {
  uint32_t s;
  uint32_t Next() {
    s ^= s << 13;
    s ^= s >> 17;
    s ^= s << 5;
    return s;
  }
  // Both ends are included, and hi must not be less than lo: hi = lo - 1 would make the divisor
  // zero.
  int Range(int lo, int hi) { return lo + (int)(Next() % (uint32_t)(hi - lo + 1)); }
};

// The rectangle is half-open (x1 and y1 stay unpainted) and clipped to the page, so callers may
// pass strokes that run over an edge.
void Fill(Page* page, int x0, int y0, int x1, int y1, const uint8_t* colour) {
  for (int y = y0 < 0 ? 0 : y0; y < y1 && y < page->height; y++) {
    uint8_t* row = page->Row(y);
    for (int x = x0 < 0 ? 0 : x0; x < x1 && x < page->width; x++)
      for (int c = 0; c < page->channels; c++) row[x * page->channels + c] = colour[c];
  }
}

}  // namespace

Page RenderTextPage(const TextPageLayout& layout) {
  Page page;
  page.width = layout.width;
  page.height = layout.height;
  page.channels = layout.channels;
  page.pixels.resize((size_t)layout.width * layout.height * layout.channels);
  Fill(&page, 0, 0, layout.width, layout.height, layout.paper);
  // Xorshift never leaves state 0. With a zero seed every draw would be 0, each line would count
  // as a paragraph break and the page would stay blank.
  Rng rng{layout.seed ? layout.seed : 1};
  int right = layout.width - layout.margin;
  // With the default layout the tops run 60, 90, ... 900, since top + 12 may not pass 940.
  // linePitch must be positive for the loop to end.
  for (int top = layout.margin; top + layout.lineHeight <= layout.height - layout.margin; top += layout.linePitch) {
    // The order and number of draws fix the page, so a draw added or dropped here changes
    // everything below it for the same seed.
    if (rng.Range(0, 9) == 0) continue;  // a paragraph break
    int x = layout.margin + (rng.Range(0, 4) == 0 ? 30 : 0);
    // About one line in six stops halfway: margin 60 and right 740 give 400.
    int end = rng.Range(0, 5) == 0 ? layout.margin + (right - layout.margin) / 2 : right;
    while (x < end) {
      int word = rng.Range(3, 10);  // glyphs per word
      for (int g = 0; g < word && x < end; g++) {
        int w = rng.Range(3, 7);
        int shape = rng.Range(0, 5);
        // For lineHeight 12, shape 0 covers top to top + 12, shape 1 top + 4 to top + 16, and the
        // others top + 4 to top + 12.
        int y0 = top + (shape == 0 ? 0 : layout.lineHeight / 3);          // ascender or x-height
        int y1 = top + layout.lineHeight + (shape == 1 ? layout.lineHeight / 3 : 0);  // descender
        Fill(&page, x, y0, x + w, y1, layout.ink);
        x += w + 2;
      }
      x += rng.Range(8, 16);
    }
  }
  return page;
}

Page RenderSkewedPage(const TextPageLayout& layout, double degrees) {
  Page upright = RenderTextPage(layout);
  Page out = upright;
  double a = degrees * M_PI / 180.0, c = std::cos(a), s = std::sin(a);
  double cx = layout.width / 2.0, cy = layout.height / 2.0;
  for (int y = 0; y < layout.height; y++) {
    uint8_t* row = out.Row(y);
    for (int x = 0; x < layout.width; x++) {
      // Inverse of a clockwise turn (y down): source = R(-a) (dest - centre).
      double dx = x + 0.5 - cx, dy = y + 0.5 - cy;
      // Working back from each target pixel leaves no holes. On a 4 x 4 page turned by 90 degrees,
      // target (3,0) has dx 1.5 and dy -1.5 and reads source (0,0): the top left corner moves to
      // the top right.
      int sx = (int)std::floor(c * dx + s * dy + cx), sy = (int)std::floor(-s * dx + c * dy + cy);
      for (int k = 0; k < layout.channels; k++) {
        uint8_t v = layout.paper[k];
        if (sx >= 0 && sy >= 0 && sx < layout.width && sy < layout.height) v = upright.Row(sy)[sx * layout.channels + k];
        row[x * layout.channels + k] = v;
      }
    }
  }
  return out;
}

bool WritePnm(const std::string& path, const Page& page) {
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) return false;
  fprintf(f, "P%d\n%d %d\n255\n", page.channels == 3 ? 6 : 5, page.width, page.height);
  bool ok = fwrite(page.pixels.data(), 1, page.pixels.size(), f) == page.pixels.size();
  // fclose comes first so the file is closed even after a short write; its result counts because
  // buffered bytes may fail only when flushed.
  return fclose(f) == 0 && ok;
}

bool ReadPnm(const std::string& path, Page* page) {
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return false;
  char magic[3] = {};
  int w = 0, h = 0, maxval = 0;
  bool ok = fscanf(f, "%2s %d %d %d", magic, &w, &h, &maxval) == 4 && maxval == 255 && w > 0 && h > 0 &&
            (strcmp(magic, "P5") == 0 || strcmp(magic, "P6") == 0);
  if (ok) {
    // Exactly one byte is skipped, as a first pixel of value 10 or 32 would pass for white space
    // too.
    fgetc(f);  // the single blank after the header
    page->width = w;
    page->height = h;
    page->channels = magic[1] == '6' ? 3 : 1;
    page->pixels.resize((size_t)w * h * page->channels);
    ok = fread(page->pixels.data(), 1, page->pixels.size(), f) == page->pixels.size();
  }
  fclose(f);
  return ok;
}

bool WritePngRows(const std::string& path, int width, int height, int channels, bool bgr, const uint8_t* pixels,
                  int stride) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(width);
  image.height = static_cast<png_uint_32>(height);
  image.format = channels == 1 ? PNG_FORMAT_GRAY : bgr ? PNG_FORMAT_BGR : PNG_FORMAT_RGB;
  const int ok = png_image_write_to_file(&image, path.c_str(), 0, pixels, stride, nullptr);
  png_image_free(&image);
  return ok != 0;
}

bool WritePng(const std::string& path, const Page& page) {
  return WritePngRows(path, page.width, page.height, page.channels, false, page.pixels.data(),
                      page.width * page.channels);
}

std::string ScratchPath(const std::string& name) {
  // The program's scratch folder, removed with everything in it at exit.
  const std::string& dir = ProcessScratchDir("tessivane-test");
  std::string prefix;
  if (const auto* info = ::testing::UnitTest::GetInstance()->current_test_info()) {
    // Parameterized tests have slashes in their names, which would point into folders that do not
    // exist: "Sizes/Page" and "Reads/0" become "Sizes_Page_Reads_0_". Outside a running test the
    // prefix stays empty.
    prefix = std::string(info->test_suite_name()) + "_" + info->name() + "_";
    for (char& ch : prefix)
      if (ch == '/') ch = '_';
  }
  return dir + "/" + prefix + name;
}

int RunTool(const std::string& command) {
  int status = system(command.c_str());
  if (status == -1) return -1;
  // A command the shell cannot find gives 127, not -1; death of the shell by a signal gives -1.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string ToolOutput(const std::string& command) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

}  // namespace testsupport
