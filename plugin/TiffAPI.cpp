// The "Tiff" object.
#include "plugin/TiffAPI.h"

#include "plugin/ImageOptions.h"
#include "scanlib/files/sibling_bindings.h"
#include "scanlib/log.h"

namespace {
// Passes one script property straight through to the scanning library's TIFF compression settings.
// Getter and setter both hold EncodeOptionsLock, so neither runs while another holder of that lock
// has its own options in force.
constexpr int kGray = 1;
constexpr int kRgb = 2;
constexpr int kTiffJpeg = 7;
}  // namespace

TiffAPI::TiffAPI(TessivaneAPI* root) : FB::JSAPIAuto("<JSAPI-Auto Javascript Object>"), m_pRoot(root) {
  LogPrintf("TiffAPI::TiffAPI()\n");
  registerProperty("JpegCompression",
                   FB::make_property(this, &TiffAPI::get_JpegCompression, &TiffAPI::set_JpegCompression));
}

TiffAPI::~TiffAPI() { LogPrintf("TiffAPI::~TiffAPI()\n"); }

bool TiffAPI::get_JpegCompression() {
  std::lock_guard<std::recursive_mutex> hold(EncodeOptionsLock());
  // Asks for the colour setting alone and takes it to speak for gray too, since the setter below
  // writes both to the same value.
  return TWAIN_TiffCompression(kRgb) == kTiffJpeg;
}

void TiffAPI::set_JpegCompression(bool on) {
  LogPrintf("Tiff.JpegCompression=%d\n", on ? 1 : 0);
  LogScope logScope;
  // Not while another call encodes with its own options.
  std::lock_guard<std::recursive_mutex> hold(EncodeOptionsLock());
  TWAIN_SetTiffCompression(kGray, on ? kTiffJpeg : -1);
  TWAIN_SetTiffCompression(kRgb, on ? kTiffJpeg : -1);
}
