// Fuzz target: the engine's image file layer on bytes in memory: the type
// detected, the page count, then the first two pages read by the BMP, PNM,
// JPEG or TIFF codec with their metadata, in 3- and 4-byte colour, and what
// was read encoded again as PNG. Seeds: files of each type and depth by
// ImageMagick and the netpbm forms.
#include <string>
#include <vector>

#include "engine/core/base/Mem.h"
#include "engine/files/codecs/ImageFiles.h"
#include "fuzz_support.h"

namespace {
constexpr int32_t kMessageBytes = 512;
constexpr int32_t kMetadataBytes = 4096;
// Decoded images larger than this are not encoded again: the encoder is
// not what this target looks at, and libFuzzer's time limit is per input.
constexpr int64_t kMaxPngPixels = 1 << 20;
// A few bytes can declare an image up to the codecs' 1 GiB limit, and its
// pixels with a decoding raster beside them pass libFuzzer's memory limit.
// Engine blocks larger than this fail here as if memory had run out, so such
// inputs run the codecs' out-of-memory paths instead.
constexpr size_t kMaxBlockBytes = size_t(64) << 20;
int RefuseLargeBlocks(size_t bytes, void*) { return bytes > kMaxBlockBytes; }
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool limited = (Mem_SetFaultHook(RefuseLargeBlocks, nullptr), true);
  (void)limited;
  int32_t count = 0;
  GetNumImagesInBuffer(data, size, &count);
  for (int32_t page = 0; page < 2; page++) {
    for (int32_t channels : {3, 4}) {
      EngineImage record{};
      record.channels = channels;
      int32_t pages = 0;
      char metadata[kMetadataBytes] = "", message[kMessageBytes] = "";
      if (ReadImageFromBufferByType(data, size, &record, page, &pages, metadata, sizeof metadata, message,
                                    sizeof message) != 0)
        continue;
      if ((int64_t)record.width * record.height <= kMaxPngPixels) {
        int32_t need = 0;
        EncodePngImage(record, nullptr, &need);
        if (need > 0) {
          std::vector<uint8_t> png((size_t)need);
          EncodePngImage(record, png.data(), &need);
        }
      }
      FreeImageFileRecord(&record);
    }
  }
  return 0;
}

namespace fuzz {

bool FuzzSeeds(const std::string& folder) {
  const std::string im = "/usr/bin/convert -size 23x7 gradient:red-blue ";
  const char* outputs[] = {"BMP3:rgb.bmp",    "-type Grayscale BMP3:gray.bmp", "-monochrome BMP3:bw.bmp",
                           "JPEG:rgb.jpg",    "-colorspace Gray JPEG:gray.jpg", "-compress lzw TIFF:rgb.tif",
                           "-monochrome -compress group4 TIFF:bw.tif", "-compress jpeg TIFF:jpeg.tif",
                           "PPM:rgb.ppm",     "-compress none PGM:ascii.pgm",   "-monochrome PBM:bw.pbm",
                           "-density 300 -units PixelsPerInch JPEG:dpi.jpg"};
  bool ok = true;
  for (const char* o : outputs) {
    std::string out = o;
    size_t colon = out.rfind(':');
    ok = ok && SeedTool("cd " + Quoted(folder) + " && " + im + out.substr(0, colon + 1) + out.substr(colon + 1));
  }
  ok = ok && SeedTool("cd " + Quoted(folder) + " && /usr/bin/convert -size 9x9 xc:white xc:black -adjoin TIFF:two.tif");
  return ok;
}

}  // namespace fuzz
