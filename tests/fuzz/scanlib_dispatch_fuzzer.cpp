// Fuzz target: the scanning library's file dispatch on bytes in memory, the
// format found from the magic and the page read through its sibling (TIFF,
// JPEG, PNG, GIF, DCX, PDF) or the BMP reader, with the page count of
// multi-page formats. Seeds: the library's own files of each format and
// pixel type.
#include <vector>

#include "fuzz_support.h"
#include "scanlib/attach.h"
#include "scanlib/errors.h"
#include "scanlib/files/file_dispatch.h"
#include "seed_images.h"

namespace {
// Pages read from one input at most: the first and one beyond it.
constexpr int kPagesRead = 2;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool attached = (NIMBREL_Attach(), true);
  (void)attached;
  BufferPageCount(data, size);
  for (int page = 0; page < kPagesRead; page++) {
    HDIB h = DIB_LoadPageFromBuffer(data, size, page);
    if (h) DibFree(h);
  }
  ClearThreadError();
  return 0;
}

namespace fuzz {

bool FuzzSeeds(const std::string& folder) {
  NIMBREL_Attach();
  struct Format {
    int format;
    const char* extension;
  };
  const Format formats[] = {{kFormatTiff, "tif"}, {kFormatJpeg, "jpg"}, {kFormatPng, "png"},
                            {kFormatGif, "gif"},  {kFormatDcx, "dcx"},  {kFormatBmp, "bmp"},
                            {kFormatPdf, "pdf"}};
  bool ok = true;
  for (const SeedBitmap& kind : kSeedBitmaps) {
    HDIB h = PatternBitmap(kind, 30, 9);
    if (!h) return false;
    for (const Format& f : formats) {
      int need = DIB_WriteToBuffer(h, f.format, nullptr, 0);
      if (need <= 0) continue;  // a format that does not take this kind
      std::vector<uint8_t> bytes((size_t)need);
      ok = ok && DIB_WriteToBuffer(h, f.format, bytes.data(), bytes.size()) == need &&
           SeedFile(folder, std::string(kind.name) + "." + f.extension, bytes);
    }
    DibFree(h);
  }
  // Multi-page files and a PDF of another producer.
  ok = ok && SeedTool("/usr/bin/convert -size 12x8 xc:red xc:blue -compress lzw TIFF:" + Quoted(folder + "/two.tif"));
  ok = ok && SeedTool("/usr/bin/convert -size 12x8 xc:red xc:blue DCX:" + Quoted(folder + "/two.dcx"));
  ok = ok && SeedTool("/usr/bin/convert -size 12x8 gradient: -density 72 PDFA:" + Quoted(folder + "/other.pdf"));
  ClearThreadError();
  return ok;
}

}  // namespace fuzz
