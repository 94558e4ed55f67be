// The library's TIFF compression and JPEG quality, changed for one call.
#include "plugin/ImageOptions.h"

#include "scanlib/files/sibling_bindings.h"
#include "scanlib/log.h"

namespace {
// Applies one call's TIFF compression and JPEG quality to the library's settings and puts the
// former values back afterwards. `ImageOptionsScope` takes the lock, then `ParseImageOptions`
// records the current values and applies the options; the destructor hands the record to
// `RestoreImageOptions`. Nested scopes unwind in reverse order, each returning to the values it
// found.
constexpr int kGray = 1;
constexpr int kRgb = 2;
constexpr int kTiffJpeg = 7;
}  // namespace

void ParseImageOptions(const std::optional<FB::VariantMap>& options, SavedImageOptions& saved) {
  LogScope logScope;
  // Recorded before any early return or failed cast, so the restore has real values to put back.
  saved.rgbCompression = TWAIN_TiffCompression(kRgb);
  saved.grayCompression = TWAIN_TiffCompression(kGray);
  saved.jpegQuality = TWAIN_JpegQuality();
  if (!options) {
    LogPrintf("options: undefined\n");
    return;
  }
  try {
    if (auto it = options->find("jpegCompression"); it != options->end()) {
      bool b = it->second.convert_cast<bool>();
      LogPrintf("options.jpegCompression:%s\n", b ? "true" : "false");
      // One flag drives both gray and RGB: true sets 7, false sets -1.
      int c = b ? kTiffJpeg : -1;
      if (saved.grayCompression != c) TWAIN_SetTiffCompression(kGray, c);
      if (saved.rgbCompression != c) TWAIN_SetTiffCompression(kRgb, c);
    }
    if (auto it = options->find("quality"); it != options->end()) {
      int q = it->second.convert_cast<int>();
      LogPrintf("options.quality:%d\n", q);
      // A quality outside 1 to 100 is no quality: the one in force stays.
      if (q < 1 || q > 100)
        LogPrintf("**options.quality %d ignored\n", q);
      else if (q != TWAIN_JpegQuality())
        TWAIN_SetJpegQuality(q);
    }
  } catch (const FB::bad_variant_cast& e) {
    // A failed cast ends the parsing but undoes nothing: a compression applied before a bad
    // "quality" stays in force until the restore.
    LogPrintf("**options: %s\n", e.what());
  }
}

std::recursive_mutex& EncodeOptionsLock() {
  static std::recursive_mutex* lock = new std::recursive_mutex;  // lives until the process ends
  return *lock;
}

ImageOptionsScope::ImageOptionsScope(const std::optional<FB::VariantMap>& options) : m_hold(EncodeOptionsLock()) {
  ParseImageOptions(options, m_saved);
}

// The body runs before the members are destroyed, so the settings are back before `m_hold`
// releases the lock.
ImageOptionsScope::~ImageOptionsScope() { RestoreImageOptions(m_saved); }

void RestoreImageOptions(const SavedImageOptions& saved) {
  // Compares with the value in force now, so an unchanged setting is not written again.
  if (TWAIN_TiffCompression(kGray) != saved.grayCompression) TWAIN_SetTiffCompression(kGray, saved.grayCompression);
  if (TWAIN_TiffCompression(kRgb) != saved.rgbCompression) TWAIN_SetTiffCompression(kRgb, saved.rgbCompression);
  if (TWAIN_JpegQuality() != saved.jpegQuality) TWAIN_SetJpegQuality(saved.jpegQuality);
}
