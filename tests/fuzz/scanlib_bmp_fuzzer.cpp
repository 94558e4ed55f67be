// Fuzz target: the scanning library's BMP reader (BMP_LoadFromBuffer, over
// every header, mask and run-length path) and its DIB row readers over what
// it returns. Seeds: the library's own BMP files of each depth, and
// ImageMagick's run-length and V5-header files.
#include <vector>

#include "fuzz_support.h"
#include "scanlib/attach.h"
#include "scanlib/dib/dib_read.h"
#include "scanlib/errors.h"
#include "scanlib/files/bmp.h"
#include "seed_images.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool attached = (NIMBREL_Attach(), true);
  (void)attached;
  HDIB h = BMP_LoadFromBuffer(size, data);
  ClearThreadError();
  if (!h) return 0;
  auto* bmi = static_cast<BITMAPINFOHEADER*>(GlobalLock(h));
  if (bmi) {
    int width = bmi->biWidth, height = bmi->biHeight < 0 ? -bmi->biHeight : bmi->biHeight;
    std::vector<BYTE> row((size_t)width * 3 + 16);
    for (int y = 0; y < height; y++) {
      DibReadRowRGB(bmi, y, row.data());
      DibReadRowGray(bmi, y, row.data());
    }
    GlobalUnlock(h);
  }
  DibFree(h);
  return 0;
}

namespace fuzz {

bool FuzzSeeds(const std::string& folder) {
  NIMBREL_Attach();
  bool ok = true;
  for (const SeedBitmap& kind : kSeedBitmaps) {
    HDIB h = PatternBitmap(kind, 37, 11);
    if (!h) return false;
    DWORD n = WriteDibToBmpBuffer(h, nullptr, 0);
    std::vector<uint8_t> bytes(n);
    ok = ok && n > 0 && WriteDibToBmpBuffer(h, bytes.data(), n) == n &&
         SeedFile(folder, std::string("library-") + kind.name + ".bmp", bytes);
    DibFree(h);
  }
  const std::string im = "/usr/bin/convert -size 40x12 pattern:checkerboard -colors 16 ";
  ok = ok && SeedTool(im + "-compress RLE BMP3:" + Quoted(folder + "/rle8.bmp"));
  ok = ok && SeedTool(im + "-depth 4 -compress RLE BMP3:" + Quoted(folder + "/rle4.bmp"));
  ok = ok && SeedTool("/usr/bin/convert -size 9x5 gradient:red-blue -alpha on BMP:" + Quoted(folder + "/v5.bmp"));
  ok = ok && SeedTool("/usr/bin/convert -size 9x5 gradient: -depth 5 -define bmp:subtype=RGB565 BMP:" +
                      Quoted(folder + "/rgb565.bmp"));
  return ok;
}

}  // namespace fuzz
