// TiffAPI: the root's "Tiff" object. Its one property, "JpegCompression",
// reads and lastingly sets the scanning library's TIFF compression of gray
// and colour pages (JPEG, 7, or the library's default); it keeps no setting
// of its own.
#pragma once

#include "FB/JSAPIAuto.h"

class TessivaneAPI;

class TiffAPI : public FB::JSAPIAuto {
 public:
  explicit TiffAPI(TessivaneAPI* root);
  ~TiffAPI() override;

  bool get_JpegCompression();
  void set_JpegCompression(bool on);

 private:
  TessivaneAPI* m_pRoot;  // owns this object
};
