// The "Jpeg" object.
#include "plugin/JpegAPI.h"

#include "plugin/ImageOptions.h"
#include <string>

#include "scanlib/errors.h"
#include "scanlib/files/sibling_bindings.h"
#include "scanlib/log.h"

JpegAPI::JpegAPI(TessivaneAPI* root) : FB::JSAPIAuto("<JSAPI-Auto Javascript Object>"), m_pRoot(root) {
  LogPrintf("JpegAPI::JpegAPI()\n");
  registerProperty("Quality", FB::make_property(this, &JpegAPI::get_Quality, &JpegAPI::set_Quality));
}

JpegAPI::~JpegAPI() { LogPrintf("JpegAPI::~JpegAPI()\n"); }

int JpegAPI::get_Quality() {
  std::lock_guard<std::recursive_mutex> hold(EncodeOptionsLock());
  return TWAIN_JpegQuality();
}

void JpegAPI::set_Quality(int quality) {
  // Not while another call encodes with its own options. A refused value is
  // the library's recorded error only: the page gets no event.
  std::lock_guard<std::recursive_mutex> hold(EncodeOptionsLock());
  if (quality < 1 || quality > 100) {
    // The quality in force stays; the refusal is the library's error 30.
    LogPrintf("**Jpeg.Quality=%d refused\n", quality);
    TWAIN_RecordError(kErrJpegQuality, std::to_string(quality).c_str());
    return;
  }
  TWAIN_SetJpegQuality(quality);
}
