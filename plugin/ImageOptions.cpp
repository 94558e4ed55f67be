// The library's TIFF compression and JPEG quality, changed for one call.
#include "plugin/ImageOptions.h"

#include "scanlib/files/sibling_bindings.h"
#include "scanlib/log.h"

namespace {
constexpr int kGray = 1;
constexpr int kRgb = 2;
constexpr int kTiffJpeg = 7;
}  // namespace

void ParseImageOptions(const std::optional<FB::VariantMap>& options, SavedImageOptions& saved) {
  LogEnter();
  saved.rgbCompression = TWAIN_TiffCompression(kRgb);
  saved.grayCompression = TWAIN_TiffCompression(kGray);
  saved.jpegQuality = TWAIN_JpegQuality();
  if (!options) {
    LogPrintf("options: undefined\n");
    LogLeave();
    return;
  }
  try {
    if (auto it = options->find("jpegCompression"); it != options->end()) {
      bool b = it->second.convert_cast<bool>();
      LogPrintf("options.jpegCompression:%s\n", b ? "true" : "false");
      int c = b ? kTiffJpeg : -1;
      if (saved.grayCompression != c) TWAIN_SetTiffCompression(kGray, c);
      if (saved.rgbCompression != c) TWAIN_SetTiffCompression(kRgb, c);
    }
    if (auto it = options->find("quality"); it != options->end()) {
      int q = it->second.convert_cast<int>();
      LogPrintf("options.quality:%d\n", q);
      if (q != TWAIN_JpegQuality()) TWAIN_SetJpegQuality(q);
    }
  } catch (const FB::bad_variant_cast& e) {
    LogPrintf("**options: %s\n", e.what());
  }
  LogLeave();
}

void RestoreImageOptions(const SavedImageOptions& saved) {
  if (TWAIN_TiffCompression(kGray) != saved.grayCompression) TWAIN_SetTiffCompression(kGray, saved.grayCompression);
  if (TWAIN_TiffCompression(kRgb) != saved.rgbCompression) TWAIN_SetTiffCompression(kRgb, saved.rgbCompression);
  if (TWAIN_JpegQuality() != saved.jpegQuality) TWAIN_SetJpegQuality(saved.jpegQuality);
}
